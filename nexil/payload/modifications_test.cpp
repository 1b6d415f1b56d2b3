/*
 * Tests the comparison against outside references: Git's own hash-object for blob names, sha256sum
 * for manifest digests and a Go program for the JSON text. The Installed fixture commits a small
 * payload, lays an identical copy beside it and writes a manifest; each test then edits the copy
 * or the manifest and checks the returned list or error. Every fixture test runs once per Git
 * object format, so both hash lengths go through the same checks.
 */
#include "nexil/payload/modifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/writer.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// Debian's git, with no configuration of the machine or the user.
testkit::Result git(const testkit::Sandbox& box, const fs::path& dir, std::vector<std::string> args,
                    const std::string& input = {}) {
  // A commit needs an author, and the -c options supply one without a configuration file.
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.org",
                                   "-c", "init.defaultBranch=main"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", box.home.string()},
                                            {"GIT_CONFIG_NOSYSTEM", "1"}, {"LANG", "C.UTF-8"}};
  testkit::RunOptions opts;
  opts.stdin_text = input;
  testkit::Result r = testkit::run_process("/usr/bin/git", argv, env, opts);
  EXPECT_EQ(r.status, 0) << "git " << args.front() << ": " << r.err;
  return r;
}

// hash-object ends its output with a line feed, which would spoil the comparison with a bare
// digest.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The tool prints the digest before the file name, so the first 64 characters are the SHA-256 in
// hex. Using it keeps the manifest independent of the hash code under test.
std::string sha256sum(const fs::path& file) {
  testkit::Result r = testkit::run_process("/usr/bin/sha256sum", {"sha256sum", file.string()}, {}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

// What `git hash-object` names `content` as in `repo`'s object format.
std::string hashObject(const testkit::Sandbox& box, const fs::path& repo, const std::string& content) {
  return trimmed(git(box, repo, {"hash-object", "--stdin"}, content).out);
}

// Runs the two steps a caller of blobDigest takes: prime with the size, then feed the content. On
// failure it returns an empty string, which equals no object name.
std::string digestOf(std::string_view objectName, const std::string& content) {
  auto hash = blobDigest(objectName, content.size());
  EXPECT_TRUE(hash) << hash.error().text;
  if (!hash) return {};
  (*hash)->update(content);
  return (*hash)->hex();
}

TEST(BlobDigest, MatchesGitInBothObjectFormats) {
  testkit::Sandbox box;
  for (const char* format : {"sha1", "sha256"}) {
    const fs::path repo = box.root / format;
    fs::create_directories(repo);
    git(box, repo, {"init", "-q", std::string("--object-format=") + format});
    // The length 4 is needed because the literal holds a NUL, at which a plain conversion would
    // stop. The sizes 0, 1, 4 and 70000 also vary the number of digits in the blob header.
    for (const std::string& content : {std::string(), std::string("x"), std::string("a\0b\n", 4),
                                      std::string(70000, 'q')}) {
      // Git's answer serves twice: its length selects the hash, and its text is the expected
      // result.
      const std::string want = hashObject(box, repo, content);
      EXPECT_EQ(digestOf(want, content), want) << format << " content of " << content.size() << " bytes";
    }
  }
  for (std::string_view name : {std::string_view(), std::string_view("abc"), std::string_view(std::string(39, 'a')),
                                std::string_view(std::string(65, 'a'))}) {
    auto hash = blobDigest(name, 1);
    ASSERT_FALSE(hash) << name.size();
    EXPECT_EQ(hash.error().text, "unsupported Git object format");
  }
}

TEST(ParseTree, RecordsAndRefusals) {
  const std::string id(40, 'a');
  // The NULs are appended as characters because one inside a literal would cut it short. The input
  // covers a path with a tab and a space, an empty record between two NULs, and a submodule.
  const std::string out = std::string("100644 blob ") + id + "\tshell.qml" + '\0' + "120000 blob " + id +
                          "\tmodules/odd\tname x" + '\0' + '\0' + "160000 commit " + id + "\tmodules/sub" + '\0';
  auto blobs = parseTree(out);
  ASSERT_TRUE(blobs) << blobs.error().text;
  // Three records are given, but the submodule's is a commit and leaves no entry.
  ASSERT_EQ(blobs->size(), 2u);
  EXPECT_EQ(blobs->at("shell.qml").mode, "100644");
  EXPECT_EQ(blobs->at("modules/odd\tname x").mode, "120000");
  EXPECT_EQ(blobs->at("shell.qml").id, id);
  EXPECT_FALSE(blobs->contains("modules/sub"));

  // In order: no tab at all, two fields before the tab, four fields, and none.
  for (const std::string& bad : {"100644 blob " + id, "100644 " + id + "\tx", "100644 blob " + id + " extra\tx",
                                std::string("\tx")}) {
    auto refused = parseTree(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text, "invalid Git tree record");
  }
}

TEST(GitBlobs, NoMapWithoutRepositoryAndTheFailureOfHead) {
  testkit::Sandbox box;
  auto none = gitBlobs({}, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The sandbox root exists but has no .git, which gives no map rather than an error.
  auto plain = gitBlobs({}, box.root.string());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);

  const fs::path empty = box.root / "empty";
  fs::create_directories(empty);
  // A repository without a commit has a HEAD that names nothing, so ls-tree fails; only the exit
  // status reaches the message, since git's error output is discarded.
  git(box, empty, {"init", "-q"});
  auto unborn = gitBlobs({}, empty.string());
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error().text, "read repository HEAD: exit status 128");

  testkit::write_file(box.root / "file", "x");
  // Looking for .git below a regular file gives ENOTDIR, which must not be mistaken for the ENOENT
  // of a missing repository.
  auto notDir = gitBlobs({}, (box.root / "file").string());
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().code, ENOTDIR);
}

// A checkout committed in one object format and its installed copy with
// a manifest: code files with their SHA-256, the rest without.
class Installed : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    repo = box.root / "checkout";
    runtime = box.root / "runtime";
    // Both trees get the same bytes and link texts, so an untouched runtime matches HEAD in every
    // entry.
    for (const fs::path& dir : {repo, runtime}) {
      fs::create_directories(dir / "modules" / "icons");
      fs::create_directories(dir / "assets");
      testkit::write_file(dir / "shell.qml", "import QtQuick\nItem {}\n");
      testkit::write_file(dir / "modules" / "bar.js", "var x = 1;\n");
      // The explicit length keeps the two closing NULs: 8 bytes before them and 2 of their own
      // make 10.
      testkit::write_file(dir / "assets" / "logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
      testkit::write_file(dir / "assets" / "kept.svg", "<svg/>");
      testkit::write_file(dir / "modules" / "qmldir", "module bar\n");
      testkit::write_file(dir / "modules" / "data.json", "{}\n");
      testkit::write_file(dir / "modules" / "gone.txt", "x\n");
      // Seen from modules/icons this target is modules/assets/logo.png, which does not exist. The
      // link is still comparable, because only its text is hashed and never the file behind it.
      fs::create_symlink("../assets/logo.png", dir / "modules" / "icons" / "logo");
      fs::create_symlink("../assets/kept.svg", dir / "modules" / "kept");
    }
    git(box, repo, {"init", "-q", std::string("--object-format=") + GetParam()});
    git(box, repo, {"add", "-A"});
    git(box, repo, {"commit", "-q", "-m", "payload"});
    const fs::path shell = runtime / "shell.qml";
    manifest = "# nexil-manifest v2\n# generated: 2025-03-14T09:26:53+01:00\n# commit: abc1234\n";
    // Only modules/bar.js and shell.qml carry a digest; the other seven entries need the checkout.
    // The order of these lines is also the order of the expected results.
    for (const std::string& line : std::vector<std::string>{"assets/kept.svg:", "assets/logo.png:", "modules/bar.js:" + sha256sum(runtime / "modules" / "bar.js"),
          "modules/data.json:", "modules/gone.txt:", "modules/icons/logo:", "modules/kept:", "modules/qmldir:",
          "shell.qml:" + sha256sum(shell)}) {
      manifest += line + "\n";
    }
    testkit::write_file(runtime / ".nexil-manifest", manifest);
  }

  // A failed comparison returns a marker instead of an empty list, so it cannot satisfy a test
  // that expects no modifications.
  std::vector<std::string> modified(const std::string& repository) {
    auto found = installedModifications({}, runtime.string(), ".nexil-manifest", repository);
    EXPECT_TRUE(found) << found.error().text;
    return found ? *found : std::vector<std::string>{"<failed>"};
  }

  testkit::Sandbox box;
  // `repo` is the checkout whose HEAD is the reference, and `runtime` the installed copy that the
  // tests edit. `manifest` keeps the full text so that a test can alter it or put it back.
  fs::path repo, runtime;
  std::string manifest;
};

TEST_P(Installed, UntouchedRuntimeHasNoModifications) {
  EXPECT_EQ(modified(repo.string()), std::vector<std::string>{});
}

// Makes one change of each kind: new content, a link turned elsewhere, a file become a link, a
// file become a directory, a deletion, a link become a file, and an edited code file.
TEST_P(Installed, FindsWhatTheUserChanged) {
  testkit::write_file(runtime / "assets" / "logo.png", "a different image");
  fs::remove(runtime / "modules" / "icons" / "logo");
  fs::create_symlink("../assets/kept.svg", runtime / "modules" / "icons" / "logo");
  fs::remove(runtime / "modules" / "qmldir");
  fs::create_symlink("data.json", runtime / "modules" / "qmldir");
  fs::remove(runtime / "modules" / "data.json");
  // A directory in place of a file is skipped as not regular, so modules/data.json is missing from
  // the expected list, as is the deleted modules/gone.txt.
  fs::create_directory(runtime / "modules" / "data.json");
  fs::remove(runtime / "modules" / "gone.txt");
  fs::remove(runtime / "modules" / "kept");
  // The new file holds exactly the link's target text, so its blob id equals the one in HEAD. Only
  // the check of the mode against the file type finds this change.
  testkit::write_file(runtime / "modules" / "kept", "../assets/kept.svg");
  testkit::write_file(runtime / "modules" / "bar.js", "var x = 2;\n");

  // Follows the manifest: modules/kept comes before modules/qmldir although it was changed later.
  const std::vector<std::string> everything = {"assets/logo.png", "modules/bar.js", "modules/icons/logo",
                                               "modules/kept", "modules/qmldir"};
  EXPECT_EQ(modified(repo.string()), everything);
  // Without the checkout's HEAD only the code files can tell.
  EXPECT_EQ(modified(""), std::vector<std::string>{"modules/bar.js"});
  // Without .git the checkout counts as no repository, with the same result as an empty REPO.
  fs::rename(repo / ".git", box.root / "moved.git");
  EXPECT_EQ(modified(repo.string()), std::vector<std::string>{"modules/bar.js"});
}

TEST_P(Installed, UpperCaseDigestStillMatches) {
  std::string upper = manifest;
  const std::string digest = sha256sum(runtime / "shell.qml");
  std::string loud = digest;
  // The cast to unsigned char is required, as std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : loud) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(upper.find(digest), digest.size(), loud);
  testkit::write_file(runtime / ".nexil-manifest", upper);
  EXPECT_EQ(modified(repo.string()), std::vector<std::string>{});
}

TEST_P(Installed, CodeFilesAloneNeverRunGit) {
  // git is not on PATH: a manifest of code files must not need it, and
  // the first file without a digest must.
  testkit::ScopedEnv env;
  env.set("PATH", box.bin.c_str());
  testkit::write_file(runtime / ".nexil-manifest",
                      "modules/bar.js:" + sha256sum(runtime / "modules" / "bar.js") + "\n");
  EXPECT_EQ(modified(repo.string()), std::vector<std::string>{});
  // The full manifest begins with assets/kept.svg, which has no digest, so the search for git
  // happens at once and fails.
  testkit::write_file(runtime / ".nexil-manifest", manifest);
  auto found = installedModifications({}, runtime.string(), ".nexil-manifest", repo.string());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "read repository HEAD: exec: \"git\": executable file not found in $PATH");
}

TEST_P(Installed, RefusesBadManifestLines) {
  struct Case {
    std::string lines;
    std::string error;
  };
  const std::string digest(64, 'a');
  // A path listed twice, one that leaves the runtime, one with a backslash (doubled in the message
  // by the quoting), a digest of 63 characters, and one of 64 whose last is not a hex digit.
  const Case cases[] = {
      {"shell.qml:\nmodules/qmldir:\nshell.qml:\n", "invalid installed manifest entry: \"shell.qml\""},
      {"../outside:\n", "invalid installed manifest entry: \"../outside\""},
      {"modules\\x:\n", "invalid installed manifest entry: \"modules\\\\x\""},
      {"shell.qml:" + digest.substr(1) + "\n", "invalid installed checksum: shell.qml"},
      {"shell.qml:" + digest.substr(1) + "g\n", "invalid installed checksum: shell.qml"},
  };
  for (const Case& c : cases) {
    // The comment line and the blank one are skipped, so the error comes from the lines of the
    // case.
    testkit::write_file(runtime / ".nexil-manifest", "# nexil-manifest v2\n\n" + c.lines);
    auto found = installedModifications({}, runtime.string(), ".nexil-manifest", repo.string());
    ASSERT_FALSE(found) << c.lines;
    EXPECT_EQ(found.error().text, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, Installed, ::testing::Values("sha1", "sha256"));

TEST(ModificationCommand, WordsAndOutput) {
  testkit::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::string usage = "runtime-maintenance modifications: expected TARGET REPO\n";
  // Wrong word counts give status 2 and the usage line, failures of the comparison give 1. The
  // sandbox root has no manifest, which is a success with an empty array.
  const Case cases[] = {
      {{"--probe"}, 0, "manifest-modifications-v1\n", ""},
      {{}, 2, "", usage},
      {{"x"}, 2, "", usage},
      // Two words are always TARGET and REPO.
      {{"--probe", "x"}, 1, "", "runtime-maintenance modifications: open --probe: no such file or directory\n"},
      {{box.root.string(), "", "x"}, 2, "", usage},
      {{box.root.string(), ""}, 0, "[]\n", ""},
      {{(box.root / "missing").string(), ""}, 1, "",
       "runtime-maintenance modifications: open " + (box.root / "missing").string() +
           ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    // These writers are not standard output, so the check for a lost list stays out of play here.
    base::proc::StringWriter out, err;
    EXPECT_EQ(modificationCommand({}, c.args, out, err), c.status) << c.args.size();
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST(ModificationCommand, ListIsGoJson) {
  testkit::Sandbox box;
  const fs::path runtime = box.root / "runtime";
  // Names that put JSON escaping to the test: quotes, the characters special in HTML, control
  // bytes, bytes that are not UTF-8, the line separator U+2028, and an ordinary accented letter.
  const std::vector<std::string> names = {"a\"quote\".qml", "b<&>.js", "c\x01\x7f.qml", "d\xff\xfe.qml",
                                          "e\xe2\x80\xa8sep.qml", "f caf\xc3\xa9.sh"};
  std::string manifest, joined;
  for (const std::string& name : names) {
    testkit::write_file(runtime / name, "edited");
    // Each line carries a digest, so an empty REPO is enough to have the files reported.
    manifest += name + ":" + std::string(64, '0') + "\n";
    // NUL separates the names for the Go program, being the one byte besides the slash that a file
    // name cannot hold.
    joined += (joined.empty() ? "" : std::string(1, '\0')) + name;
  }
  testkit::write_file(runtime / ".nexil-manifest", manifest);
  base::proc::StringWriter out, err;
  ASSERT_EQ(modificationCommand({}, std::vector<std::string>{runtime.string(), ""}, out, err), 0) << err.text();
  // The whole output is compared, closing line feed included.
  EXPECT_EQ(out.text(), testkit::go_run("string_array.go", joined));
}

}  // namespace
}  // namespace nexil::payload
