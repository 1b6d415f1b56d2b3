// The doctor's conflicting-services and other-shells steps against rival
// programs that really run: two notification daemons, one of them the
// owner of the notification name, and the runtime loading another shell;
// fix mode retires them (their unit disabled in the stand-in manager,
// their niri start line turned off beside a copy, the processes stopped).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/python.h"
#include "tests/testkit/rivals.h"
#include "tests/e2e/doctor_steps.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using testkit::Rivals;
using V = std::vector<std::string>;

class DoctorConflicts : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
  }

  std::string report(const V& args) { return doctorsteps::report(box_, args, status_); }

  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
  int status_ = -1;
};

TEST_F(DoctorConflicts, RivalsAreFoundAndRetired) {
  // mako enabled in the user manager and started by niri as well.
  const fs::path unit = mgr_.unitDir() / "mako.service";
  testkit::write_file(unit, "[Service]\nExecStart=/usr/bin/mako\n\n[Install]\nWantedBy=default.target\n");
  fs::create_directories(mgr_.unitDir() / "default.target.wants");
  fs::create_symlink(unit, mgr_.unitDir() / "default.target.wants/mako.service");
  ASSERT_EQ(mgr_.reload().status, 0);
  const fs::path niri = box_.config / "niri/config.kdl";
  const std::string niriText = "spawn-at-startup \"mako\"\nspawn-at-startup \"nexil\" \"start\"\n";
  testkit::write_file(niri, niriText);
  testkit::write_file(box_.config / "nexil/config.json", R"({"enabledPanels": ["vlDock"]})");

  Rivals rivals(box_);
  rivals.install("mako");
  rivals.install("qs");
  rivals.install("waybar");
  const fs::path dms = box_.config / "quickshell/dms";
  const pid_t mako1 = rivals.start({"mako"});
  const pid_t mako2 = rivals.start({"mako", "--config", "/dev/null"});
  const pid_t other = rivals.start({"qs", "-c", dms.string()});
  const pid_t ours = rivals.start({"qs", "-c", "nexil"});
  // No bar of the shell's own: waybar is left alone.
  const pid_t bar = rivals.start({"waybar"});
  rivals.settle();
  // The second daemon owns the notification name.
  auto busctl = box_.fake("busctl");
  busctl.answer({.out = "u " + std::to_string(mako2) + "\n"});

  const std::string found =
      "20 fixable\n"
      "  fixable Another program takes the notifications: mako\n"
      "21 fixable\n"
      "  fixable Another shell runs beside nexil and takes its bar, notifications or keys: qs " +
      dms.string() + "\n";
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=20,21"}), found);
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(rivals.ended(mako1));
  EXPECT_EQ(testkit::read_file(niri), niriText);

  EXPECT_EQ(report({"doctor", "-y", "--json", "--only=20,21"}),
            "20 fixed\n"
            "  fixed Stopped mako and its start at login (nexil has built-in notifications)\n"
            "21 fixed\n"
            "  fixed Stopped qs " + dms.string() + " and its start at login\n");
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(rivals.ended(mako1));
  EXPECT_TRUE(rivals.ended(mako2));
  EXPECT_TRUE(rivals.ended(other));
  EXPECT_FALSE(rivals.ended(ours));
  EXPECT_FALSE(rivals.ended(bar));

  // The unit disabled and stopped; qs has no unit to disable.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mgr_.unitDir() / "default.target.wants/mako.service")));
  V disabled;
  for (const testkit::Call& call : mgr_.calls()) {
    std::string line;
    for (size_t i = 1; i < call.argv.size(); ++i) line += (i > 1 ? " " : "") + call.argv[i];
    if (line.find(" cat ") != std::string::npos || line.find(" disable ") != std::string::npos)
      disabled.push_back(line);
  }
  EXPECT_EQ(disabled, (V{"--user cat mako.service", "--user disable --now mako.service", "--user cat qs.service"}));

  // niri starts it no more; the file as it was is kept beside.
  EXPECT_EQ(testkit::read_file(niri), "/-spawn-at-startup \"mako\"\nspawn-at-startup \"nexil\" \"start\"\n");
  V copies;
  for (const auto& entry : fs::directory_iterator(niri.parent_path()))
    if (entry.path().filename().string().starts_with("config.kdl.bak-")) copies.push_back(testkit::read_file(entry));
  EXPECT_EQ(copies, V{niriText});

  busctl.answer({.exit_code = 1});
  EXPECT_EQ(report({"doctor", "--check", "--json", "--only=20,21"}),
            "20 pass\n"
            "  pass No conflicting notification daemons\n"
            "21 pass\n"
            "  pass No other shells running\n");
  EXPECT_EQ(status_, 0);
}

}  // namespace
