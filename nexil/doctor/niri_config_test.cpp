#include "nexil/doctor/niri_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr const char* kBind = "binds {\n    Mod+Tab { spawn \"nexil\" \"overview\" \"toggle\"; }\n}\n";

// A sandbox home with the installed payload, fakes for every validator
// (niri's judging the files it is given) and the session the doctor sees
// through its lookup.
class NiriConfig : public testing::Test {
 public:
  void SetUp() override {
    scoped_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    // niri's lock is looked for in this process's environment.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) scoped_.set(name, box_.env.at(name).c_str());
    payload_ = box_.config / "quickshell/nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    env_.Home = box_.home.string();
    env_.ConfigHome = box_.config.string();
    env_.RuntimeHome = box_.runtime.string();
    env_.RuntimeDir = payload_.string();
    env_.Getenv = [this](std::string_view name) {
      auto it = session_.find(std::string(name));
      return it == session_.end() ? std::string() : it->second;
    };
    niri_ = box_.config / "niri";
  }

  step check() {
    checker c{.e = env_, .out = discardWriter()};
    step s;
    niriConfig(c, s);
    return s;
  }
  V shown(const step& s) const { return shownLines(s.lines, true); }
  void config(const std::string& text) { testkit::write_file(niri_ / "config.kdl", text); }
  // The shell's default copy of a niri file, in the payload.
  void payloadDefault(const std::string& rel, const std::string& text) {
    testkit::write_file(payload_ / "defaults/niri" / rel, text);
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path payload_, niri_;
  std::map<std::string, std::string> session_;
  Env env_;
};

TEST_F(NiriConfig, EachCompositorGetsItsOwnValidator) {
  testkit::FakeProgram umbriel = box_.fake("umbriel");
  testkit::FakeProgram hyprctl = box_.fake("hyprctl");
  const std::string umbrielFile = (box_.config / "umbriel/config.toml").string();
  struct Case {
    std::string name;
    std::map<std::string, std::string> session;
    std::function<void()> arrange;
    V want;
  };
  const std::vector<Case> cases = {
      {"umbriel without its file", {{"XDG_CURRENT_DESKTOP", "umbriel"}}, [] {},
       {"warn Umbriel config not installed; using compositor defaults"}},
      {"umbriel valid",
       {{"UMBRIEL_SOCKET", "/run/umbriel.sock"}},
       [&] {
         testkit::write_file(umbrielFile, "[general]\n");
         umbriel.answer({});
       },
       {"pass Umbriel config valid"}},
      {"umbriel invalid",
       {{"XDG_CURRENT_DESKTOP", "umbriel"}},
       [&] { umbriel.answer({.exit_code = 1, .err = "\n  unknown key `gaps` at line 3\n\n"}); },
       {"fail Umbriel config has errors", "hint unknown key `gaps` at line 3"}},
      {"hyprland valid", {{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, [&] { hyprctl.answer({.out = "\n"}); },
       {"pass Hyprland reports no config errors"}},
      {"hyprland errors",
       {{"XDG_CURRENT_DESKTOP", "Hyprland"}},
       [&] { hyprctl.answer({.out = "Config error in file hyprland.conf at line 4: bad\n"}); },
       {"fail Hyprland config has errors", "hint Config error in file hyprland.conf at line 4: bad"}},
      {"hyprland unreachable",
       {{"XDG_CURRENT_DESKTOP", "Hyprland"}},
       [&] { hyprctl.answer({.exit_code = 3, .out = "HYPRLAND_INSTANCE_SIGNATURE not set\n"}); },
       {"fail Could not query Hyprland config errors"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = c.session;
    c.arrange();
    EXPECT_EQ(shown(check()), c.want);
  }
  // The validators run in the compositor's session as the doctor sees it.
  ASSERT_EQ(umbriel.calls().size(), 2u);
  EXPECT_EQ(umbriel.calls()[0].argv, (V{"umbriel", "config", "validate", "-c", umbrielFile}));
  EXPECT_EQ(umbriel.calls()[0].env.at("UMBRIEL_SOCKET"), "/run/umbriel.sock");
  EXPECT_EQ(umbriel.calls()[0].env.at("XDG_RUNTIME_DIR"), box_.runtime.string());
  EXPECT_EQ(hyprctl.calls().back().argv, (V{"hyprctl", "configerrors"}));
  EXPECT_EQ(hyprctl.calls().back().env.at("XDG_CURRENT_DESKTOP"), "Hyprland");
}

// Jay has no validator of its own: its file is read as TOML, by the real
// decoder.
TEST_F(NiriConfig, JaysFileIsDecodedAsToml) {
  session_ = {{"XDG_CURRENT_DESKTOP", "jay"}};
  testkit::FakeProgram jay = box_.fake("jay");
  const fs::path file = box_.config / "jay/config.toml";

  jay.answer({.exit_code = 1, .err = "no config\n"});
  EXPECT_EQ(shown(check()), V{"fail Could not locate Jay config"});

  jay.answer({.out = (box_.config / "jay/gone.toml").string() + "\n"});
  EXPECT_EQ(shown(check()), V{"warn Jay is using its built-in configuration"});

  jay.answer({.out = "  " + file.string() + "\n"});
  testkit::write_file(file, "keymap = \"\"\"\nxkb_keymap {}\n\"\"\"\n[shortcuts]\nalt-q = \"quit\"\n");
  EXPECT_EQ(shown(check()),
            (V{"pass Jay config TOML syntax valid",
               "hint Jay has no standalone schema validator; use its native log for config diagnostics"}));
  EXPECT_EQ(jay.calls().back().argv, (V{"jay", "config", "path"}));
  EXPECT_EQ(jay.calls().back().env.at("XDG_CURRENT_DESKTOP"), "jay");

  testkit::write_file(file, "[shortcuts]\nalt-q = \n");
  step s = check();
  ASSERT_EQ(s.lines.size(), 2u);
  EXPECT_EQ(shown(s)[0], "fail Jay config TOML is invalid");
  EXPECT_EQ(s.lines[1].Level, "hint");
  EXPECT_TRUE(s.lines[1].Text.starts_with("Error while parsing key-value pair")) << s.lines[1].Text;
  EXPECT_TRUE(s.lines[1].Text.ends_with(" (line 2, column 9)")) << s.lines[1].Text;
}

// kelbo, an unknown desktop and no session at all take niri's branch.
TEST_F(NiriConfig, OtherSessionsAreNiris) {
  for (const auto& session : std::vector<std::map<std::string, std::string>>{
           {{"XDG_CURRENT_DESKTOP", "kelbo"}, {"KELBO_SOCKET", "/run/kelbo"}}, {{"XDG_CURRENT_DESKTOP", "sway"}}, {}}) {
    session_ = session;
    EXPECT_EQ(shown(check()), V{"pass Niri config (not installed)"});
  }
  config(kBind);
  EXPECT_EQ(shown(check()), V{"pass Niri config (niri not installed, skipping validation)"});
  box_.fake("niri");
  EXPECT_EQ(shown(check()), V{"pass Niri config valid"});
}

// A deleted include with a default copy is one fixable line: the failing
// validation it causes adds no fail line. The repair brings the file back
// (0644, its directory 0755) and the check passes again.
TEST_F(NiriConfig, AGoneIncludeIsRestoredFromTheDefaults) {
  testkit::FakeProgram niri = box_.fake("niri");
  session_ = {{"XDG_CURRENT_DESKTOP", "niri"}, {"NIRI_SOCKET", "/run/niri.sock"}};
  config(std::string("include \"config.d/60-extra.kdl\"\n") + kBind);
  payloadDefault("config.d/60-extra.kdl", "layout { gaps 8; }\n");
  const fs::path restored = niri_ / "config.d/60-extra.kdl";

  step s = check();
  EXPECT_EQ(shown(s), V{"fixable Niri reads a file that is gone: " + restored.string() + " | Restored " +
                        restored.string()});
  // niri ran, on its own environment alone.
  ASSERT_EQ(niri.calls().size(), 1u);
  EXPECT_EQ(niri.calls()[0].argv, (V{"niri", "validate", "-c", (niri_ / "config.kdl").string()}));
  EXPECT_EQ(niri.calls()[0].env.count("NIRI_SOCKET"), 0u);

  ASSERT_TRUE(s.lines[0].mend);
  auto done = s.lines[0].mend();
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(testkit::read_file(restored), "layout { gaps 8; }\n");
  EXPECT_EQ(testkit::lstat_of(restored).st_mode & 07777, 0644u);
  EXPECT_EQ(testkit::lstat_of(restored.parent_path()).st_mode & 07777, 0755u);
  EXPECT_EQ(shown(check()), V{"pass Niri config valid"});
}

// The checkout's defaults come before the payload's; a text that is not a
// plain relative path inside the defaults never takes one.
TEST_F(NiriConfig, WhichDefaultCopyIsTaken) {
  box_.fake("niri");
  const fs::path repo = box_.root / "checkout";
  testkit::write_file(repo / "shell.qml", "");
  testkit::write_file(repo / "defaults/niri/a.kdl", "// from the checkout\n");
  payloadDefault("a.kdl", "// from the payload\n");
  // What "../escape.kdl" and an absolute path would reach from the defaults.
  testkit::write_file(payload_ / "defaults/escape.kdl", "// not a niri default\n");
  testkit::write_file(payload_ / "defaults/niri" / (box_.root / "abs.kdl").relative_path(), "// nor this\n");
  env_.RepoRoot = repo.string();
  config("include \"a.kdl\"\ninclude \"../escape.kdl\"\ninclude \"config.d/../../escape.kdl\"\ninclude \"" +
         (box_.root / "abs.kdl").string() + "\"\n" + kBind);

  step s = check();
  ASSERT_EQ(shown(s), V{"fixable Niri reads a file that is gone: " + (niri_ / "a.kdl").string() + " | Restored " +
                        (niri_ / "a.kdl").string()});
  ASSERT_TRUE(s.lines[0].mend());
  EXPECT_EQ(testkit::read_file(niri_ / "a.kdl"), "// from the checkout\n");
  EXPECT_FALSE(fs::exists(box_.config / "escape.kdl"));
  EXPECT_FALSE(fs::exists(box_.root / "abs.kdl"));

  // Without a default the gone include is niri's to report, at most four
  // of its lines.
  step left = check();
  ASSERT_GE(left.lines.size(), 2u);
  EXPECT_EQ(shown(left)[0],
            "fail Niri config has errors: Niri keeps the last one that worked, and none at the next login");
  EXPECT_EQ(shown(left)[1], "hint Error: × error loading config");
  EXPECT_LE(left.lines.size(), 5u);
}

// What niri leaves to itself or to the user is no line: an optional
// include, one under "~", one that is there (a dangling link too), and one
// only commented out.
TEST_F(NiriConfig, IncludesThatAreNotReported) {
  testkit::FakeProgram niri = box_.fake("niri");
  niri.answer({.exit_code = 1, .err = "Error: bad\n", .scripted = true});
  for (const char* name : {"opt.kdl", "home.kdl", "there.kdl", "link.kdl", "off.kdl", "twice.kdl"})
    payloadDefault(name, "");
  testkit::write_file(niri_ / "there.kdl", "");
  fs::create_symlink("nowhere.kdl", niri_ / "link.kdl");
  config(
      "include optional=true \"opt.kdl\"\n"
      "  include \"~/home.kdl\"\n"
      "include \"there.kdl\"\n"
      "include \"link.kdl\"\n"
      "// include \"off.kdl\"\n"
      "/-include \"off.kdl\"\n"
      "include \"twice.kdl\"\n"
      "include \"./twice.kdl\"\n" +
      std::string(kBind));
  const std::string twice = (niri_ / "twice.kdl").string();
  EXPECT_EQ(shown(check()), V{"fixable Niri reads a file that is gone: " + twice + " | Restored " + twice});
}

// The restore creates the file only while nothing is there: what appeared
// since the check, a file or a link, stays as it is.
TEST_F(NiriConfig, TheRestoreNeverReplacesWhatAppeared) {
  payloadDefault("extra.kdl", "// default\n");
  config(std::string("include \"extra.kdl\"\n") + kBind);
  const fs::path target = niri_ / "extra.kdl";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link);
    step s = check();
    ASSERT_EQ(s.lines.size(), 2u);  // the line, and that niri is not there to validate
    if (link) {
      fs::create_symlink(box_.root / "elsewhere.kdl", target);
    } else {
      testkit::write_file(target, "// the user's own\n");
    }
    auto done = s.lines[0].mend();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, target.string() + " changed meanwhile");
    if (link) {
      EXPECT_TRUE(fs::is_symlink(target));
      EXPECT_FALSE(fs::exists(box_.root / "elsewhere.kdl"));
    } else {
      EXPECT_EQ(testkit::read_file(target), "// the user's own\n");
    }
    fs::remove(target);
  }
}

TEST_F(NiriConfig, TheKeysTestLooksForTheShellInEveryFile) {
  box_.fake("niri");
  struct Case {
    std::string main, fragment;
    bool bound;
  };
  const std::vector<Case> cases = {
      {kBind, "", true},
      {"binds {\n    // Mod+Tab { spawn \"nexil\" \"overview\" \"toggle\"; }\n}\n", "", false},
      {"binds {\n    Mod+A { spawn \"/usr/bin/nexil\" \"launcher\"; }\n}\n", "", true},
      {"binds {\n    Mod+A { spawn-sh \"nexil launcher\"; }\n}\n", "", true},
      {"binds {\n    Mod+A { spawn \"nexilctl\"; }\n    Mod+B { spawn \"foot\"; } // nexil\n}\n", "", false},
      {"binds {\n    Mod+A {\n        spawn \"nexil\";\n    }\n}\n", "", false},
      {"// nothing here\n", kBind, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main + c.fragment);
    config(c.main);
    fs::remove_all(niri_ / "config.d");
    if (!c.fragment.empty()) testkit::write_file(niri_ / "config.d/70-binds.kdl", c.fragment);
    V want = {"pass Niri config valid"};
    if (!c.bound) want.insert(want.end(), {"warn Niri has none of the shell's keys", "hint Add them with: nexil bind"});
    EXPECT_EQ(shown(check()), want);
  }
}

TEST(NiriErrors, ColourlessLinesThatSayWhatIsWrong) {
  const std::string output =
      "\x1b[1m\x1b[31mError:\x1b[0m \x1b[31m×\x1b[0m error loading config\n"
      "  \x1b[31m╰─▶\x1b[0m config.d/60-extra.kdl:3:5\n"
      "\n"
      "   \x1b[2m3\x1b[0m │ layout {\n"
      "  ERROR here\r\n"
      "  a parse ERROR\n"
      "  no more than four\n"
      "  error five\n";
  EXPECT_EQ(niriErrors(output), (V{"Error: × error loading config", "╰─▶ config.d/60-extra.kdl:3:5", "ERROR here",
                                   "a parse ERROR"}));
  EXPECT_EQ(niriErrors("all good\n"), V{});
}

}  // namespace
}  // namespace nexil::doctor
