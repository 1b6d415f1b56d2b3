/*
 * Exercises opening a payload directory against real files in a sandbox: a good load, every way a
 * policy file can spoil it, and the later check for changes. The fixture writes one small valid
 * payload, and each test then damages or replaces parts of it. Failures are compared by their full
 * text, so the wording of the errors is part of what is fixed here.
 */
#include "nexil/payload/tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

const char* kRules =
    R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".bak"],)"
    R"("excludedPaths":["docs"],"excludedDirectorySuffixes":{}})";

// Writes the smallest payload that loads. The lists carry a comment line and padded spaces on
// purpose: "  scripts  " has to come out as "scripts".
void writePayload(const fs::path& dir) {
  fs::create_directories(dir / "sdata");
  testkit::write_file(dir / "sdata" / "runtime-exclusions.json", kRules);
  testkit::write_file(dir / "sdata" / "runtime-root-files.txt", "# root files\nshell.qml\nsdata/x.json\n");
  testkit::write_file(dir / "sdata" / "runtime-payload-dirs.txt", "modules\n  scripts  \n");
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "checkout";
    writePayload(dir);
  }
  testkit::Sandbox box;
  fs::path dir;
};

TEST_F(TreeTest, OpensThroughLinksAndLoadsThePolicy) {
  fs::create_symlink(dir, box.root / "link");
  fs::path cwd = fs::current_path();
  // Open takes a relative path from the working directory, so the test moves there for one call.
  // It moves back before the first assertion, which could otherwise return and leave the process
  // in the sandbox.
  fs::current_path(box.root);
  auto t = Tree::Open("link");
  fs::current_path(cwd);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->name, fs::canonical(dir).string());
  EXPECT_EQ(t->files, (std::vector<std::string>{"shell.qml", "sdata/x.json"}));
  EXPECT_EQ(t->dirs, (std::vector<std::string>{"modules", "scripts"}));
  EXPECT_EQ(t->rules.Names, std::vector<std::string>{".git"});
  EXPECT_EQ(t->rules.Paths, std::vector<std::string>{"docs"});
  EXPECT_EQ(t->policy.at("runtime-exclusions.json"), kRules);
  EXPECT_EQ(t->policy.size(), 3u);
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(t->info.st_ino, st.st_ino);
  EXPECT_EQ(t->info.st_dev, st.st_dev);
  EXPECT_TRUE(t->unchanged()) << t->unchanged().error().text;
  EXPECT_TRUE(t->Close());
}

// Each case spoils a fresh payload in one way and expects the exact text and code. Cases that fail
// in parsing rather than in a system call keep the default code 0.
TEST_F(TreeTest, LoadFailures) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::string error;
    int code = 0;
  };
  const fs::path sdata = dir / "sdata";
  const Case cases[] = {
      {"no exclusions", [](const fs::path& s) { fs::remove(s / "runtime-exclusions.json"); },
       "runtime payload policy runtime-exclusions.json: open sdata/runtime-exclusions.json: no such file or directory",
       ENOENT},
      {"no root files", [](const fs::path& s) { fs::remove(s / "runtime-root-files.txt"); },
       "runtime payload policy runtime-root-files.txt: open sdata/runtime-root-files.txt: no such file or directory",
       ENOENT},
      {"dirs a directory",
       [](const fs::path& s) {
         // Opening a directory for reading succeeds and only the read fails, so the expected text
         // says "read" and not "open".
         fs::remove(s / "runtime-payload-dirs.txt");
         fs::create_directory(s / "runtime-payload-dirs.txt");
       },
       "runtime payload policy runtime-payload-dirs.txt: read sdata/runtime-payload-dirs.txt: is a directory", EISDIR},
      {"policy file a link",
       [](const fs::path& s) {
         fs::rename(s / "runtime-root-files.txt", s / "real.txt");
         fs::create_symlink("real.txt", s / "runtime-root-files.txt");
       },
       "runtime payload policy runtime-root-files.txt: open sdata/runtime-root-files.txt: too many levels of symbolic "
       "links",
       ELOOP},
      {"sdata a link out",
       [&](const fs::path& s) {
         fs::rename(s, box.root / "elsewhere");
         fs::create_symlink(box.root / "elsewhere", s);
       },
       "runtime payload policy runtime-exclusions.json: open sdata/runtime-exclusions.json: path escapes from its "
       "directory",
       EXDEV},
      {"bad JSON", [](const fs::path& s) { testkit::write_file(s / "runtime-exclusions.json", R"({"excludedNames":[]})"); },
       "runtime exclusion policy requires string arrays and directory rules"},
      {"empty root list", [](const fs::path& s) { testkit::write_file(s / "runtime-root-files.txt", "# none\n"); },
       "runtime payload list is empty"},
      {"bad dir entry", [](const fs::path& s) { testkit::write_file(s / "runtime-payload-dirs.txt", "modules\n../x\n"); },
       R"(invalid runtime path: "../x")"},
      // The root list is parsed first.
      {"both lists bad",
       [](const fs::path& s) {
         testkit::write_file(s / "runtime-root-files.txt", "/abs\n");
         testkit::write_file(s / "runtime-payload-dirs.txt", "");
       },
       R"(invalid runtime path: "/abs")"},
  };
  // Both forms of path resolution must give the same errors, so the whole table runs once under
  // each.
  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(dir);
      // The case that moves sdata out leaves this directory behind, and the second pass could not
      // rename onto it while it holds files.
      fs::remove_all(box.root / "elsewhere");
      writePayload(dir);
      c.spoil(sdata);
      auto t = Tree::Open(dir.string());
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text, c.error);
      EXPECT_EQ(t.error().code, c.code);
    }
  }
  resetResolution();
  // An intermediate link that stays inside is followed.
  fs::remove_all(dir);
  writePayload(dir);
  fs::rename(sdata, dir / "real-sdata");
  fs::create_symlink("real-sdata", sdata);
  EXPECT_TRUE(Tree::Open(dir.string()));
}

TEST_F(TreeTest, OpenFailsWithTheSystemError) {
  auto missing = Tree::Open((box.root / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing());
  testkit::write_file(box.root / "file", "x");
  // realpath accepts a regular file, so here the failure comes from opening it as a root.
  auto file = Tree::Open((box.root / "file").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST_F(TreeTest, UnchangedNamesWhatChanged) {
  for (std::string_view file : kPolicyFiles) {
    SCOPED_TRACE(file);
    auto t = Tree::Open(dir.string());
    ASSERT_TRUE(t) << t.error().text;
    fs::path p = dir / "sdata" / std::string(file);
    std::string before = testkit::read_file(p);
    // In the two text lists the added line is a comment, which parsing would ignore; the check
    // still fails because it compares bytes.
    testkit::write_file(p, before + "\n# edited\n");
    auto r = t->unchanged();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "runtime payload policy changed meanwhile: " + std::string(file));
    testkit::write_file(p, before);
    EXPECT_TRUE(t->unchanged());
    fs::remove(p);
    ASSERT_FALSE(t->unchanged());
    EXPECT_EQ(t->unchanged().error().text, "runtime payload policy changed meanwhile: " + std::string(file));
    testkit::write_file(p, before);
  }

  // Another directory at the same path, with the same policy.
  auto t = Tree::Open(dir.string());
  ASSERT_TRUE(t);
  // Renaming keeps the old directory alive, so the one written next cannot be given the same inode
  // number and the comparison has to notice it.
  fs::rename(dir, box.root / "old");
  writePayload(dir);
  auto r = t->unchanged();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "runtime directory changed meanwhile");
  fs::remove_all(dir);
  // A path that is gone gives the same message as one that leads elsewhere.
  EXPECT_EQ(t->unchanged().error().text, "runtime directory changed meanwhile");
  // The handle still reaches the directory it opened, wherever it went.
  EXPECT_EQ(*t->root.readFile("sdata/runtime-exclusions.json"), kRules);
}

}  // namespace
}  // namespace nexil::payload
