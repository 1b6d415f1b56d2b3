// `nexil cli install-conflicts` as the setup script runs it: the probe, the
// report on a machine with pacman and a running bar, and switching that
// bar's service off while a unit outside the table stays untouched.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

TEST(InstallConflictsCli, ReportAndDisable) {
  testkit::Sandbox box;
  fakesystemctl::Manager manager(box);
  auto pacman = box.fake("pacman");
  // Every pacman query fails unless a numbered answer overrides it. The one success is tied to
  // call 12, so adding, dropping or reordering package queries in the program can move it to
  // another package and change the report expected below.
  pacman.answer({.exit_code = 1, .err = "error: package was not found\n"});
  pacman.answer_call(12, {.out = "Name            : waybar\nVersion         : 0.12.0-1\n"});
  const fs::path unit = manager.unitDir() / "waybar.service";
  testkit::write_file(unit, "[Service]\nExecStart=/bin/sleep 30\n[Install]\nWantedBy=graphical-session.target\n");
  // The unit must be running as well as enabled, or the final inactive check would prove nothing.
  ASSERT_EQ(box.run((box.bin / "systemctl").string(), {"--user", "enable", "--now", "waybar.service"}).status, 0);

  testkit::Result r = box.run("nexil", {"cli", "install-conflicts", "--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "install-conflicts-v1\n");

  r = box.run("nexil", {"cli", "install-conflicts"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "manager\tpacman\nconflict\twaybar (Status Bar)\nservice\twaybar.service\n");
  EXPECT_EQ(r.err, "");

  // In turn: a unit outside the table, a missing unit name and an unknown verb. Each must exit
  // with 2 and print nothing on either stream.
  for (const V& refused : {V{"disable", "ssh.service"}, V{"disable"}, V{"status"}}) {
    SCOPED_TRACE(testing::PrintToString(refused));
    V args = {"cli", "install-conflicts"};
    args.insert(args.end(), refused.begin(), refused.end());
    r = box.run("nexil", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
  }

  // Setup and the earlier runs may already have logged verbs, so only growth past this count shows
  // that the disable run reached systemctl. It also guarantees that back() has an element to read.
  const auto asked = manager.verbs().size();
  r = box.run("nexil", {"cli", "install-conflicts", "disable", "waybar.service"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  auto verbs = manager.verbs();
  ASSERT_GT(verbs.size(), asked);
  EXPECT_EQ(verbs.back(), "disable");
  EXPECT_EQ(manager.property("waybar.service", "ActiveState"), "inactive");
}

}  // namespace
