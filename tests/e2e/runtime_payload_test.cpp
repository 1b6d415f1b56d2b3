// `nexil cli runtime-payload` as the setup script runs it: a fixture
// checkout copied into a runtime directory by real rsync, an edit of the
// source during the copy, and the quoted messages against Go's %q.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using testkit::Result;

// Holds a small checkout and the path of a runtime to copy it to. The checkout is plain files
// without a git repository, and each test sets up the target it needs.
class RuntimePayloadCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected output contains this path, so it is resolved first; a symlink in the sandbox's
    // path could otherwise make the texts differ.
    src = fs::canonical(box.root) / "checkout";
    fs::create_directories(src / "sdata");
    // The cached x.pyc below is covered twice, by its directory's name and by its suffix.
    testkit::write_file(src / "sdata/runtime-exclusions.json",
                        R"({"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[],)"
                        R"("excludedNameSuffixes":[".pyc"],"excludedPaths":["docs"],"excludedDirectorySuffixes":{}})");
    testkit::write_file(src / "sdata/runtime-root-files.txt", "shell.qml\nVERSION\n");
    testkit::write_file(src / "sdata/runtime-payload-dirs.txt", "modules\nscripts\n");
    testkit::write_file(src / "shell.qml", "// shell\n");
    testkit::write_file(src / "VERSION", "2.0\n");
    testkit::write_file(src / "modules/bar/Bar.qml", "// bar\n");
    testkit::write_file(src / "modules/__pycache__/x.pyc", "x");
    testkit::write_file(src / "scripts/run.sh", "#!/bin/sh\n", fs::perms(0755));
    // Only the path is set here. A test that wants an older installation writes it there first;
    // otherwise the copy has to create the directory.
    target = fs::canonical(box.root) / "runtime";
  }

  Result cli(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"cli", "runtime-payload"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }

  testkit::Sandbox box;
  fs::path src, target;
};

TEST_F(RuntimePayloadCli, ProbeAnswersTheSecondVersion) {
  Result r = cli({"--probe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "runtime-payload-v2\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(RuntimePayloadCli, CopiesWithDeletionAndReportsWhatRsyncDid) {
  // The target is made to look like an older installation: its own .git, a file the checkout
  // lacks, and two links the checkout does not know either. With --delete the first two must go
  // and the links must stay.
  testkit::write_file(target / ".git/HEAD", "ref: refs/heads/main\n");
  testkit::write_file(target / "modules/stale.qml", "// no longer shipped\n");
  fs::create_directories(box.data / "nexil/plugins/clock");
  fs::create_symlink(box.data / "nexil/plugins/clock", target / "modules/clock");
  fs::create_directories(target / "scripts");
  fs::create_symlink("/nix/store/abc-fonts", target / "scripts/fonts");

  Result r = cli({"copy", "--root", src.string(), "--target=" + target.string(), "--delete", "--out-format=%o %n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  fs::path backups = box.state / "quickshell/backups";
  // The archive's name is not known beforehand, so the entry is looked up; this run retires one
  // .git in a new sandbox.
  fs::path archive = fs::directory_iterator(backups)->path();
  V lines = testkit::split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Moved the installed copy's old .git to " + archive.string() + "; updates now come from " +
                          src.string());
  V reported(lines.begin() + 1, lines.end());
  // Whether the runtime directory's own time needs setting depends on the
  // second the retirement of .git changed it in.
  std::erase(reported, "send ./");
  // Sorting leaves rsync's order out of the comparison. It goes by bytes, which is why VERSION
  // comes before the lower-case names.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (V{"del. modules/stale.qml", "send VERSION", "send modules/bar/",
                         "send modules/bar/Bar.qml", "send scripts/run.sh", "send shell.qml"}));
  EXPECT_EQ(testkit::read_file(target / "modules/bar/Bar.qml"), "// bar\n");
  EXPECT_TRUE(fs::is_symlink(target / "modules/clock"));
  // is_symlink looks at the link itself, so the check holds although the font directory need not
  // exist.
  EXPECT_TRUE(fs::is_symlink(target / "scripts/fonts"));
  EXPECT_FALSE(fs::exists(target / "modules/__pycache__"));
  EXPECT_EQ(testkit::read_file(archive / "HEAD"), "ref: refs/heads/main\n");

  // Unchanged: rsync has nothing to send, and nothing is retired again.
  r = cli({"copy", "--root", src.string(), "--target=" + target.string(), "--delete", "--out-format=%o %n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Empty output also rules out a second message about a moved .git.
  EXPECT_EQ(r.out, "");
}

TEST_F(RuntimePayloadCli, ASourceEditedDuringTheCopy) {
  testkit::write_file(box.bin / "rsync",
                      "#!/bin/sh\nprintf '// edited\\n' >> '" + (src / "modules/bar/Bar.qml").string() +
                          "'\nexec /usr/bin/rsync \"$@\"\n",
                      fs::perms(0755));
  Result r = cli({"copy", "--root=" + src.string(), "--target=" + target.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "runtime payload: runtime payload changed meanwhile; retry with an unchanged source\n");
  // The failure is reported after the transfer, and what was copied stays in the target.
  EXPECT_TRUE(fs::exists(target / "modules/bar/Bar.qml"));
}

TEST_F(RuntimePayloadCli, RefusesATargetThatHoldsThePayload) {
  // Each target overlaps the checkout: the checkout itself, a directory inside it, its parent, and
  // the root that contains everything.
  for (const fs::path& t : {src, src / "modules", fs::canonical(box.root), fs::path("/")}) {
    Result r = cli({"copy", "--root=" + src.string(), "--target", t.string()});
    EXPECT_EQ(r.status, 1) << t;
    EXPECT_EQ(r.err, "runtime payload: destination must be a separate installed directory\n") << t;
  }
}

TEST_F(RuntimePayloadCli, QuotesAsGoDoes) {
  // Each text must be refused by both commands and forces a different kind of quoting, including
  // an invalid UTF-8 byte. A C++ hex escape takes in every hex digit that follows, so a letter
  // from a to f right after \xff would become part of the escape; the colon ends it.
  const V texts = {"/abs", "a\tb", "caf\xc3\xa9/..", "bad\xff:byte", "quote\"and\\slash", "\x7f\x01\r"};
  std::string input;
  // Texts are ended by a zero byte because they contain tabs and a carriage return themselves.
  for (const auto& t : texts) input += t + std::string(1, '\0');
  std::string want = testkit::go_run("runtime_payload_quote.go", input);
  // Errors are gathered per text, first from filters and then from filter-installed, so the Go
  // program must print its lines in the same order.
  std::string got;
  for (const auto& t : texts) {
    Result r = cli({"filters", "--root=" + src.string(), "--subdir=" + t});
    EXPECT_EQ(r.status, 1);
    got += r.err;
    testkit::RunOptions opts;
    // A record is a type, a tab and the path up to the newline. The text with a tab gives a record
    // with two tabs, and the expected message still quotes the whole path. A newline inside a text
    // would split the record.
    opts.stdin_text = "f\t" + t + "\n";
    r = cli({"filter-installed", "--root=" + src.string()}, opts);
    EXPECT_EQ(r.status, 1);
    got += r.err;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
