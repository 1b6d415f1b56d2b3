// spicetify-block through the built accelerator: the file as the theme
// keeps it, and what each refusal leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBegin = "/* === nexil CSS variable bridge - auto-generated, do not edit === */";
constexpr const char* kEnd = "/* === end nexil CSS variable bridge === */";
constexpr unsigned kNobody = 65534;

std::string bridge(const std::string& body) { return std::string(kBegin) + "\n" + body + "\n" + kEnd; }

TEST(SpicetifyBlock, ACrlfFileComesBackWithTheBlockAndLfEnds) {
  testkit::Sandbox box;
  fs::path css = box.root / "user.css";
  testkit::write_file(css, "a {}\r\n" + bridge("old") + "\r\n\r\n\r\nb {}\rc {}\r\n", fs::perms(0600));
  auto r = box.run("nexil-accel", {"spicetify-block", css.string(), "bridge", bridge(":root { --x: 1; }")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(testkit::read_file(css), "a {}\n\nb {}\nc {}\n\n" + bridge(":root { --x: 1; }") + "\n");
  EXPECT_EQ(testkit::lstat_of(css).st_mode & 07777, 0600u);

  // Written also when nothing changes; a link stays and its file is replaced.
  fs::rename(css, box.root / "real.css");
  fs::create_symlink("real.css", css);
  ino_t before = testkit::lstat_of(box.root / "real.css").st_ino;
  r = box.run("nexil-accel", {"spicetify-block", css.string(), "bridge", bridge(":root { --x: 1; }")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(css));
  EXPECT_NE(testkit::lstat_of(box.root / "real.css").st_ino, before);
  EXPECT_EQ(testkit::read_file(box.root / "real.css"), "a {}\n\nb {}\nc {}\n\n" + bridge(":root { --x: 1; }") + "\n");
}

TEST(SpicetifyBlock, RefusalsLeaveTheFileAsItWas) {
  testkit::Sandbox box;
  fs::path css = box.root / "user.css";
  fs::path latin1 = box.root / "latin1.css";
  testkit::write_file(css, "a {}\r\n");
  testkit::write_file(latin1, "caf\xe9 {}\n");
  const std::string usage = "usage: nexil-accel spicetify-block <css-file> <bridge|playback|colors|tui> <block>\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{css.string(), "bridge"}, 2, usage},
      {{css.string(), "bridge", "x", "y"}, 2, usage},
      {{css.string(), "Bridge", "x"}, 2, "spicetify-block: unknown block kind Bridge\n"},
      {{(box.root / "missing.css").string(), "nope", "x"}, 1,
       "spicetify-block: " + (box.root / "missing.css").string() + ": No such file or directory (os error 2)\n"},
      {{box.root.string(), "tui", "x"}, 1, "spicetify-block: " + box.root.string() + ": Is a directory (os error 21)\n"},
      {{latin1.string(), "tui", "x"}, 1, "spicetify-block: " + latin1.string() + " is not UTF-8\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"spicetify-block"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(testkit::read_file(css), "a {}\r\n");
  EXPECT_EQ(testkit::read_file(latin1), "caf\xe9 {}\n");
  EXPECT_FALSE(fs::exists(box.root / "missing.css"));
}

TEST(SpicetifyBlock, AFolderThatRefusesTheNewFileKeepsTheOld) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  testkit::Sandbox box;
  fs::permissions(box.root, fs::perms(0755));
  fs::path dir = box.root / "Themes";
  fs::path css = dir / "user.css";
  testkit::write_file(css, "a {}\n", fs::perms(0666));
  fs::permissions(dir, fs::perms(0555));
  testkit::RunOptions as_nobody;
  if (::geteuid() == 0) as_nobody.user = kNobody;
  auto r = box.run("nexil-accel", {"spicetify-block", css.string(), "tui", "x"}, as_nobody);
  fs::permissions(dir, fs::perms(0755));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("spicetify-block: " + css.string() + ": Permission denied")) << r.err;
  EXPECT_EQ(testkit::read_file(css), "a {}\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
