#include "nexil/doctor/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "nexil/doctor/checks.h"
#include "nexil/session/desktop_entry.h"
#include "nexil/session/env.h"
#include "nexil/doctor/testing/lines.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

V shown(const step& s) { return shownLines(s.lines); }

constexpr const char* kLauncher = "#!/bin/sh\nexec nexil-real \"$@\"\n";
constexpr const char* kEntry = "[Desktop Entry]\nName=nexil\nExec=old\nIcon=nexil\n";
// An Exec line stands in a second group as well, so this template has two of them where the first
// has one.
constexpr const char* kSettings = "[Desktop Entry]\nName=nexil settings\nExec=old\n[Desktop Action x]\nExec=old\n";

// An installed payload, the user's bin directory on PATH, and the install
// record that says how the launcher is installed.
class Launcher : public testing::Test {
 public:
  void SetUp() override {
    payload_ = box_.root / "payload";
    bin_ = box_.home / ".local/bin";
    fs::create_directories(bin_);
    testkit::write_file(payload_ / "shell.qml", "");
    testkit::write_file(payload_ / "scripts/nexil", kLauncher, fs::perms(0755));
    testkit::write_file(payload_ / "assets/icons/nexil.svg", "<svg/>");
    testkit::write_file(payload_ / "assets/applications/nexil.desktop", kEntry);
    testkit::write_file(payload_ / "assets/applications/nexil-settings.desktop", kSettings);
    env_.Home = box_.home.string();
    env_.ConfigHome = box_.config.string();
    env_.DataHome = box_.data.string();
    env_.StateHome = box_.state.string();
    env_.BinHome = bin_.string();
    env_.RuntimeDir = payload_.string();
    env_.RepoRoot = payload_.string();
    env_.SetupDir = payload_.string();
    // Lookups go to vars_ at the time of the call, so a test can change a variable after SetUp. An
    // unknown name reads as empty, and the real process environment is not consulted.
    env_.Getenv = [this](std::string_view name) {
      auto it = vars_.find(std::string(name));
      return it == vars_.end() ? std::string() : it->second;
    };
    path({bin_});
  }

  // Writes the install record that the check takes its mode from. SetUp writes none, so a test
  // that depends on the mode calls this first.
  void mode(const std::string& m) {
    testkit::write_file(box_.config / "nexil/version.json", "{\"installMode\":\"" + m + "\"}");
  }
  // The system directories stay at the end so that scripts still find their tools. path({})
  // therefore leaves "/usr/bin:/bin", and the cases for nothing on PATH count on those two holding
  // no nexil.
  void path(const std::vector<fs::path>& dirs) {
    std::string p;
    for (const auto& d : dirs) p += d.string() + ":";
    p += "/usr/bin:/bin";
    scoped_.set("PATH", p.c_str());
  }
  // copy_file carries the permissions over, so the copy is executable like the payload's 0755
  // original.
  void copyLauncher() {
    fs::copy_file(payload_ / "scripts/nexil", bin_ / "nexil", fs::copy_options::overwrite_existing);
  }
  // Throws if something is already at that name, which is why the table below removes the old
  // launcher before each case.
  void linkLauncher() { fs::create_symlink(payload_ / "scripts/nexil", bin_ / "nexil"); }
  // The icon and entries as the integration installs them.
  void integrate(const std::string& dataHome, const std::string& binHome) {
    // The directories come from the caller and not from env_, so their exact spelling, a trailing
    // slash included, reaches the integration.
    auto env = session::NewEnv({"HOME=" + box_.home.string(), "XDG_DATA_HOME=" + dataHome, "XDG_BIN_HOME=" + binHome});
    auto done = session::SyncDesktopIntegration(env, payload_.string());
    // A failed assertion here returns from this helper alone; the test is marked as failed but
    // goes on.
    ASSERT_FALSE(done.error) << *done.error;
  }
  step check() {
    // A new checker and step for each call, so lines from an earlier run cannot leak into the next
    // comparison.
    checker c{.e = env_, .out = discardWriter()};
    step s;
    launcher(c, s);
    return s;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  Env env_;
  std::map<std::string, std::string> vars_;
  fs::path payload_;
  fs::path bin_;
};

TEST_F(Launcher, InstallModesAndPath) {
  const std::string installed = (bin_ / "nexil").string();
  const std::string differs = "fixable Launcher content differs from installed payload";
  const std::string current = "pass Launcher current";
  // `setup` changes a state that is otherwise complete except for the launcher itself, and `want`
  // is the full list of lines. "Launcher current" closes each list, after mends and failures
  // alike.
  struct Case {
    const char* what;
    const char* mode;
    std::function<void(Launcher&)> setup;
    V want;
  };
  const Case cases[] = {
      {"repo-link, linked", "repo-link", [](Launcher& t) { t.linkLauncher(); }, {current}},
      {"repo-copy, copied", "repo-copy", [](Launcher& t) { t.copyLauncher(); }, {current}},
      {"repo-link, a copy with the same content",
       "repo-link",
       [](Launcher& t) { t.copyLauncher(); },
       {differs, current}},
      {"repo-copy, a link to the payload", "repo-copy", [](Launcher& t) { t.linkLauncher(); }, {differs, current}},
      {"missing, nothing on PATH",
       "repo-copy",
       [](Launcher& t) { t.path({}); },
       {"fixable Launcher missing: " + installed, "fail Launcher not in PATH", "hint Expected launcher at " + installed,
        current}},
      {"missing, the payload's on PATH",
       "repo-copy",
       [](Launcher& t) { t.path({t.payload_ / "scripts"}); },
       {"fixable Launcher missing: " + installed, current}},
      {"differs and is what PATH finds",
       "repo-copy",
       [](Launcher& t) { testkit::write_file(t.bin_ / "nexil", "#!/bin/sh\necho old\n", fs::perms(0755)); },
       {differs, current}},
      {"an older launcher earlier on PATH",
       "repo-copy",
       [](Launcher& t) {
         // The installed copy is right and no mend is offered, so the old launcher found earlier
         // on PATH has to be reported as a failure.
         t.copyLauncher();
         testkit::write_file(t.box_.root / "early/nexil", "#!/bin/sh\necho old\n", fs::perms(0755));
         t.path({t.box_.root / "early", t.bin_});
       },
       {"fail PATH resolves an outdated launcher: " + (box_.root / "early/nexil").string(),
        "hint Expected launcher content from " + (payload_ / "scripts/nexil").string(), current}},
      {"not executable",
       "repo-copy",
       [](Launcher& t) {
         // The content matches but the file cannot be executed, and the check treats that as a
         // missing launcher, not as a differing one.
         t.copyLauncher();
         fs::permissions(t.bin_ / "nexil", fs::perms(0644));
         t.path({});
       },
       {"fixable Launcher missing: " + installed, "fail Launcher not in PATH", "hint Expected launcher at " + installed,
        current}},
  };
  // Undoes what the last case did before the next one starts. Fresh desktop files keep the
  // integration line out of the results, and `setup` runs last so that its PATH and launcher
  // stand.
  for (const auto& c : cases) {
    fs::remove(bin_ / "nexil");
    fs::remove_all(box_.root / "early");
    path({bin_});
    mode(c.mode);
    integrate(box_.data.string(), bin_.string());
    c.setup(*this);
    step s = check();
    EXPECT_EQ(shown(s), c.want) << c.what;
    for (const Line& l : s.lines) {
      // A fixable line must carry the action that repairs it, not just the text.
      if (l.Level == "fixable") {
        EXPECT_TRUE(l.mend) << c.what << ": the launcher is repaired natively";
      }
    }
  }
}

TEST_F(Launcher, PackageManagedAndMissingPayload) {
  mode("package-managed");
  // The content differs from the payload's launcher on purpose: under a package manager it is
  // enough that PATH finds one.
  testkit::write_file(box_.root / "pkg/nexil", "#!/bin/sh\n", fs::perms(0755));
  path({box_.root / "pkg"});
  EXPECT_EQ(shown(check()), V{"pass Launcher available"});
  path({});
  EXPECT_EQ(shown(check()), (V{"fail nexil launcher not found in PATH",
                               "hint Run the package install flow again, or install the launcher manually"}));

  mode("repo-copy");
  // Clearing this one directory leaves the check without a payload, although RepoRoot and SetupDir
  // still name it.
  env_.RuntimeDir.clear();
  EXPECT_EQ(shown(check()),
            V{"fail Installed payload is missing; repair the installation before refreshing its launcher"});

  // A payload without a launcher of its own.
  env_.RuntimeDir = payload_.string();
  // PATH still holds just the system directories, so the first result is a failure; with the
  // package's directory back on it, any launcher found there passes.
  fs::remove(payload_ / "scripts/nexil");
  EXPECT_EQ(shown(check()), V{"fail Launcher missing"});
  path({box_.root / "pkg"});
  EXPECT_EQ(shown(check()), V{"pass Launcher available"});
}

TEST_F(Launcher, DesktopEntriesAsTheIntegrationWritesThem) {
  mode("repo-copy");
  copyLauncher();
  // Directories spelt with trailing slashes: the entries name the cleaned
  // launcher path, and so must the comparison.
  env_.DataHome = box_.data.string() + "/";
  env_.BinHome = bin_.string() + "/";
  integrate(env_.DataHome, env_.BinHome);
  EXPECT_FALSE(desktopIntegrationStale(checker{.e = env_, .out = discardWriter()}));
  EXPECT_EQ(shown(check()), V{"pass Launcher current"});

  const fs::path entry = box_.data / "applications/nexil-settings.desktop";
  // Kept from a fresh integration, so the edited case differs from it by one added line.
  const std::string good = testkit::read_file(entry);
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"an entry edited", [&] { testkit::write_file(entry, good + "# mine\n"); }},
      {"an entry gone", [&] { fs::remove(entry); }},
      {"the icon differs",
       [&] { testkit::write_file(box_.data / "icons/hicolor/scalable/apps/nexil.svg", "<svg x/>"); }},
      {"the icon gone", [&] { fs::remove(box_.data / "icons/hicolor/scalable/apps/nexil.svg"); }},
  };
  for (const auto& c : cases) {
    // Repairs what the last case spoilt, so that exactly one thing is wrong each time and the
    // single fixable line belongs to it.
    integrate(env_.DataHome, env_.BinHome);
    c.spoil();
    step s = check();
    EXPECT_EQ(shown(s), (V{"fixable Desktop integration out of date", "pass Launcher current"})) << c.what;
    EXPECT_EQ(s.lines[0].Fix, "Refreshed desktop integration");
  }

  // What the payload lacks is not compared: no template, no icon source.
  integrate(env_.DataHome, env_.BinHome);
  // The entry is given foreign text and the installed icon is removed, both of which were stale
  // above. With the template and both possible source icons gone, neither is looked at.
  fs::remove(payload_ / "assets/applications/nexil-settings.desktop");
  testkit::write_file(entry, "anything");
  fs::remove_all(payload_ / "assets/icons");
  fs::remove(box_.data / "icons/hicolor/scalable/apps/nexil.svg");
  EXPECT_EQ(shown(check()), V{"pass Launcher current"});
}

TEST_F(Launcher, DesktopIconFallsBackToTheSymbolicOne) {
  mode("repo-copy");
  copyLauncher();
  fs::remove(payload_ / "assets/icons/nexil.svg");
  testkit::write_file(payload_ / "assets/icons/desktop-symbolic.svg", "<svg symbolic/>");
  // The integration must choose the same fallback icon as desktopIntegrationStale. If one of them
  // changed its choice alone, a fresh install would be reported as out of date.
  integrate(box_.data.string(), bin_.string());
  EXPECT_EQ(testkit::read_file(box_.data / "icons/hicolor/scalable/apps/nexil.svg"), "<svg symbolic/>");
  EXPECT_EQ(shown(check()), V{"pass Launcher current"});
}

// The managed command-line program, which prints its version as told.
class BinaryBehind : public Launcher {
 public:
  void SetUp() override {
    // Runs first because it sets payload_ and the directories in env_ that the rest builds on.
    Launcher::SetUp();
    managed_ = (box_.data / "nexil/cli/nexil").string();
    // Older than the pin of 0.2.22, so a test starts from a program that is behind. The text after
    // the version is there to be ignored.
    answer("echo nexil-cli 0.2.0 '(abc1234)'");
    testkit::write_file(payload_ / "sdata/prebuilt.json", R"({"cli":{"version":"0.2.22"},"runtime":{}})");
  }
  void answer(const std::string& body) { testkit::write_file(managed_, "#!/bin/sh\n" + body + "\n", fs::perms(0755)); }
  // The default build equals the pin, yet the first expectation below is true: the version printed
  // by the file decides, not the one passed in.
  bool behind(const std::string& exe, std::string_view build = "0.2.22") {
    return detail::binaryBehind(checker{.e = env_, .out = discardWriter()}, exe, build);
  }
  std::string managed_;
};

TEST_F(BinaryBehind, OnlyTheManagedCopyOlderThanThePin) {
  EXPECT_TRUE(behind(managed_));
  // The path as the kernel names it once the running file has been replaced; the suffix must not
  // hide that it is the managed copy.
  EXPECT_TRUE(behind(managed_ + " (deleted)"));
  EXPECT_FALSE(behind((box_.root / "elsewhere/nexil").string()));
  EXPECT_FALSE(behind(""));
  EXPECT_FALSE(behind(managed_, "dev"));
  vars_["NEXIL_FETCH_CLI"] = "0";
  EXPECT_FALSE(behind(managed_));
  // Just "0" switches the check off; another value leaves it on.
  vars_["NEXIL_FETCH_CLI"] = "1";
  EXPECT_TRUE(behind(managed_));

  // The data directory with a trailing slash names the same program.
  env_.DataHome = box_.data.string() + "/";
  EXPECT_TRUE(behind(managed_));
  env_.DataHome = box_.data.string();

  // The pin is 0.2.22, so 0.2.21 is behind while 0.2.22 and 0.3.0-rc1 are not. A missing version,
  // another program's name or a non-zero exit counts as behind even next to a high number. The
  // last row sleeps past the five-second limit, so it adds that long to the test.
  const std::pair<const char*, bool> answers[] = {
      {"echo nexil-cli 0.2.22", false},
      {"echo nexil-cli 0.3.0-rc1", false},
      {"echo nexil-cli 0.2.21", true},
      {"echo nexil-cli", true},
      {"echo other 0.9.0", true},
      {"echo nexil-cli 0.9.0; exit 3", true},
      {"sleep 30", true},
  };
  for (const auto& [body, want] : answers) {
    answer(body);
    EXPECT_EQ(behind(managed_), want) << body;
  }
}

TEST_F(BinaryBehind, NothingToCompareWithIsNotBehind) {
  // Old enough to be behind the pins used here, so a false result has to come from the manifest or
  // the payload and not from comparing versions.
  answer("echo nexil-cli 0.0.1");
  // The first row is the control with a readable pin. The others fail one step later each time:
  // text that is no JSON, an array, a string in place of the "cli" object, and a number for the
  // version.
  const std::pair<const char*, bool> manifests[] = {
      {"{\"cli\":{\"version\":\"0.2.22\"}}", true},
      {"not json", false},
      {"[1]", false},
      {"{\"cli\":\"0.2.22\"}", false},
      {"{\"cli\":{\"version\":22}}", false},
  };
  for (const auto& [text, want] : manifests) {
    testkit::write_file(payload_ / "sdata/prebuilt.json", text);
    EXPECT_EQ(behind(managed_), want) << text;
  }
  fs::remove(payload_ / "sdata/prebuilt.json");
  EXPECT_FALSE(behind(managed_));
  // A good manifest with a high pin is put back first, so that the missing payload is the one
  // thing left to make the answer false.
  testkit::write_file(payload_ / "sdata/prebuilt.json", "{\"cli\":{\"version\":\"9.0.0\"}}");
  env_.RuntimeDir.clear();
  mode("repo-copy");
  EXPECT_FALSE(behind(managed_)) << "no payload";
}

}  // namespace
}  // namespace nexil::doctor
