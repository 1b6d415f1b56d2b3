/*
 * Checks the record of the two gtk.css files against real files in a temporary world, comparing
 * the listing with what sha256sum itself prints. The cases cover a first record, a second one that
 * must do nothing, stamps gone stale through each kind of file, and the failures of record. Inode
 * numbers show whether a file was replaced, and a failing sha256sum shows whether the command was
 * run at all.
 */
#include "accel/theming/app_theming/gtk_outputs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "accel/theming/app_theming/gtk.h"
#include "accel/theming/app_theming/test_world.h"
#include "accel/vision/region/script.h"
#include "tests/testkit/script_fake.h"

namespace accel::gtk_target {
namespace {

namespace fs = std::filesystem;

struct Outputs : app_theming::ThemingWorld {
  fs::path css3 = box.config / "gtk-3.0/gtk.css";
  fs::path css4 = box.config / "gtk-4.0/gtk.css";
  fs::path rec = generated / "gtk.outputs";
  fs::path stamp = generated / "gtk-native.outputs";

  Outputs() {
    testkit::write_file(css3, "/* three */\n");
    testkit::write_file(css4, "/* four */\n");
  }
  // Runs the tool by its absolute path, so the fake in the box never answers here. The file order
  // must be that of record, as the listing is compared as text.
  std::string fresh() const {
    auto r = testkit::run_process("/usr/bin/sha256sum", {"sha256sum", css3.string(), css4.string()}, {}, {});
    EXPECT_EQ(r.status, 0);
    return r.out;
  }
  std::string sha1(const fs::path& p) const { return region::script::sha1_hex(testkit::read_file(p)); }
  void failing_sha256sum() { testkit::script_fake(box.bin / "sha256sum", "#!/bin/sh\nexit 1\n"); }
};

TEST(GtkOutputs, RecordThenCurrent) {
  Outputs o;
  EXPECT_FALSE(current(o.paths));
  ASSERT_TRUE(record(o.paths));
  EXPECT_EQ(testkit::read_file(o.rec), o.fresh());
  std::string stamp = testkit::read_file(o.stamp);
  // 14 bytes of heading and three lines of 41 make 137.
  EXPECT_EQ(stamp.size(), 137u);
  EXPECT_EQ(stamp, "gtk-native-v1\n" + o.sha1(o.css3) + "\n" + o.sha1(o.css4) + "\n" + o.sha1(o.rec) + "\n");
  EXPECT_TRUE(current(o.paths));

  // Current: no sha256sum runs, nothing is written.
  o.failing_sha256sum();
  // With the fake in place a second run of the command would make record fail, and a rewritten
  // stamp would be expected to show a new inode.
  struct stat before = testkit::lstat_of(o.stamp);
  ASSERT_TRUE(record(o.paths));
  EXPECT_EQ(testkit::lstat_of(o.stamp).st_ino, before.st_ino);
  // And the engine's check asks the stamp before it would run one.
  testkit::write_file(o.box.config / "gtk-3.0/settings.ini", "[Settings]\n");
  testkit::write_file(o.box.config / "gtk-4.0/settings.ini", "[Settings]\n");
  EXPECT_TRUE(app_theming::gtk_current(o.paths));
}

TEST(GtkOutputs, StaleStampsAreRenewed) {
  Outputs o;
  ASSERT_TRUE(record(o.paths));
  auto lines = testkit::split_lines(testkit::read_file(o.stamp));

  testkit::write_file(o.css4, "/* four! */\n");
  EXPECT_FALSE(current(o.paths));
  ASSERT_TRUE(record(o.paths));
  auto after = testkit::split_lines(testkit::read_file(o.stamp));
  EXPECT_EQ(after[1], lines[1]);
  EXPECT_NE(after[2], lines[2]);
  EXPECT_NE(after[3], lines[3]);
  EXPECT_EQ(testkit::read_file(o.rec), o.fresh());

  testkit::write_file(o.rec, "edited by hand\n");
  EXPECT_FALSE(current(o.paths));
  ASSERT_TRUE(record(o.paths));
  EXPECT_EQ(testkit::read_file(o.rec), o.fresh());
  EXPECT_TRUE(current(o.paths));

  // One extra line feed is enough, because the stamp is compared whole and not line by line.
  testkit::write_file(o.stamp, testkit::read_file(o.stamp) + "\n");
  EXPECT_FALSE(current(o.paths));
}

TEST(GtkOutputs, Failures) {
  {
    Outputs o;
    ASSERT_TRUE(record(o.paths));
    std::string rec = testkit::read_file(o.rec), stamp = testkit::read_file(o.stamp);
    // With one file gone sha256sum exits with an error, and record stops before it writes, so both
    // older files must keep their text.
    fs::remove(o.css4);
    EXPECT_EQ(native_stamp(o.paths).error().text, "missing GTK output");
    EXPECT_FALSE(current(o.paths));
    auto r = record(o.paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cannot record GTK outputs");
    EXPECT_EQ(testkit::read_file(o.rec), rec);
    EXPECT_EQ(testkit::read_file(o.stamp), stamp);
  }
  {
    Outputs o;
    o.failing_sha256sum();
    EXPECT_EQ(record(o.paths).error().text, "cannot record GTK outputs");
    EXPECT_FALSE(fs::exists(o.rec));
  }
  {
    Outputs o;
    ASSERT_TRUE(record(o.paths));
    // The narrowed search path leaves no sha256sum to be found. The check still succeeds as it
    // runs no command, while record needs one once a file has changed.
    o.env.set("PATH", o.box.bin.c_str());
    EXPECT_TRUE(current(o.paths));
    testkit::write_file(o.css3, "changed\n");
    auto r = record(o.paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
  }
}

}  // namespace
}  // namespace accel::gtk_target
