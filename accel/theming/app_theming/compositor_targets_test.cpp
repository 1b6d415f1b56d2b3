/*
 * Runs the template filler and the three compositor targets in a temporary world of files,
 * environment variables and fake programs, then compares whole output files, recorded command
 * lines and error texts. Each target has a fixture whose constructor sets up a run that succeeds,
 * and a test changes one part of it to reach a gate, a default or a failure. Lock files are
 * checked as well, since their absence shows that a target stopped before taking its lock.
 */
#include "accel/theming/app_theming/compositor_targets.h"
#include "accel/theming/app_theming/test_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "accel/theming/app_theming/targets.h"
#include "tests/testkit/testkit.h"

namespace accel::compositor_targets {
namespace {

namespace fs = std::filesystem;

// The helpers write into the same directories that `paths` hands to the code under test, so a file
// written here is what a target reads.
struct Fixture : app_theming::ThemingWorld {
  void file(const fs::path& p, const std::string& text) { testkit::write_file(p, text); }
  void colours(const std::string& json) { file(generated / "colors.json", json); }
  // The file that app_theming::log appends to; the Kelbo tests read it to see which settings were
  // reported.
  std::string log() { return testkit::read_file(generated / "theming_modules.log"); }
};

TEST(CompositorRender, PlaceholdersInBothForms) {
  struct Case {
    std::string tpl, hash, rgba;
  };
  // The case with four untouched placeholders covers one refusal each: no "_", an empty alpha, a
  // capital in the role, and an alpha that is not hexadecimal. The last case has an unfinished
  // "${x " in front of a good placeholder, and the same placeholder twice.
  const Case cases[] = {
      {"a ${primary_ff} b", "a #1A2B3Cff b", "a rgba(1a2b3cff) b"},
      {"${on_surface_variant_cc}", "#ABCDEFcc", "rgba(abcdefcc)"},
      {"${primary_ff_80}", "#808080" "80", "rgba(80808080)"},  // role primary_ff is missing
      {"${missing_FF}${gone_1}", "#808080FF#8080801", "rgba(808080FF)rgba(8080801)"},
      {"${primary} ${primary_} ${Primary_ff} ${primary_xg}", "${primary} ${primary_} ${Primary_ff} ${primary_xg}",
       "${primary} ${primary_} ${Primary_ff} ${primary_xg}"},
      {"${x ${primary_ff}${primary_ff}", "${x #1A2B3Cff#1A2B3Cff", "${x rgba(1a2b3cff)rgba(1a2b3cff)"},
  };
  Fixture f;
  // The colours mix upper and lower case so that both forms have to change them. A null role,
  // `gone`, must give the same grey as a role that is absent.
  auto palette = jsonvalue::parse(R"({"primary":"#1a2B3c","on_surface_variant":"#AbCdEf","gone":null})");
  for (const auto& c : cases) {
    f.file(f.colors / "templates/t", c.tpl);
    auto hash = render(f.colors.string(), *palette, "t", false);
    auto rgba = render(f.colors.string(), *palette, "t", true);
    ASSERT_TRUE(hash && rgba) << c.tpl;
    EXPECT_EQ(*hash, c.hash) << c.tpl;
    EXPECT_EQ(*rgba, c.rgba) << c.tpl;
  }

  // The same template now meets bad palettes: a value that is not text and a text that is not a
  // colour have different messages, and only the second names the role.
  f.file(f.colors / "templates/t", "${primary_ff}");
  EXPECT_EQ(render(f.colors.string(), *jsonvalue::parse(R"({"primary":1})"), "t", false).error().text,
            "invalid colour value");
  EXPECT_EQ(render(f.colors.string(), *jsonvalue::parse(R"({"primary":"red"})"), "t", false).error().text,
            "invalid colour for primary");
  EXPECT_EQ(render(f.colors.string(), *palette, "none", false).error().text,
            "No such file or directory (os error 2): " + (f.colors / "templates/none").string());
  // The byte 0xff cannot occur in valid UTF-8, so reading the template fails before any
  // placeholder is looked for.
  f.file(f.colors / "templates/t", "\xff");
  EXPECT_EQ(render(f.colors.string(), *palette, "t", false).error().text, "stream did not contain valid UTF-8");
}

// More text follows the marker on its line, which the managed check must accept.
constexpr const char* kUmbrielMain = "# nexil — Umbriel configuration (managed)\n";

// Begins with a managed main file, both templates and a palette, so run("{}") writes colours and
// glass; tests then remove or overwrite single files.
struct Umbriel : Fixture {
  Umbriel() {
    file(box.config / "umbriel/config.toml", kUmbrielMain);
    file(colors / "templates/umbriel-colors.toml", "accent = \"${primary_ff}\"\n");
    file(colors / "templates/umbriel-nexil.toml", "[nexil]\nglass = true\n");
    colours(R"({"primary":"#1a2b3c"})");
  }
  // `config` is dereferenced without a check, so it must be valid JSON. The policy is passed on as
  // raw text, which lets tests hand over broken JSON; leaving it out makes the target build its
  // own.
  Result<void> run(const std::string& config, std::optional<std::string> policy = std::nullopt) {
    return umbriel(paths, *jsonvalue::parse(config), policy);
  }
  std::string out() { return testkit::read_file(generated / "umbriel-colors.toml"); }
};

// The first template filled in: #1a2b3c in capitals with the alpha as written. It comes first in
// the output whenever there is a palette.
const std::string kAccent = "accent = \"#1A2B3Cff\"\n";
const std::string kBlur =
    "\n[appearance.blur]\npasses = 3\nradius = 3\nbrightness = 1.0\ncontrast = 1.0\nsaturation = 1.5\n";

// Repeats the exact layout of one rule, with its leading blank line and the order of its keys,
// because outputs are compared as whole text.
std::string rule(const std::string& pattern, bool blur, bool popups, const std::string& alpha) {
  return "\n[[layer_rule]]\nmatch.namespace = \"" + pattern + "\"\nblur = " + (blur ? "true" : "false") +
         "\nblur_popups = " + (popups ? "true" : "false") + "\nblur_ignore_alpha = " + alpha +
         "\nblur_optimized = false\n";
}

// The patterns are spelled out again rather than shared with the code, so a change to a pattern
// there fails here.
const std::string kBar = "^quickshell:bar$";
const std::string kFrame = "^(quickshell:(verticalBar|material-frame)|nexil-pill)$";
const std::string kDock = "^quickshell:dock$";
const std::string kPanels =
    "^(quickshell:(sidebarLeft|sidebarRight|controlPanel|dashboard|notificationPopup|onScreenDisplay|m3-popup|popup)|"
    "nexil-pill-tray)$";
const std::string kOverlay = "^quickshell:settingsOverlay$";

// The output when all areas are glass; the overlay's alpha is then the one part that depends on
// the policy.
std::string all_rules(const std::string& overlay) {
  return rule(kBar, true, true, "0.1") + rule(kFrame, true, true, "0.1") + rule(kDock, true, true, "0.1") +
         rule(kPanels, true, true, "0.1") + rule(kOverlay, true, true, overlay);
}

TEST(UmbrielTarget, GlassFromTheGivenPolicy) {
  struct Case {
    const char* name;
    std::string policy, want;  // want after the colours
  };
  const std::string all = "\n# nexil native glass areas: bar,dock,panels,islands\n";
  // Alphas follow (1 - s) * 0.075 + s: 0.5 gives 0.5375, and the default 0.175 gives 0.236875,
  // whose nearest computed double prints as 0.23687499999999997. With panels off the overlay rule
  // disappears, as it belongs to that area and popups are off too. With the style "flat" only the
  // dock, set to "compositor" directly, is glass. The last case puts the bar in the unglassed
  // islands area, so its rule stays with blur = false just for its popups.
  const Case cases[] = {
      {"disabled", R"({"enabled":false,"backend":"compositor"})", "\n# nexil native glass areas: \n"},
      {"enabled missing", R"({"backend":"compositor"})", "\n# nexil native glass areas: \n"},
      {"compositor backend", R"({"enabled":true,"backend":"compositor","scrim":0.5})",
       all + all_rules("0.5375") + kBlur},
      {"default scrim", R"({"enabled":true,"backend":"compositor"})", all + all_rules("0.23687499999999997") + kBlur},
      {"backdrop", R"({"enabled":true,"backend":"compositor","backdrop":true,"scrim":0.5})",
       all + all_rules("0.001") + kBlur},
      {"scrim clamped", R"({"enabled":true,"backend":"compositor","scrim":3})", all + all_rules("1") + kBlur},
      {"panels off", R"({"enabled":true,"backend":"compositor","scrim":0.5,"areas":{"panels":"none"}})",
       "\n# nexil native glass areas: bar,dock,islands\n" + rule(kBar, true, false, "0.1") +
           rule(kFrame, true, false, "0.1") + rule(kDock, true, false, "0.1") + kBlur},
      {"auto needs a glass style", R"({"enabled":true,"style":"flat","areas":{"dock":"compositor"}})",
       "\n# nexil native glass areas: dock\n" + rule(kDock, true, false, "0.1") + kBlur},
      {"auto with cards, island areas",
       R"({"enabled":true,"style":"cards","barArea":"islands","dockArea":7,"scrim":0.5,
           "areas":{"islands":"off","bar":"inherit"}})",
       "\n# nexil native glass areas: bar,dock,panels\n" + rule(kBar, false, true, "0.1") +
           rule(kFrame, true, true, "0.1") + rule(kDock, true, true, "0.1") + rule(kPanels, true, true, "0.1") +
           rule(kOverlay, true, true, "0.5375") + kBlur},
  };
  for (const auto& c : cases) {
    // A new world for each case, so an output file left by one cannot satisfy the next.
    Umbriel u;
    auto r = u.run("{}", c.policy);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(u.out(), kAccent + c.want) << c.name;
  }
}

TEST(UmbrielTarget, PolicyBuiltFromTheConfiguration) {
  struct Case {
    const char* name;
    std::string config, want;
  };
  const std::string all = "\n# nexil native glass areas: bar,dock,panels,islands\n";
  // A scrimDim of 100 becomes a scrim of 0.5 and so 0.5375, and a backdropBlur of 0 does not count
  // as a backdrop, while 2 does and gives 0.001. Switching islands off shows which area the bar
  // and dock use: both lose their blur with island styles, yet keep it when the bar is framed,
  // although the dock style is still "island".
  const Case cases[] = {
      {"defaults glass everything", "{}", all + all_rules("0.23687499999999997") + kBlur},
      {"low power", R"({"performance":{"lowPower":true}})", "\n# nexil native glass areas: \n"},
      {"blur off", R"({"performance":{"compositorBlur":false}})", "\n# nexil native glass areas: \n"},
      {"overlay settings",
       R"({"material":{"settingsUi":{"overlayAppearance":{"scrimDim":100,"backdropBlur":0}}}})",
       all + all_rules("0.5375") + kBlur},
      {"islands bar and dock, islands off",
       R"({"performance":{"blurAreas":{"islands":"off"}},"material":{"bar":{"appearanceStyle":"islands"},
           "dock":{"style":"island"},"settingsUi":{"overlayAppearance":{"backdropBlur":2}}}})",
       "\n# nexil native glass areas: bar,dock,panels\n" + rule(kBar, false, true, "0.1") +
           rule(kFrame, true, true, "0.1") + rule(kDock, false, true, "0.1") + rule(kPanels, true, true, "0.1") +
           rule(kOverlay, true, true, "0.001") + kBlur},
      {"a framed bar keeps its own area",
       R"({"performance":{"blurAreas":{"islands":"off"}},"material":{"framed":true,"bar":{"appearanceStyle":"m3"},
           "dock":{"style":"island"}}})",
       "\n# nexil native glass areas: bar,dock,panels\n" + rule(kBar, true, true, "0.1") +
           rule(kFrame, true, true, "0.1") + rule(kDock, true, true, "0.1") + rule(kPanels, true, true, "0.1") +
           rule(kOverlay, true, true, "0.23687499999999997") + kBlur},
      {"backend off", R"({"performance":{"blurBackend":"off"},"material":{"style":{"globalStyle":"cards"}}})",
       "\n# nexil native glass areas: \n"},
  };
  for (const auto& c : cases) {
    Umbriel u;
    // No policy is passed, so each expected text depends on build_policy as well as glass().
    auto r = u.run(c.config);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_EQ(u.out(), kAccent + c.want) << c.name;
  }
}

TEST(UmbrielTarget, GatesFamiliesAndErrors) {
  {
    Umbriel u;  // not the shell's main file: nothing, not even the lock
    u.file(u.box.config / "umbriel/config.toml", "# my own\n");
    ASSERT_TRUE(u.run("{}"));
    EXPECT_FALSE(fs::exists(u.generated / "umbriel-colors.toml"));
    EXPECT_FALSE(fs::exists(u.generated / ".umbriel-theme.lock"));
  }
  {
    Umbriel u;  // no colours, family vl: the no-colours line and the glass
    fs::remove(u.generated / "colors.json");
    // The policy has glass disabled, which keeps the expected text down to the replacement line
    // and the empty area list.
    ASSERT_TRUE(u.run("{}", R"({"enabled":false})"));
    EXPECT_EQ(u.out(),
              "# nexil managed compositor glass; generated without theme colours.\n\n# nexil native glass areas: \n");
  }
  {
    Umbriel u;  // no colours, another family: nothing
    fs::remove(u.generated / "colors.json");
    ASSERT_TRUE(u.run(R"({"panelFamily":"nexil"})"));
    EXPECT_FALSE(fs::exists(u.generated / "umbriel-colors.toml"));
  }
  {
    Umbriel u;  // family nexil: its own glass template only when asked for
    // "[]" is valid JSON but not an object; it is accepted because this family does not use the
    // policy.
    ASSERT_TRUE(u.run(R"({"panelFamily":"nexil"})", R"([])"));
    EXPECT_EQ(u.out(), kAccent);
    ASSERT_TRUE(u.run(R"({"panelFamily":"nexil","nexil":{"appearance":{"glass":{"mode":"compositor"}}}})"));
    EXPECT_EQ(u.out(), kAccent + "[nexil]\nglass = true\n");
    // A family that is neither "vl" nor "nexil" gets the colours alone.
    ASSERT_TRUE(u.run(R"({"panelFamily":"other"})"));
    EXPECT_EQ(u.out(), kAccent);
  }
  {
    Umbriel u;
    // The old content lets the check after both failures prove that neither an unsuitable policy
    // nor a broken one touched the file.
    u.file(u.generated / "umbriel-colors.toml", "old");
    auto bad = u.run("{}", "[1]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "invalid compositor policy snapshot");
    auto broken = u.run("{}", "{");
    ASSERT_FALSE(broken);
    // The parser's message must arrive unchanged, so it is compared with a direct parse of the
    // same text.
    EXPECT_EQ(broken.error().text, jsonvalue::parse("{").error().text);
    EXPECT_EQ(u.out(), "old");
    ASSERT_TRUE(u.run("{}", ""));  // empty counts as none: built from the configuration
    EXPECT_TRUE(u.out().starts_with(kAccent + "\n# nexil native glass areas: bar,dock,panels,islands\n"));
  }
  {
    Umbriel u;
    // Two digits do not make a colour, and the error from render() has to come through the target
    // as it is.
    u.colours(R"({"primary":"#12"})");
    auto r = u.run("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid colour for primary");
  }
}

// Sets the instance variable and provides a fake hyprctl, so that the reload is possible and gets
// recorded; without either one no reload could be seen.
struct Hyprland : Fixture {
  Hyprland() {
    file(box.config / "hypr/hyprland.lua", "-- nexil — Hyprland configuration\n");
    file(colors / "templates/hyprland-colors.lua", "border = \"${primary_ee}\"\n");
    colours(R"({"primary":"#1A2B3C"})");
    box.fake("hyprctl");
    env.set("HYPRLAND_INSTANCE_SIGNATURE", "abc");
  }
  Result<void> run() { return hyprland(paths, Json()); }
  std::size_t reloads() { return box.fake("hyprctl").calls().size(); }
};

TEST(HyprlandTarget, ReloadsOnlyWhenTheColourFileFirstAppears) {
  Hyprland h;
  // The first run creates the colour file, so it is the one that reloads.
  ASSERT_TRUE(h.run());
  EXPECT_EQ(testkit::read_file(h.generated / "hyprland-colors.lua"), "border = \"rgba(1a2b3cee)\"\n");
  auto calls = h.box.fake("hyprctl").calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"hyprctl", "reload"}));

  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.reloads(), 1u) << "unchanged";
  // A new colour must reach the file, yet the count stays at 1 because the file was there before
  // the write.
  h.colours(R"({"primary":"#000000"})");
  ASSERT_TRUE(h.run());
  EXPECT_EQ(testkit::read_file(h.generated / "hyprland-colors.lua"), "border = \"rgba(000000ee)\"\n");
  EXPECT_EQ(h.reloads(), 1u) << "a changed file gets no reload";

  // An empty variable and a null one are treated alike: the file is still written, and only the
  // reload is left out.
  for (const char* sig : {"", static_cast<const char*>(nullptr)}) {
    Hyprland n;
    n.env.set("HYPRLAND_INSTANCE_SIGNATURE", sig);
    ASSERT_TRUE(n.run());
    EXPECT_TRUE(fs::exists(n.generated / "hyprland-colors.lua"));
    EXPECT_EQ(n.reloads(), 0u) << "no instance";
  }
  Hyprland failing;
  // hyprctl runs and exits with 3; the call is recorded, but the target still succeeds.
  failing.box.fake("hyprctl").answer({.exit_code = 3});
  EXPECT_TRUE(failing.run()) << "the reload's outcome is ignored";
  EXPECT_EQ(failing.reloads(), 1u);
}

TEST(HyprlandTarget, Gates) {
  {
    Hyprland h;
    h.file(h.box.config / "hypr/hyprland.lua", "-- someone else's\n");
    ASSERT_TRUE(h.run());
    EXPECT_FALSE(fs::exists(h.generated / "hyprland-colors.lua"));
    EXPECT_FALSE(fs::exists(h.generated / ".hyprland-theme.lock"));
  }
  {
    Hyprland h;
    // A missing palette ends the run with success before the lock is taken.
    fs::remove(h.generated / "colors.json");
    ASSERT_TRUE(h.run());
    EXPECT_FALSE(fs::exists(h.generated / ".hyprland-theme.lock"));
  }
  {
    Hyprland h;
    // A palette that is present but does not parse is an error, unlike one that is absent.
    h.colours("{");
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.reloads(), 0u);
  }
}

// The stored settings already match the metadata, so an unchanged fixture makes the read and no
// set. The seed is in capitals and the setting in lower case, which also tests the change of case.
struct Kelbo : Fixture {
  Kelbo() {
    env.set("KELBO_SOCKET", (box.runtime / "kelbo.sock").c_str());
    meta(R"({"accent_seed":"#AABBCC","scheme":"scheme-fruit-salad","mode":"dark"})");
    settings(R"({"material-source":"#aabbcc","material-style":"fruit-salad","theme":"material-you"})");
  }
  void meta(const std::string& json) { file(generated / "theme-meta.json", json); }
  // Call 1 is the read of the current settings; the sets are counted from 2.
  void settings(const std::string& json) { box.fake("kelbo").answer_call(1, {.out = json}); }
  Result<void> run() { return kelbo(paths, Json()); }
  std::vector<std::vector<std::string>> calls() {
    std::vector<std::vector<std::string>> out;
    for (auto& c : box.fake("kelbo").calls()) out.push_back(c.argv);
    return out;
  }
};

const std::vector<std::string> kRead = {"kelbo", "msg", "settings", "read", "kelbo.appearance"};
// The expected command line of one set. Its first word is the plain name, not the path of the fake
// program.
std::vector<std::string> set(const std::string& key, const std::string& value) {
  return {"kelbo", "msg", "settings", "set", "kelbo.appearance", key, value};
}

TEST(KelboTarget, SetsOnlyWhatDiffers) {
  {
    Kelbo k;
    ASSERT_TRUE(k.run());
    // A single read and no log file: nothing differed, so nothing was set or reported.
    EXPECT_EQ(k.calls(), (std::vector<std::vector<std::string>>{kRead}));
    EXPECT_FALSE(fs::exists(k.generated / "theming_modules.log"));
  }
  {
    Kelbo k;
    // Each value takes a fallback or the other branch: the empty accent_seed gives way to
    // seed_color, the unknown scheme to tonal-spot, and the light mode picks the light theme. All
    // three then differ and are set in their fixed order.
    k.meta(R"({"accent_seed":"","seed_color":"#0A0B0C","scheme":"mystery","mode":"light"})");
    ASSERT_TRUE(k.run());
    EXPECT_EQ(k.calls(), (std::vector<std::vector<std::string>>{kRead, set("material-source", "#0a0b0c"),
                                                                set("material-style", "tonal-spot"),
                                                                set("theme", "material-you-light")}));
    EXPECT_EQ(k.log(),
              "[applycolor-native] Kelbo material-source = #0a0b0c\n"
              "[applycolor-native] Kelbo material-style = tonal-spot\n"
              "[applycolor-native] Kelbo theme = material-you-light\n");
  }
  {
    Kelbo k;  // the second set is refused: the first stays set, the third is not tried
    k.meta(R"({"seed_color":"#000000","scheme":"scheme-scheme-vibrant"})");
    // Call 1 reads and call 2 sets the source, so call 3 is the style.
    k.box.fake("kelbo").answer_call(3, {.exit_code = 1});
    auto r = k.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Kelbo rejected material-style");
    EXPECT_EQ(k.calls(), (std::vector<std::vector<std::string>>{kRead, set("material-source", "#000000"),
                                                                set("material-style", "vibrant")}));
  }
}

TEST(KelboTarget, GatesAndQuietEnds) {
  {
    Kelbo k;
    // An empty socket variable counts as unset, so neither the program nor the lock is touched.
    k.env.set("KELBO_SOCKET", "");
    ASSERT_TRUE(k.run());
    EXPECT_TRUE(k.calls().empty());
    EXPECT_FALSE(fs::exists(k.generated / ".kelbo-theme.lock"));
  }
  {
    Kelbo k;
    fs::remove(k.box.bin / "kelbo");
    // PATH is narrowed to the test's own directory, so a kelbo installed on the machine cannot be
    // found instead.
    k.env.set("PATH", k.box.bin.c_str());
    ASSERT_TRUE(k.run());
  }
  {
    Kelbo k;  // no seed
    // An empty text and a number are both passed over, which leaves no seed and no call.
    k.meta(R"({"accent_seed":"","seed_color":5})");
    ASSERT_TRUE(k.run());
    EXPECT_TRUE(k.calls().empty());
  }
  // An answer that does not parse and one that is not an object both end in success after the
  // read.
  for (const char* answer : {"not json", "[1]"}) {
    Kelbo k;
    k.settings(answer);
    ASSERT_TRUE(k.run()) << answer;
    EXPECT_EQ(k.calls().size(), 1u) << answer;
  }
  {
    Kelbo k;
    // The output is a valid empty object that would otherwise lead to three sets, so the single
    // call shows that the exit code is looked at first.
    k.box.fake("kelbo").answer_call(1, {.exit_code = 2, .out = "{}"});
    ASSERT_TRUE(k.run());
    EXPECT_EQ(k.calls().size(), 1u);
  }
  {
    Kelbo k;
    // The three-digit form is refused, and the seed is checked before the program is started.
    k.meta(R"({"accent_seed":"#abc"})");
    auto r = k.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid colour for seed");
    EXPECT_TRUE(k.calls().empty());
  }
  {
    Kelbo k;  // a settings program that cannot be started
    fs::remove(k.box.bin / "kelbo");
    // The file exists and is executable, so the search finds it, but starting it fails because its
    // interpreter does not exist. That is reported as an error, whereas a program that is not
    // found at all is a quiet success.
    testkit::write_file(k.box.bin / "kelbo", "#!/nonexistent/interpreter\n", fs::perms(0755));
    auto r = k.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  }
}

TEST(CompositorTargets, TheRunnerDispatchesThem) {
  Hyprland h;
  // Goes through the general runner instead of the fixture's run(), with a null configuration.
  ASSERT_TRUE(targets::run(targets::Target::Hyprland, h.paths, Json()));
  EXPECT_TRUE(fs::exists(h.generated / "hyprland-colors.lua"));
  Umbriel u;
  ASSERT_TRUE(targets::run(targets::Target::Umbriel, u.paths, Json()));
  // Only the beginning is compared, since this test is about reaching the target; the null
  // configuration falls back to the family "vl", so glass text follows.
  EXPECT_TRUE(u.out().starts_with(kAccent));
}

}  // namespace
}  // namespace accel::compositor_targets
