// ini-set through the built accelerator: what the shell sees (exit status,
// standard error, the file and its backup).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

TEST(IniSetE2E, CreatesTheFileAndItsDirectories) {
  testkit::Sandbox box;
  fs::path ini = box.config / "gtk-3.0" / "settings.ini";
  auto r = box.run("nexil-accel", {"ini-set", ini.string(), "Settings", "gtk-theme-name", "Adwaita"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(ini), "[Settings]\ngtk-theme-name=Adwaita\n");

  r = box.run("nexil-accel", {"ini-set", ini.string(), "Settings", "gtk-theme-name", "Breeze"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(ini), "[Settings]\ngtk-theme-name=Breeze\n");
}

TEST(IniSetE2E, UsageAndLineBreaksAreUsageErrors) {
  testkit::Sandbox box;
  fs::path ini = box.config / "s.ini";
  auto r = box.run("nexil-accel", {"ini-set", ini.string(), "S"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "usage: nexil-accel ini-set <file> <section> <key> <value> [--replace-invalid]\n");
  r = box.run("nexil-accel", {"ini-set", ini.string(), "S", "k", "v\n[Other]\nx=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ini-set: the value must not contain a line break\n");
  EXPECT_FALSE(fs::exists(ini));
}

TEST(IniSetE2E, ReplaceInvalidKeepsACopyAndTheMode) {
  testkit::Sandbox box;
  fs::path ini = box.config / "settings.ini";
  testkit::write_file(ini, "not an ini file\n", fs::perms(0600));
  std::string before = utc_stamp();
  auto r = box.run("nexil-accel", {"ini-set", "--replace-invalid", ini.string(), "Settings", "k", "v"});
  std::string after = utc_stamp();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(ini), "[Settings]\nk=v\n");
  struct stat st{};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  fs::path b1 = ini.string() + ".corrupt-" + before + ".bak";
  fs::path b2 = ini.string() + ".corrupt-" + after + ".bak";
  ASSERT_TRUE(fs::exists(b1) || fs::exists(b2)) << "backup named for the run's local time (TZ=UTC)";
  EXPECT_EQ(testkit::read_file(fs::exists(b1) ? b1 : b2), "not an ini file\n");
}

TEST(IniSetE2E, NonUtf8FileIsLeftAsItIs) {
  testkit::Sandbox box;
  fs::path ini = box.config / "latin1.ini";
  testkit::write_file(ini, "[S]\nname=caf\xe9\n");
  auto r = box.run("nexil-accel", {"ini-set", ini.string(), "S", "k", "v", "--replace-invalid"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ini-set: " + ini.string() + " is not UTF-8, left as it is\n");
  EXPECT_EQ(testkit::read_file(ini), "[S]\nname=caf\xe9\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(box.config), fs::directory_iterator()), 1);
}

}  // namespace
