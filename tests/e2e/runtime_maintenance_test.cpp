// `nexil cli runtime-maintenance` on a checkout committed with real git and
// a runtime copied from it by `runtime-payload copy`: reconcile leaves a
// manifest that lists the payload and removes what the checkout no longer
// ships, and the modifications word then reports the user's edits there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Each test starts from a committed checkout and a fresh runtime copied from it, so a difference
// between the two is one the test made itself.
class RuntimeMaintenance : public testing::Test {
 protected:
  void SetUp() override {
    checkout = box.root / "checkout";
    runtime = box.root / "runtime";
    fs::create_directories(checkout / "sdata");
    testkit::write_file(checkout / "sdata" / "runtime-exclusions.json",
                        R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
                        R"("excludedPaths":[],"excludedDirectorySuffixes":{}})");
    // Together these two lists define the payload: one file at the root and two directories. A
    // file such as notes.txt in the runtime's root is therefore outside it.
    testkit::write_file(checkout / "sdata" / "runtime-root-files.txt", "shell.qml\n");
    testkit::write_file(checkout / "sdata" / "runtime-payload-dirs.txt", "modules\nassets\n");
    testkit::write_file(checkout / "shell.qml", "Item {}\n");
    testkit::write_file(checkout / "modules" / "bar.js", "var x;\n");
    testkit::write_file(checkout / "assets" / "a.png", "png");
    // A link is part of the payload too, and it shows up in the manifest as an entry with no
    // checksum after the colon.
    fs::create_symlink("../assets/a.png", checkout / "modules" / "icon");
    // The commit has to exist before reconcile runs, since the manifest's header is compared with
    // the short hash of HEAD.
    git({"init", "-q"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "payload"});
    Result copied = box.run("nexil", {"cli", "runtime-payload", "copy", "--root", checkout.string(),
                                      "--target=" + runtime.string()});
    // A fatal failure in SetUp keeps googletest from running the test body, so no test works on a
    // half-copied runtime.
    ASSERT_EQ(copied.status, 0) << copied.err;
  }

  // The identity is passed with -c so that commit works without any git configuration in the
  // sandbox. The status check is an EXPECT because googletest's ASSERT macros cannot be used in a
  // function that returns a value.
  Result git(const V& args) {
    V all = {"-C", checkout.string(), "-c", "user.name=t", "-c", "user.email=t@example.org"};
    all.insert(all.end(), args.begin(), args.end());
    Result r = box.run("/usr/bin/git", all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  Result maintenance(V args) {
    args.insert(args.begin(), {"cli", "runtime-maintenance"});
    return box.run("nexil", args);
  }


  testkit::Sandbox box;
  fs::path checkout, runtime;
};

TEST_F(RuntimeMaintenance, ProbesAndUsage) {
  Result probe = maintenance({"--probe"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "runtime-maintenance-v1\n");
  Result modifications = maintenance({"modifications", "--probe"});
  EXPECT_EQ(modifications.status, 0);
  EXPECT_EQ(modifications.out, "manifest-modifications-v1\n");
  Result bare = maintenance({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err,
            "runtime-maintenance: expected write SOURCE MANIFEST, reconcile SOURCE TARGET or orphans|clean SOURCE "
            "TARGET MANIFEST or modifications TARGET REPO\n");
}

TEST_F(RuntimeMaintenance, ReconcileThenReportTheUsersEdits) {
  // The two extra files differ in place: retired.qml lies in a payload directory but not in the
  // checkout, so reconcile removes and prints it, while notes.txt lies outside the payload and
  // must stay.
  testkit::write_file(runtime / "modules" / "retired.qml", "Item {}\n");
  testkit::write_file(runtime / "notes.txt", "mine\n");
  Result reconciled = maintenance({"reconcile", checkout.string(), runtime.string()});
  ASSERT_EQ(reconciled.status, 0) << reconciled.err;
  EXPECT_EQ(reconciled.out, "modules/retired.qml\n");
  EXPECT_FALSE(fs::exists(runtime / "modules" / "retired.qml"));
  EXPECT_TRUE(fs::exists(runtime / "notes.txt"));

  const V lines = testkit::split_lines(testkit::read_file(runtime / ".nexil-manifest"));
  // Three header lines and four payload entries make seven. The check is fatal because the lines
  // below index into the vector.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "# nexil-manifest v2");
  // The newline is added because git's output still ends with one, while split lines do not.
  EXPECT_EQ(lines[2] + "\n", "# commit: " + git({"rev-parse", "--short", "HEAD"}).out);
  // Entries come sorted by path. Only the script and the QML file carry a checksum; the image and
  // the link end at the colon.
  EXPECT_EQ(V(lines.begin() + 3, lines.end()),
            (V{"assets/a.png:", "modules/bar.js:" + testkit::sha256sum(checkout / "modules" / "bar.js"), "modules/icon:",
               "shell.qml:" + testkit::sha256sum(checkout / "shell.qml")}));

  Result clean = maintenance({"modifications", runtime.string(), checkout.string()});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "[]\n");

  // The image has no checksum in the manifest, so the manifest alone cannot reveal this edit, yet
  // it must be reported like that of shell.qml, which has one.
  testkit::write_file(runtime / "assets" / "a.png", "another image");
  testkit::write_file(runtime / "shell.qml", "Item { id: mine }\n");
  Result edited = maintenance({"modifications", runtime.string(), checkout.string()});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_EQ(edited.out, "[\"assets/a.png\",\"shell.qml\"]\n");
}

TEST_F(RuntimeMaintenance, FailuresSayWhatWentWrong) {
  struct Case {
    V args;
    int status;
    std::string err;
  };
  // The first three are well-formed commands refused for their paths, with status 1: a trailing
  // slash, a target inside the checkout, and a manifest path other than the one reconcile writes.
  // The last lacks REPO, which is a usage error with status 2.
  const Case cases[] = {
      {{"reconcile", checkout.string(), runtime.string() + "/"}, 1,
       "runtime-maintenance: invalid installed runtime path\n"},
      {{"reconcile", checkout.string(), (checkout / "modules").string()}, 1,
       "runtime-maintenance: installed runtime is not a separate directory\n"},
      {{"clean", checkout.string(), runtime.string(), runtime.string() + "/.vl-manifest"}, 1,
       "runtime-maintenance: orphan cleanup requires the installed manifest\n"},
      {{"modifications", runtime.string()}, 2, "runtime-maintenance modifications: expected TARGET REPO\n"},
  };
  for (const Case& c : cases) {
    Result r = maintenance(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // None of the refused runs may write a manifest. This also shows that the copy in SetUp does not
  // create one.
  EXPECT_FALSE(fs::exists(runtime / ".nexil-manifest"));
}

}  // namespace
