/*
 * Runs the polkit, shell-loading and theme-colour checks against a sandbox of fake programs,
 * settings and payload files, and compares the lines they add as text. A test prepares the files,
 * env_ and PATH first, then calls run(), which keeps the resulting lines so that their repairs can
 * be called afterwards. A repairable line is shown as "fixable", its problem, a bar and the text
 * for when it is mended. Where a repair would start a shell or generate colours, the session
 * services are replaced by recorders, so the tests can assert the calls and their order.
 */
#include "nexil/doctor/shell_checks.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/testkit/testkit.h"

// Passed on by posix_spawn, so a fake starts with the environment the test process has at that
// moment.
extern char** environ;

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using testing_runtime::SandboxEnv;
using testing_runtime::ScopedSessionServices;
using testing_runtime::shown;
using V = std::vector<std::string>;

constexpr const char* kCompiler = "/usr/bin/cc";
// Handed to cc as a file rather than through -l, so the unversioned link of a development package
// is not needed.
constexpr const char* kPolkitAgentLib = "/usr/lib/x86_64-linux-gnu/libpolkit-agent-1.so.0";

// A program that does nothing, linked with `libs` as well.
void compile(const fs::path& out, const std::vector<std::string>& libs) {
  // A fatal assertion leaves only this function: the calling test goes on, and fails again where
  // it uses the program.
  ASSERT_TRUE(fs::exists(kCompiler)) << kCompiler << " is missing: install gcc (scripts/install-deps)";
  fs::path c = out.string() + ".c";
  testkit::write_file(c, "int main(void) { return 0; }\n");
  // The empty main uses no symbol of the libraries, so a linker that drops unneeded ones would
  // leave them out and ldd would not list them. The flag acts on the libraries after it, which is
  // why they are appended last.
  std::vector<std::string> argv = {"cc", "-o", out.string(), c.string(), "-Wl,--no-as-needed"};
  argv.insert(argv.end(), libs.begin(), libs.end());
  auto r = testkit::run_process(kCompiler, argv, {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(r.status, 0) << r.err;
}

// A fake left running under its own name until the test ends.
class Running {
 public:
  explicit Running(const fs::path& program) {
    std::string path = program.string();
    // argv wants writable characters, hence the local copy of the path instead of c_str().
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // The kill needs no cooperation from a fake that hangs, and the wait reaps it so that no zombie
  // is left behind.
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// Each test gets its own sandbox with a payload in place and no settings, colours or accelerator.
// box_ is declared before env_, which is built from it, and checker_ before lines_, so the repairs
// held in the lines are destroyed before the checker they may refer to.
class ShellChecks : public testing::Test {
 protected:
  void SetUp() override {
    // The sandbox's bin comes first: a fake there hides the system's program of the same name,
    // while those not faked, such as ldd, are still found.
    scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    payload_ = box_.root / "payload";
    testkit::write_file(payload_ / "shell.qml", "");
    env_.env.RuntimeDir = payload_.string();
    generated_ = box_.state / "quickshell/user/generated";
    darkly_ = box_.data / "color-schemes/Darkly.colors";
  }

  // The checker stays until the next run: the repairs use it later.
  V run(void (*check)(checker&, step&), bool jq = false) {
    // emplace destroys the previous checker, so a repair copied out of an earlier run must not be
    // called after this point.
    checker_.emplace(checker{.e = env_.env, .jq = jq, .out = discardWriter()});
    step s;
    check(*checker_, s);
    // Kept as lines, not just as text, because a test reaches the repairs through them.
    lines_ = std::move(s.lines);
    reported_ = checker_->runtimeReported;
    return shown(lines_);
  }

  // Replaces the whole file, so the settings of an earlier call do not linger.
  void settings(const std::string& text) { testkit::write_file(box_.config / "nexil/config.json", text); }
  void accel() { box_.fake_at(box_.data / "nexil/accel/current/nexil-accel"); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  SandboxEnv env_{box_};
  fs::path payload_, generated_, darkly_;
  std::optional<checker> checker_;
  std::vector<Line> lines_;
  bool reported_ = false;
};

// The setting turns the shell's own agent off, yet the running one is reported: the search for an
// agent comes before the settings.
TEST_F(ShellChecks, AnAgentOfTheUsersOwnAnswersWhateverTheSettingsSay) {
  settings(R"({"modules": {"polkit": false}})");
  // The fake must still be alive when the check looks for it, so it hangs instead of answering and
  // exiting.
  box_.fake("lxpolkit").answer({.hang = true, .read_stdin = false});
  Running agent(box_.bin / "lxpolkit");
  EXPECT_EQ(run(polkit, true), (V{"pass Password prompts: your own agent (lxpolkit)"}));
}

TEST_F(ShellChecks, WithoutAnAgentTheSettingsThenTheRuntimeDecide) {
  // Other tests of this machine may run agents of those names.
  box_.fake("pidof").answer({.exit_code = 1});
  settings(R"({"modules": {"polkit": false}})");
  EXPECT_EQ(run(polkit, true), (V{"pass Password prompts: the shell's agent is off (modules.polkit)"}));
  EXPECT_EQ(run(polkit, false), V{}) << "without jq the setting is not read";
  // A text "false" is not the boolean, so it does not turn the agent off; with no runtime
  // installed either, the check has nothing to say.
  settings(R"({"modules": {"polkit": "false"}})");
  EXPECT_EQ(run(polkit, true), V{});

  // The text setting is still in place, so only the installed runtime changes the answer. The link
  // is relative and resolves beside itself, to runtime/1.0.
  fs::create_directories(box_.data / "nexil/runtime/1.0");
  fs::create_symlink("1.0", box_.data / "nexil/runtime/current");
  EXPECT_EQ(run(polkit, true), (V{"pass Password prompts: answered by the shell"}));
}

// With no agent running and no runtime installed, the answer rests on what ldd prints for qs. Two
// real programs differing only in the linked library give both answers.
TEST_F(ShellChecks, TheSystemQuickshellIsAskedWhetherItLinksPolkit) {
  box_.fake("pidof").answer({.exit_code = 1});
  ASSERT_TRUE(fs::exists(kPolkitAgentLib)) << kPolkitAgentLib << " is missing: install libpolkit-agent-1-0";
  const fs::path built = box_.root / "qs-polkit";
  compile(built, {kPolkitAgentLib});
  const fs::path plain = box_.root / "qs-plain";
  compile(plain, {});

  fs::create_symlink(plain, box_.bin / "qs");
  EXPECT_EQ(run(polkit), (V{"fail Quickshell was built without Polkit: apps asking for your password get no prompt",
                            "warn Install a Quickshell built with Polkit (your distribution's package has it), or run "
                            "an agent of your own."}));
  fs::remove(box_.bin / "qs");
  fs::create_symlink(built, box_.bin / "qs");
  EXPECT_EQ(run(polkit), (V{"pass Password prompts: answered by the shell"}));

  // qs still points at the program that passed just before, so the missing line comes from ldd's
  // failure alone.
  box_.fake("ldd").answer({.exit_code = 1, .out = "not a dynamic executable\n"});
  EXPECT_EQ(run(polkit), V{}) << "a failing ldd says nothing";
}

// Each step clears one obstacle and meets the next: no payload, no display, an unsupported or
// incomplete session, and last a shell that is merely not running, the only one with a repair.
TEST_F(ShellChecks, TheShellOnTheSessionsDisplay) {
  env_.env.RuntimeDir.clear();
  EXPECT_EQ(run(quickshellLoads), (V{"fail Runtime payload missing (run ./setup install)",
                                     "info Quickshell skipped (runtime payload missing)"}));
  EXPECT_TRUE(reported_);
  {
    // Starting with the flag already set stands for an earlier check having reported the payload,
    // which leaves only the skip line.
    checker c{.e = env_.env, .runtimeReported = true, .out = discardWriter()};
    step s;
    quickshellLoads(c, s);
    EXPECT_EQ(shown(s.lines), (V{"info Quickshell skipped (runtime payload missing)"})) << "said once a run";
  }

  env_.env.RuntimeDir = payload_.string();
  EXPECT_EQ(run(quickshellLoads), (V{"pass Quickshell (skipped - no display)"}));

  env_.vars = {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "jay"}};
  EXPECT_EQ(run(quickshellLoads), (V{"fail Jay privileged Wayland socket is missing"}));
  // A Niri socket without WAYLAND_DISPLAY is a failure, whereas no session variables at all was
  // only a skip.
  env_.vars = {{"NIRI_SOCKET", (box_.runtime / "niri.sock").string()}};
  EXPECT_EQ(run(quickshellLoads), (V{"fail No supported Wayland display for nexil"}));

  env_.vars = {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "niri"}};
  EXPECT_EQ(run(quickshellLoads), (V{"fixable Quickshell is not running | nexil started through its launcher"}));
  // The native repair will not start a shell where niri does not answer.
  auto refused = lines_[0].mend();
  // Must be fatal: reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "cannot start nexil: Niri IPC socket is missing");

  // The shell's directory with its links resolved.
  fs::create_directory_symlink(payload_, box_.root / "linked");
  env_.env.RuntimeDir = (box_.root / "linked").string();
  // From here the repair calls the recorder below, so no shell is started and the directory and
  // display it was given can be compared.
  ScopedSessionServices services;
  V calls;
  services->startMissingShell = [&calls](checker&, const std::string& dir,
                                         const std::string& display) -> std::expected<void, Error> {
    calls.push_back(dir + " " + display);
    return {};
  };
  run(quickshellLoads);
  ASSERT_TRUE(lines_.at(0).mend);
  EXPECT_TRUE(lines_[0].mend());
  // RuntimeDir named the link "linked", but the repair hands over the payload directory it points
  // to.
  EXPECT_EQ(calls, (V{fs::canonical(payload_).string() + " wayland-1"}));
}

TEST_F(ShellChecks, ImagesAreRegularPicturesInNameOrder) {
  const fs::path dir = box_.root / "pics";
  testkit::write_file(dir / "b.PNG", "x");
  testkit::write_file(dir / "a.jpeg", "x");
  testkit::write_file(dir / "c.webp", "");
  testkit::write_file(dir / "d.gif", "x");
  testkit::write_file(dir / "noext", "x");
  fs::create_directories(dir / "e.jpg");
  fs::create_symlink(dir / "a.jpeg", dir / "f.jpg");
  EXPECT_EQ(images(dir.string()), (V{(dir / "a.jpeg").string(), (dir / "b.PNG").string(), (dir / "c.webp").string()}));
  EXPECT_EQ(images((box_.root / "none").string()), V{});

  // An empty picture is passed over; the checkout's come after the
  // installed payload's.
  const fs::path repo = box_.root / "repo";
  testkit::write_file(repo / "shell.qml", "");
  testkit::write_file(repo / "assets/wallpapers/z.png", "x");
  env_.env.RepoRoot = repo.string();
  // Empty, so the search goes on to the checkout's z.png; once b.jpg has a byte in it, the payload
  // wins again.
  testkit::write_file(payload_ / "assets/wallpapers/a.png", "");
  checker c{.e = env_.env, .out = discardWriter()};
  EXPECT_EQ(fallbackWallpaper(c), (repo / "assets/wallpapers/z.png").string());
  testkit::write_file(payload_ / "assets/wallpapers/b.jpg", "x");
  EXPECT_EQ(fallbackWallpaper(c), (payload_ / "assets/wallpapers/b.jpg").string());

  // No accelerator was put there: the path is returned without looking whether the file exists.
  EXPECT_EQ(accelBin(c), (box_.data / "nexil/accel/current/nexil-accel").string());
  // The same checker sees a variable set after it was made, so the environment is consulted at
  // each call.
  env_.vars["NEXIL_ACCEL"] = "/opt/accel";
  EXPECT_EQ(accelBin(c), "/opt/accel");
}

TEST_F(ShellChecks, ThemeColoursAndTheirSources) {
  const std::string targets = "defaults/colors/targets/gtk-kde.json";
  const std::string script = "scripts/colors/apply-gtk-theme.sh";
  const fs::path empty = box_.root / "empty.png";
  const fs::path picture = box_.root / "mine.png";
  testkit::write_file(empty, "");
  testkit::write_file(picture, "x");
  // The flags say which files exist before the check. Fixable colours still let the Darkly line
  // follow, but failed ones end the check, so the rows without a usable wallpaper or accelerator
  // show no Darkly line. The repair needs the accelerator with the target file, or else the
  // script. Only a boolean false disables Qt theming, and the broken settings "{" leave it on.
  const struct {
    const char* name;
    bool colors, darkly, accel, fallback, target, script;
    std::string settings;
    V want;
  } cases[] = {
      {"all there", true, true, false, false, false, false, "{}",
       {"pass Theme colors generated", "pass Darkly Qt colors OK"}},
      {"a zero-byte wallpaper and a bundled one", false, false, true, true, true, false,
       R"({"background": {"wallpaperPath": ")" + empty.string() + R"("}})",
       {"fixable Theme colors not generated | Regenerated theme colors from bundled fallback wallpaper",
        "fixable Darkly Qt colors missing | Regenerated Darkly Qt colors"}},
      {"the configured wallpaper", false, true, true, true, false, false,
       R"({"background": {"wallpaperPath": ")" + picture.string() + R"("}})",
       {"fixable Theme colors not generated | Regenerated theme colors from configured wallpaper",
        "pass Darkly Qt colors OK"}},
      {"no usable wallpaper", false, false, true, false, true, true, "{}",
       {"fail Theme colors not generated", "hint Set a wallpaper via settings, then run: ./setup doctor"}},
      {"no accelerator", false, false, false, true, true, true, "{}",
       {"fail Theme colors regeneration failed", "hint nexil-accel is missing or failed: run nexil update"}},
      {"Qt apps not themed", true, false, false, false, false, false,
       R"({"appearance": {"wallpaperTheming": {"enableQtApps": false}}})",
       {"pass Theme colors generated", "pass Qt app theming disabled"}},
      {"Qt apps themed by a text", true, false, false, false, false, false,
       R"({"appearance": {"wallpaperTheming": {"enableQtApps": "false"}}})",
       {"pass Theme colors generated", "fail Darkly Qt colors missing: app theme helper unavailable"}},
      {"the script only", true, false, false, false, false, true, "{",
       {"pass Theme colors generated", "fixable Darkly Qt colors missing | Regenerated Darkly Qt colors"}},
  };
  for (const auto& c : cases) {
    // Every file a flag can create is removed, so no row inherits from the one before; the
    // payload's shell.qml stays.
    fs::remove_all(box_.state);
    fs::remove_all(box_.data);
    fs::remove_all(payload_ / "assets");
    fs::remove_all(payload_ / "defaults");
    fs::remove_all(payload_ / "scripts");
    // An empty material_colors.scss without colors.json is enough to count as generated.
    if (c.colors) testkit::write_file(generated_ / "material_colors.scss", "");
    if (c.darkly) testkit::write_file(darkly_, "");
    if (c.accel) accel();
    if (c.fallback) testkit::write_file(payload_ / "assets/wallpapers/w.jpg", "x");
    if (c.target) testkit::write_file(payload_ / targets, "{}");
    if (c.script) testkit::write_file(payload_ / script, "");
    settings(c.settings);
    // jq stays false here, and the settings still steer the result: unlike polkit, this check
    // reads them without it.
    EXPECT_EQ(run(themeColors), c.want) << c.name;
  }
}

// The Darkly repair depends on the colours, so the mends must be run in the order of their lines.
TEST_F(ShellChecks, TheColourRepairsRunInLineOrder) {
  ScopedSessionServices services;
  V calls;
  services->generateThemeColors = [&](checker&, const std::string& wallpaper,
                                      const std::string& generated) -> std::expected<void, Error> {
    calls.push_back("generate " + wallpaper + " " + generated);
    // The recorder has to leave colours behind as a real run would, or the Darkly repair that
    // follows would refuse.
    testkit::write_file(fs::path(generated) / "colors.json", "{}");
    return {};
  };
  services->runThemeRepair = [&](checker&, const std::string& program,
                                 const std::vector<std::string>& args) -> std::expected<void, Error> {
    std::string call = "theme " + program;
    for (const std::string& a : args) call += " " + a;
    calls.push_back(call);
    return {};
  };
  accel();
  testkit::write_file(payload_ / "assets/wallpapers/w.jpg", "x");
  testkit::write_file(payload_ / "defaults/colors/targets/gtk-kde.json", "{}");
  settings("{}");
  ASSERT_EQ(run(themeColors).size(), 2u);
  for (const Line& l : lines_) {
    ASSERT_TRUE(l.mend);
    EXPECT_TRUE(l.mend()) << l.Text;
  }
  EXPECT_EQ(calls, (V{"generate " + (payload_ / "assets/wallpapers/w.jpg").string() + " " + generated_.string(),
                      "theme " + (box_.data / "nexil/accel/current/nexil-accel").string() + " app-target-native " +
                          (payload_ / "defaults/colors").string() + " gtk-kde"}));

  // Without colours the Darkly repair refuses; once the scheme is there it
  // has nothing to do; a checkout without an installed payload lends its
  // script.
  fs::remove_all(generated_);
  // Without the target file the accelerator, though still installed, is not used and the repair
  // turns to the script.
  fs::remove_all(payload_ / "defaults");
  const fs::path repo = box_.root / "repo";
  testkit::write_file(repo / "shell.qml", "");
  testkit::write_file(repo / "scripts/colors/apply-gtk-theme.sh", "");
  env_.env.RepoRoot = repo.string();
  env_.env.RuntimeDir.clear();
  // With colours in place the first line is a pass, and lines_[1] is the Darkly repair.
  testkit::write_file(generated_ / "colors.json", "{}");
  ASSERT_EQ(run(themeColors).size(), 2u);
  Mend darklyRepair = lines_[1].mend;
  // The colours vanish between check and repair; the refusal shows that the repair looks again
  // when called.
  fs::remove(generated_ / "colors.json");
  auto refused = darklyRepair();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "theme colors are not generated");
  testkit::write_file(generated_ / "colors.json", "{}");
  calls.clear();
  EXPECT_TRUE(darklyRepair());
  EXPECT_EQ(calls, (V{"theme bash " + (repo / "scripts/colors/apply-gtk-theme.sh").string()}));
  // The repair succeeds without calling anything, so running it after the scheme has appeared is
  // harmless.
  testkit::write_file(darkly_, "");
  calls.clear();
  EXPECT_TRUE(darklyRepair());
  EXPECT_EQ(calls, V{});
}

}  // namespace
}  // namespace nexil::doctor
