/*
 * Checks the version record helpers against a Go program's answers, against irregular file system
 * entries, and by writing real records beside a temporary git checkout. The Install fixture
 * carries the shared state of the write, link and field tests: it fixes clock, zone and git
 * configuration first, then builds the checkout, and each env() call turns its current values into
 * a new Env. A write test publishes a record, changes the clock or the files, publishes again, and
 * judges the outcome by content, inode, mode and the names left in the directory. Error texts are
 * compared whole, so rewording one in the helpers fails tests here.
 */
#include "nexil/doctor/version_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/gitrepos.h"
#include "tests/testkit/hex_lines.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

using testkit::hex;
using testkit::unhex;

// 2026-01-01T00:00:00Z and an hour, a minute and a second later.
constexpr const char* kFirstClock = "1767225600";
constexpr const char* kFirstTime = "2026-01-01T00:00:00Z";
// 1767229261 - 1767225600 = 3661 seconds, so hour, minute and second each move from 00 to 01 and a
// time left over from the first clock is told apart in full.
constexpr const char* kLaterClock = "1767229261";
constexpr const char* kLaterTime = "2026-01-01T01:01:01Z";

// What tells an untouched file from one rewritten with the same bytes: a rename over it brings
// another inode, a write in place moves the modification time.
struct Stamp {
  ino_t ino = 0;
  struct timespec mtime {};
  mode_t mode = 0;
};

// Uses lstat, so a link is described itself and not its target. The mask drops the file type bits,
// which lets a mode compare equal to a plain 0600. A failed lstat is reported but does not stop
// the test; the stamp is then all zeros.
Stamp stampOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim, st.st_mode & 07777};
}

// Whole file names, not paths, that start with the prefix. The directory must exist, or the
// iterator throws.
std::vector<std::string> namesIn(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  // Directory iteration has no defined order; sorting makes the vectors comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// A user's configuration beside a real checkout, with the clock fixed and
// the zone UTC; the Env made by hand, as the helper command makes it.
struct Install {
  // TZ has to be set before tzset, which reads it at that moment. The two git variables shut out
  // the user's and the system's git configuration, so settings such as commit signing cannot
  // change or break the commit made below.
  Install() {
    process.set("TZ", "UTC");
    process.set("NEXIL_TEST_CLOCK", kFirstClock);
    process.set("GIT_CONFIG_GLOBAL", "/dev/null");
    process.set("GIT_CONFIG_NOSYSTEM", "1");
    ::tzset();
    repo = repos.upstream;
    // The tests lean on these files: linkedVersion refuses the directory once shell.qml is gone,
    // and VERSION has to agree with the 1.2.3 that write() passes.
    testkit::write_file(repo / "setup", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(repo / "shell.qml", "");
    testkit::write_file(repo / "VERSION", "1.2.3\n");
    head = repos.commit(repo, "payload");
  }
  ~Install() { ::tzset(); }

  // Built afresh on each call, so a test changes `vars` or `runtimeDir` and then calls env()
  // again. The lambda holds its own copy of `vars`; an Env already handed out does not see later
  // changes. An unset name reads as an empty string, the same as one set to nothing.
  Env env() const {
    Env e;
    e.Home = box.home.string();
    e.ConfigHome = box.config.string();
    e.ConfDir = (box.config / "nexil").string();
    e.RepoRoot = repo.string();
    e.RuntimeDir = runtimeDir;
    e.Getenv = [vars = vars](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    return e;
  }
  fs::path profile() const { return box.config / "nexil/version.json"; }
  // The defaults are a successful install: version and commit both match the checkout. `set` is
  // passed on as plainCopy, which adds the plain `version` file.
  std::expected<void, Error> write(const std::string& source = "install", bool set = false) const {
    return WriteInstallVersion(env(), profile().string(), "1.2.3", head, source, set);
  }

  // Members are built in this order and destroyed in reverse: `repos` is constructed from `box`
  // and must follow it, and `process` comes first so that it goes last.
  testkit::ScopedEnv process;
  testkit::Sandbox box;
  testkit::GitRepos repos{box};
  fs::path repo;
  std::string head;
  std::string runtimeDir;
  Vars vars;
};

// The record as Go writes it: decoded with json.Number, the map marshalled
// with sorted keys and two spaces.
TEST(VersionRecordBytes, MatchGoForEveryKindOfValue) {
  // No expected results stand here; Go's answer decides for each text. The raw literals do not
  // interpret escapes, so ill-formed bytes need ordinary literals. In that entry the keys
  // `bad\xff` and `bad\xfe` both decode to `bad` and U+FFFD, so they collide and the later value
  // stays. The later entries are texts that are not one JSON object, such as an array, two
  // documents in a row, or a number written `01`.
  const std::vector<std::string> docs = {
      R"({})",
      " \n{\"b\": 1.50, \"a\": 1E5, \"c\": -0, \"d\": 12345678901234567890123, \"e\": 2.5e-3}\r\n",
      R"({"html": "<b>&amp;</b>", "seps": "a\u2028b\u2029c", "latin": "é\u00e9", "slash": "\/", "ctl": "\u0001\t\u007f"})",
      R"({"pair": "\ud83d\ude00", "lone": "\ud800x", "low": "\udc00", "twohigh": "\ud800\ud800", "emoji": "😀"})",
      "{\"bad\xff\": \"a\xc3\x28z\", \"bad\xfe\": \"\xed\xa0\x80\"}",
      R"({"z": {"y": [], "x": {}, "w": [1, {"b": null, "a": true}, [false]]}, "A": "upper", "_": "under"})",
      R"({"dup": 1, "dup": "second", "Dup": 3})",
      R"({"installedAt": "2026-01-01T00:00:00+05:30", "version": "1.2.3", "commit": "abc"})",
      R"([1, 2])",
      R"("text")",
      R"({"a": 1} {"b": 2})",
      R"({"a": 01})",
      R"({"a": 1.})",
      R"({"a": .5})",
      R"({"a": +1})",
      R"({"a": "tab	in string"})",
      R"({"a": "\x41"})",
      R"({"a": tru})",
      R"({,})",
      R"({"a": 1,})",
      "",
      "not json",
  };
  std::string requests;
  // Hex keeps each document on one line, whatever line feeds or broken bytes it holds. The empty
  // document becomes an empty line and still counts as a request.
  for (const auto& d : docs) requests += hex(d) + "\n";
  // A record the merge wrote, with the text the HTML escapes and the
  // separators apply to.
  VersionFields fields{{"version", "1.2.3<rc>"}, {"commit", "abc&def"}, {"source", "from\u2028here \u00e9t\u00e9"}};
  auto merged = installationRecord(R"({"kept": 1.50, "list": ["<"]})", fields);
  ASSERT_TRUE(merged.has_value());
  // Sent last, so answers[n] still belongs to docs[n] and the final answer to the merged record.
  requests += hex(*merged) + "\n";

  const auto answers = testkit::split_lines(testkit::go_run("version_record.go", requests));
  // Has to be an ASSERT: the loop indexes `answers` by the position in `docs`.
  ASSERT_EQ(answers.size(), docs.size() + 1);
  for (std::size_t n = 0; n < docs.size(); ++n) {
    auto object = versionObject(docs[n]);
    // `E` is the refusal. It cannot be mistaken for a record, since hex has two digits a byte and
    // so an even length.
    if (answers[n] == "E") {
      EXPECT_FALSE(object.has_value()) << docs[n];
      continue;
    }
    ASSERT_TRUE(object.has_value()) << docs[n];
    EXPECT_EQ(encodeVersionObject(*object), unhex(answers[n])) << docs[n];
  }
  // Go read the merged record and wrote it again; equal bytes mean that installationRecord's
  // output is already in Go's form and a pass through Go would not alter it.
  EXPECT_EQ(*merged, unhex(answers.back()));
}

// Go's decoder takes nesting to 10000 levels and no further; the deepest
// record it takes is read and written without running out of stack.
TEST(VersionRecordBytes, NestingAsDeepAsGoTakesIt) {
  // The enclosing object is a level too: 1 + 9999 arrays make the 10000 that are taken, and 10000
  // arrays in the next text make 10001.
  const std::string arrays = "{\"a\": " + std::string(9999, '[') + std::string(9999, ']') + "}";
  EXPECT_TRUE(versionObject(arrays).has_value());
  EXPECT_FALSE(versionObject("{\"a\": " + std::string(10000, '[') + std::string(10000, ']') + "}").has_value());

  std::string objects;
  // Each round opens one object, and the closing braces are added in one go afterwards, giving
  // exactly 10000 levels with the number 1 innermost.
  for (int i = 0; i < 10000; ++i) objects += "{\"a\": ";
  objects += "1" + std::string(10000, '}');
  auto deep = versionObject(objects);
  ASSERT_TRUE(deep.has_value());
  // This text is large: member lines are indented 2n spaces for n = 1 to 10000 and closing braces
  // 2n for n = 0 to 9999, together 200,000,000 bytes of spaces. Any extra copy of it in the
  // helpers is felt here.
  const std::string written = encodeVersionObject(*deep);
  // Two spaces a level put the innermost member behind 10000 * 2 = 20000 spaces.
  EXPECT_NE(written.find("\n" + std::string(20000, ' ') + "\"a\": 1\n"), std::string::npos);
  EXPECT_TRUE(written.ends_with("\n  }\n}\n"));
  // One more object around the deepest text makes level 10001.
  EXPECT_FALSE(versionObject("{\"a\": " + objects + "}").has_value());

  // Merged into, and looked at for its fields, like any other record.
  auto merged = installationRecord(objects, {{"version", "1"}, {"commit", "abc"}});
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(versionRecord(*merged).has_value());
  // The merge was given no install mode, so the record is valid without being a linked one.
  EXPECT_FALSE(linkedRecord(*merged));
}

// Sets the two readers side by side on the same entries: readOptionalVersion follows links,
// regularVersionDestination judges the entry at the path itself.
TEST(VersionRecordRead, MissingAndNonRegularEntries) {
  testkit::Sandbox box;
  const fs::path file = box.root / "version.json";
  const fs::path link = box.root / "link.json";
  const fs::path dangling = box.root / "dangling.json";
  const fs::path fifo = box.root / "fifo.json";
  testkit::write_file(file, "{}\n");
  fs::create_symlink(file, link);
  fs::create_symlink(box.root / "nowhere", dangling);
  // A blocking open of a FIFO for reading waits for a writer. A reader that opened this one that
  // way before looking at its type would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Three ways for nothing to be there: no such name, no such directory, and a link whose target
  // is absent. Callers take this as a first install, so none of them may be an error.
  for (const fs::path& p : {box.root / "absent.json", box.root / "no/dir/version.json", dangling}) {
    auto read = readOptionalVersion(p.string());
    ASSERT_TRUE(read.has_value()) << p;
    EXPECT_TRUE(read->missing);
    EXPECT_EQ(read->content, "");
  }
  auto through = readOptionalVersion(link.string());
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->content, "{}\n");
  EXPECT_FALSE(through->missing);
  for (const fs::path& p : {box.root, fifo}) {
    auto read = readOptionalVersion(p.string());
    ASSERT_FALSE(read.has_value()) << p;
    EXPECT_EQ(read.error().text, p.string() + " is not a regular version record");
  }
  // A regular file used as a directory fails with ENOTDIR rather than ENOENT. That is a real error
  // and must not be reported as a missing record.
  auto failed = readOptionalVersion((file / "below").string());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "open " + (file / "below").string() + ": not a directory");

  // The destination itself, links not followed.
  for (const fs::path& p : {link, dangling, box.root, fifo}) {
    // `dangling` was merely missing to the reader above; here it is refused, because the link
    // itself occupies the destination.
    auto read = regularVersionDestination(p.string());
    ASSERT_FALSE(read.has_value()) << p;
    EXPECT_EQ(read.error().text, "preserving nonregular version destination: " + p.string());
  }
  EXPECT_EQ(regularVersionDestination(file.string())->content, "{}\n");
  EXPECT_TRUE(regularVersionDestination((box.root / "absent.json").string())->missing);
}

// The three verdicts build on each other: a linked record is a valid record, and a valid record is
// an object.
TEST(VersionRecordValidity, RecordsLinksAndIdentity) {
  struct Case {
    std::string content;
    bool object, record, linked;
  } cases[] = {
      {R"({"version": "1", "commit": "abc"})", true, true, false},
      {R"({"version": "1", "commit": "abc", "installMode": "repo-link"})", true, true, true},
      {R"({"version": "1", "commit": "abc", "install_mode": "repo-link"})", true, true, true},
      {R"({"version": "1", "commit": "abc", "installMode": "", "install_mode": "repo-link"})", true, true, true},
      {R"({"version": "1", "commit": "abc", "installMode": "repo-copy", "install_mode": "repo-link"})", true, true, false},
      {R"({"version": " \t", "commit": "abc", "installMode": "repo-link"})", true, false, false},
      {R"({"version": "1", "commit": 7})", true, false, false},
      {R"({"version": "1"})", true, false, false},
      {R"([{"version": "1", "commit": "abc"}])", false, false, false},
      {"{\"version\": \"1\", \"commit\": \"abc\"} trailing", false, false, false},
  };
  // The mode is looked up as `installMode` first, with `install_mode` standing in when that is
  // absent or empty. So an empty `installMode` beside `repo-link` is linked, while `repo-copy`
  // beside `repo-link` is not.
  for (const auto& c : cases) {
    EXPECT_EQ(versionObject(c.content).has_value(), c.object) << c.content;
    EXPECT_EQ(versionRecord(c.content).has_value(), c.record) << c.content;
    EXPECT_EQ(linkedRecord(c.content), c.linked) << c.content;
  }

  // Pastes the values in without escaping, so they must hold no quote or backslash.
  auto rec = [](std::string version, std::string commit) {
    return R"({"version": ")" + version + R"(", "commit": ")" + commit + R"("})";
  };
  // Versions must be equal, and one commit may be a prefix of the other, in either order, from
  // seven characters on: `abcdef0` matches `abcdef0123`, the six of `abcdef` do not. Two identical
  // texts that are not valid records have no identity to share, hence false for `not json` against
  // itself.
  struct Pair {
    std::string a, b;
    bool same;
  } pairs[] = {
      {rec("1.2", "abcdef0123"), rec("1.2", "abcdef0123"), true},
      {rec("1.2", "abcdef0"), rec("1.2", "abcdef0123"), true},
      {rec("1.2", "abcdef0123"), rec("1.2", "abcdef0"), true},
      {rec("1.2", "abcdef"), rec("1.2", "abcdef0123"), false},
      {rec("1.2", "abcdef0"), rec("1.2", "abcdef1"), false},
      {rec("1.2", "abcdef0"), rec("1.3", "abcdef0"), false},
      {rec("1.2", " "), rec("1.2", " "), false},
      {"not json", "not json", false},
  };
  for (const auto& p : pairs) EXPECT_EQ(sameVersionIdentity(p.a, p.b), p.same) << p.a << " / " << p.b;
}

TEST(WriteInstallVersion, WritesOnceAndLeavesAnUnchangedRecordAlone) {
  Install in;
  ASSERT_TRUE(in.write().has_value());
  const std::string repo = in.repo.string();
  // Byte order puts upper case before the underscore and the underscore before lower case, which
  // gives `installMode`, `install_mode`, `installedAt`. Settings with two spellings are written
  // under both, with the same value.
  const std::string want = "{\n"
                           "  \"commit\": \"" + in.head + "\",\n"
                           "  \"dependencies\": \"setup\",\n"
                           "  \"installMode\": \"repo-copy\",\n"
                           "  \"install_mode\": \"repo-copy\",\n"
                           "  \"installedAt\": \"2026-01-01T00:00:00Z\",\n"
                           "  \"installed_at\": \"2026-01-01T00:00:00Z\",\n"
                           "  \"packageManager\": \"\",\n"
                           "  \"packageName\": \"\",\n"
                           "  \"packageUpdateHint\": \"\",\n"
                           "  \"package_manager\": \"\",\n"
                           "  \"package_name\": \"\",\n"
                           "  \"package_update_hint\": \"\",\n"
                           "  \"repoPath\": \"" + repo + "\",\n"
                           "  \"repo_path\": \"" + repo + "\",\n"
                           "  \"source\": \"install\",\n"
                           "  \"updateStrategy\": \"repo-setup\",\n"
                           "  \"update_strategy\": \"repo-setup\",\n"
                           "  \"version\": \"1.2.3\"\n"
                           "}\n";
  EXPECT_EQ(testkit::read_file(in.profile()), want);
  const Stamp first = stampOf(in.profile());
  // There was no earlier file to take permissions from, so this is the mode of a new record.
  EXPECT_EQ(first.mode, 0600u);
  EXPECT_EQ(namesIn(in.profile().parent_path(), "version.json.bak-"), std::vector<std::string>{});

  // The same install an hour later: not touched at all.
  in.process.set("NEXIL_TEST_CLOCK", kLaterClock);
  ASSERT_TRUE(in.write().has_value());
  const Stamp again = stampOf(in.profile());
  // Both inode and time are needed: the content alone would also match after a needless rewrite.
  // The modification time comes from the kernel, not from the test clock.
  EXPECT_EQ(again.ino, first.ino);
  EXPECT_EQ(again.mtime.tv_sec, first.mtime.tv_sec);
  EXPECT_EQ(again.mtime.tv_nsec, first.mtime.tv_nsec);
  EXPECT_EQ(testkit::read_file(in.profile()), want);

  // Another source word is a change: a new time in both forms, and still
  // no copy of a record that was one.
  ASSERT_EQ(::chmod(in.profile().c_str(), 0644), 0);
  // The file was just set to 0644, away from the default 0600, so that the mode check below can
  // tell an inherited mode from a fresh one.
  ASSERT_TRUE(in.write("update").has_value());
  auto record = versionRecord(testkit::read_file(in.profile()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("source").text, "update");
  EXPECT_EQ(record->at("installedAt").text, kLaterTime);
  EXPECT_EQ(record->at("installed_at").text, kLaterTime);
  // A replacement takes over the permissions of the file it replaces.
  EXPECT_EQ(stampOf(in.profile()).mode, 0644u);
  EXPECT_EQ(namesIn(in.profile().parent_path(), "version.json.bak-"), std::vector<std::string>{});
  // No entry with this prefix may remain once a publication returns, whether it succeeded or was
  // refused.
  EXPECT_EQ(namesIn(in.profile().parent_path(), ".version-"), std::vector<std::string>{});
}

TEST(WriteInstallVersion, KeepsTheOldTimeAndEveryKeyItDoesNotSet) {
  Install in;
  ASSERT_TRUE(in.write().has_value());
  auto object = *versionObject(testkit::read_file(in.profile()));
  // Leaves the time under one spelling, so the next write has to fill `installedAt` from
  // `installed_at`.
  object.erase("installedAt");
  object.insert_or_assign("installed_at", RecordValue::String("2020-05-06T07:08:09+02:00"));
  // Parsing a small document is the short way to a nested value. at() refers into a temporary that
  // lives until the end of the statement, and insert_or_assign copies from it before then.
  object.insert_or_assign("zeta", versionObject(R"({"v": {"n": 1.50, "list": [1E3, "<"]}})")->at("v"));
  testkit::write_file(in.profile(), encodeVersionObject(object), fs::perms(0600));

  in.process.set("NEXIL_TEST_CLOCK", kLaterClock);
  // The missing `installedAt` makes the file differ, so it is rewritten. The install itself is the
  // same as before, so the 2020 time stays although the clock has moved on.
  ASSERT_TRUE(in.write().has_value());
  const std::string text = testkit::read_file(in.profile());
  auto after = *versionObject(text);
  EXPECT_EQ(after.at("installedAt").text, "2020-05-06T07:08:09+02:00");
  EXPECT_EQ(after.at("installed_at").text, "2020-05-06T07:08:09+02:00");
  // Held as doubles, 1.50 and 1E3 would lose their spelling; finding both shows the written text
  // went through parse, merge and encode.
  EXPECT_NE(text.find("\"n\": 1.50"), std::string::npos) << text;
  EXPECT_NE(text.find("1E3"), std::string::npos) << text;
  EXPECT_NE(text.find("\"\\u003c\""), std::string::npos) << text;
}

TEST(WriteInstallVersion, ContentThatIsNoRecordGoesToADatedCopy) {
  Install in;
  // Mode 0640 is neither the default 0600 nor the 0644 used elsewhere, so finding it on the record
  // and on the copy shows that each took it from this file.
  testkit::write_file(in.profile(), "not json at all\n", fs::perms(0640));
  in.process.set("NEXIL_TEST_CLOCK", kLaterClock);
  ASSERT_TRUE(in.write().has_value());
  EXPECT_TRUE(versionRecord(testkit::read_file(in.profile())).has_value());
  EXPECT_EQ(stampOf(in.profile()).mode, 0640u);
  auto copies = namesIn(in.profile().parent_path(), "version.json.bak-");
  ASSERT_EQ(copies.size(), 1u);
  // The later clock in UTC, 2026-01-01 01:01:01, as date and time. What follows the last dash is
  // not fixed; the size check asks that there be something.
  const std::string stem = "version.json.bak-20260101-010101-";
  ASSERT_TRUE(copies[0].starts_with(stem)) << copies[0];
  EXPECT_GT(copies[0].size(), stem.size());
  const fs::path copy = in.profile().parent_path() / copies[0];
  EXPECT_EQ(testkit::read_file(copy), "not json at all\n");
  EXPECT_EQ(stampOf(copy).mode, 0640u);
  EXPECT_EQ(namesIn(in.profile().parent_path(), ".version-"), std::vector<std::string>{});
  // Only the entries expected: the record and its copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(in.profile().parent_path()), fs::directory_iterator()), 2);
}

TEST(WriteInstallVersion, RefusesWhatItMustNotWrite) {
  Install in;
  // The second place a record may go, the runtime's own directory. It is accepted as a destination
  // without the plain copy and refused with it.
  const std::string runtimeCopy = (in.box.config / "quickshell/nexil/version.json").string();
  struct Case {
    std::string name;
    std::string destination;
    std::string version;
    bool set;
    std::function<void(Env&)> adjust;
    std::string error;
  };
  const std::string profile = in.profile().string();
  // Each case breaks one rule on an otherwise good install; a null `adjust` leaves the Env as it
  // is. The last case shows that blank is meant in the Unicode sense: U+3000 and U+2028 alone do
  // not make a version.
  const Case cases[] = {
      {"relative destination", "nexil/version.json", "1.2.3", false, nullptr, "installation paths must be absolute"},
      {"empty destination", "", "1.2.3", false, nullptr, "installation paths must be absolute"},
      {"relative repository", profile, "1.2.3", false, [](Env& e) { e.RepoRoot = "repo"; },
       "installation paths must be absolute"},
      {"empty profile", profile, "1.2.3", false, [](Env& e) { e.ConfDir = ""; },
       "installation paths must be absolute"},
      {"elsewhere", (in.box.root / "version.json").string(), "1.2.3", false, nullptr,
       "invalid installed version destination"},
      {"another name", (in.box.config / "nexil/version").string(), "1.2.3", false, nullptr,
       "invalid installed version destination"},
      {"runtime copy with set", runtimeCopy, "1.2.3", true, nullptr, "invalid installed version destination"},
      {"blank version", profile, " \t\n", false, nullptr, "missing installation version or commit"},
      {"wide blank version", profile, "\u3000\u2028", false, nullptr, "missing installation version or commit"},
  };
  for (const auto& c : cases) {
    Env env = in.env();
    if (c.adjust) c.adjust(env);
    auto r = WriteInstallVersion(env, c.destination, c.version, in.head, "install", c.set);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
  }
  // All refusals come before the first write. This matters for the case with `set`, where the
  // plain file would be written ahead of the record.
  EXPECT_FALSE(fs::exists(in.profile()));
  EXPECT_FALSE(fs::exists(in.box.config / "nexil/version"));

  // The runtime copy is the checkout's own file when the runtime is the
  // checkout; a cleaned spelling of the profile record is the record.
  fs::create_directories(in.box.config / "quickshell");
  // With this link, quickshell/nexil/version.json is the same file as version.json in the
  // checkout.
  fs::create_symlink(in.repo, in.box.config / "quickshell/nexil");
  auto r = WriteInstallVersion(in.env(), runtimeCopy, "1.2.3", in.head, "install", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "refusing to write installed metadata into the source checkout");
  EXPECT_FALSE(fs::exists(in.repo / "version.json"));
  r = WriteInstallVersion(in.env(), in.box.config.string() + "//nexil/./version.json", "1.2.3", in.head, "i", false);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // `runtimeDir` is still empty here, so the mode follows from the quickshell/nexil link just
  // made; without that link the same install records `repo-copy`.
  EXPECT_EQ(versionObject(testkit::read_file(in.profile()))->at("installMode").text, "repo-link");

  // A link where the record belongs is left as it is.
  const fs::path elsewhere = in.box.root / "elsewhere.json";
  testkit::write_file(elsewhere, "theirs\n");
  fs::remove(in.profile());
  fs::create_symlink(elsewhere, in.profile());
  // Writing through the link would overwrite the file it points to, and a rename onto it would
  // drop the link. The checks below rule out both.
  r = in.write();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "preserving nonregular version destination: " + in.profile().string());
  EXPECT_TRUE(fs::is_symlink(in.profile()));
  EXPECT_EQ(testkit::read_file(elsewhere), "theirs\n");
}

TEST(WriteInstallVersion, ChecksTheSourceCheckout) {
  // The first line of VERSION is compared with its blanks taken out, the argument as given: ` 1.
  // 2.3` in the file matches 1.2.3, but an argument ` 1.2.3` fails. U+00A0 counts as a blank,
  // while a lone byte A0 is no character and stays in the way.
  struct Case {
    std::string name;
    std::string versionFile;  // empty: no VERSION at all
    std::string version;
    std::string commit;       // "HEAD", "HEAD:n" (the first n characters) or a text
    std::string source;
    bool packageManaged;
    bool ok;
  } cases[] = {
      {"matching", "1.2.3\n", "1.2.3", "HEAD", "install", false, true},
      {"blanks after the version", "1.2.3 \t\r\nnext\n", "1.2.3", "HEAD", "install", false, true},
      {"blanks inside the version", " 1. 2.3\n", "1.2.3", "HEAD", "install", false, true},
      {"a no-break space after it", "1.2.3\u00a0\n", "1.2.3", "HEAD", "install", false, true},
      {"a byte that is no character", "1.2.3\xa0\n", "1.2.3", "HEAD", "install", false, false},
      {"another version", "1.2.4\n", "1.2.3", "HEAD", "install", false, false},
      {"a padded argument", "1.2.3\n", " 1.2.3", "HEAD", "install", false, false},
      {"no VERSION", "", "1.2.3", "HEAD", "install", false, false},
      {"seven characters", "1.2.3\n", "1.2.3", "HEAD:7", "install", false, true},
      {"six characters", "1.2.3\n", "1.2.3", "HEAD:6", "install", false, false},
      {"another commit", "1.2.3\n", "1.2.3", "0123456789abcdef", "install", false, false},
      {"a rollback", "9.9.9\n", "1.2.3", "0123456789abcdef", "rollback", false, true},
      {"package managed", "9.9.9\n", "1.2.3", "0123456", "install", true, true},
  };
  // Seven characters of the head commit are enough and six are not. A `rollback` source or a
  // package-managed install is not held to the checkout at all, which is why 9.9.9 in VERSION and
  // a foreign commit pass there.
  for (const auto& c : cases) {
    // A new fixture for each case, since a record left by an earlier one would spoil the check
    // that a refusal writes nothing.
    Install in;
    if (c.versionFile.empty()) fs::remove(in.repo / "VERSION");
    else testkit::write_file(in.repo / "VERSION", c.versionFile);
    if (c.packageManaged) in.vars["NEXIL_INSTALL_MODE"] = "package-managed";
    std::string commit = c.commit;
    // The prefix `HEAD:` is five characters long, so `HEAD:7` gives substr(5) = `7` and the first
    // seven characters of the hash.
    if (commit == "HEAD") commit = in.head;
    else if (commit.starts_with("HEAD:")) commit = in.head.substr(0, std::stoul(commit.substr(5)));
    auto r = WriteInstallVersion(in.env(), in.profile().string(), c.version, commit, c.source, false);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok) {
      // A short commit is recorded as it was given, not expanded to the full hash.
      EXPECT_EQ(versionObject(testkit::read_file(in.profile()))->at("commit").text, commit) << c.name;
    } else {
      EXPECT_EQ(r.error().text, "source checkout version changed during installation") << c.name;
      EXPECT_FALSE(fs::exists(in.profile())) << c.name;
    }
  }
}

TEST(WriteInstallVersion, SetPublishesThePlainVersionFirst) {
  Install in;
  ASSERT_TRUE(in.write("install", true).has_value());
  EXPECT_EQ(testkit::read_file(in.box.config / "nexil/version"), "1.2.3\n");
  const std::string record = testkit::read_file(in.profile());

  // The plain file refused: the record, which would change, is not reached.
  fs::remove(in.box.config / "nexil/version");
  fs::create_symlink(in.box.root / "nowhere", in.box.config / "nexil/version");
  // Uses another source word on purpose: with the same one the record would stay as it is in any
  // case, and its unchanged content would prove nothing about the order.
  auto r = in.write("update", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "preserving nonregular version destination: " + (in.box.config / "nexil/version").string());
  EXPECT_EQ(testkit::read_file(in.profile()), record);
}

TEST(PublishVersionReplacement, NoticesADestinationChangedWhileItWorked) {
  // `meddle` is run from the verify step, after the previous content has been read and before the
  // replacement lands. Publication therefore has to look at the destination again after verify
  // returns, or it would overwrite someone else's change.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> meddle;
    std::string error;  // after the path
    std::string left;   // what the destination then holds
  } cases[] = {
      {"rewritten", [](const fs::path& p) { testkit::write_file(p, "theirs\n", fs::perms(0600)); }, " changed meanwhile",
       "theirs\n"},
      {"re-permissioned", [](const fs::path& p) { fs::permissions(p, fs::perms(0644)); },
       " changed identity or permissions meanwhile", "old\n"},
      {"replaced by another file",
       [](const fs::path& p) {
         // Same bytes and same mode under another inode, so comparing content and permissions
         // would miss it. The `.new` name matches neither prefix counted below.
         testkit::write_file(p.string() + ".new", "old\n", fs::perms(0600));
         fs::rename(p.string() + ".new", p);
       },
       " changed identity or permissions meanwhile", "old\n"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, " is not the original regular version record", ""},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    const fs::path p = box.root / "version.json";
    testkit::write_file(p, "old\n", fs::perms(0600));
    auto previous = readOptionalVersion(p.string());
    ASSERT_TRUE(previous.has_value());
    auto r = publishVersionReplacement(p.string(), *previous, "new\n", true, [&]() -> std::expected<void, Error> {
      c.meddle(p);
      return {};
    });
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, p.string() + c.error) << c.name;
    // A removed file must stay removed; the empty text stands for its absence.
    EXPECT_EQ(fs::exists(p) ? testkit::read_file(p) : "", c.left) << c.name;
    EXPECT_EQ(namesIn(box.root, ".version-"), std::vector<std::string>{}) << c.name;
    // A backup was asked for, yet a refused publication must leave none behind.
    EXPECT_EQ(namesIn(box.root, "version.json.bak-"), std::vector<std::string>{}) << c.name;
  }

  // A record that appears where none was, and a verify step that refuses.
  testkit::Sandbox box;
  const fs::path p = box.root / "new/dir/version.json";
  // `missing` is what sets an absent record apart from an existing empty file, as the content is
  // empty for both. With it set, publication expects to find nothing at the path when it is about
  // to finish.
  VersionRead none{.content = {}, .missing = true};
  auto r = publishVersionReplacement(p.string(), none, "new\n", true, [&]() -> std::expected<void, Error> {
    testkit::write_file(p, "theirs\n");
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, p.string() + " is not the original regular version record");
  EXPECT_EQ(testkit::read_file(p), "theirs\n");
  fs::remove(p);
  // The error of the verify step comes back unchanged, and neither the record nor a working file
  // stays.
  r = publishVersionReplacement(p.string(), none, "new\n", true,
                                []() -> std::expected<void, Error> { return std::unexpected(Error{"no"}); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "no");
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(namesIn(p.parent_path(), ".version-"), std::vector<std::string>{});
  // An empty std::function stands for no verification. Calling it would throw, so publication has
  // to test it first.
  ASSERT_TRUE(publishVersionReplacement(p.string(), none, "new\n", true, {}).has_value());
  EXPECT_EQ(testkit::read_file(p), "new\n");
  EXPECT_EQ(stampOf(p).mode, 0600u);
}

// publishVersionRecord copies more than WriteInstallVersion does: a valid `repo-copy` record gets
// a backup here, whereas there a valid record is replaced without one.
TEST(PublishVersionRecord, CopiesAllButALinkedRecord) {
  testkit::Sandbox box;
  const fs::path p = box.root / "version.json";
  const std::string linked = R"({"version": "1", "commit": "abc", "installMode": "repo-link"})";
  const std::string copied = R"({"version": "1", "commit": "abc", "installMode": "repo-copy"})";
  for (const auto& [before, copies] : {std::pair{linked, 0u}, std::pair{copied, 1u}}) {
    testkit::write_file(p, before, fs::perms(0600));
    // Clears the copies of the round before, so the count below belongs to a single publication.
    for (const auto& name : namesIn(box.root, "version.json.bak-")) fs::remove(box.root / name);
    ASSERT_TRUE(publishVersionRecord(p.string(), *readOptionalVersion(p.string()), "{}\n", {}).has_value());
    EXPECT_EQ(testkit::read_file(p), "{}\n");
    EXPECT_EQ(namesIn(box.root, "version.json.bak-").size(), copies) << before;
  }
}

TEST(LinkedVersion, RebuildsTheRecordOfARuntimeThatIsTheCheckout) {
  Install in;
  in.runtimeDir = in.repo.string();
  // Git chooses the length of a short hash, so the expected text is taken from git rather than cut
  // from `head`.
  const std::string shortHead = in.repos.git(in.repo, {"rev-parse", "--short", "HEAD"});
  ASSERT_FALSE(shortHead.empty());

  // A mix of what a rebuild keeps and what it replaces: the time, `dependencies` and the unknown
  // `extra` survive, while version, commit and the package name give way to the checkout's own.
  // The time is given in one spelling and must come out in both.
  const std::string previous = R"({"version": "0.9", "commit": "old", "installed_at": "2020-01-02T03:04:05Z",
    "dependencies": "system", "packageName": "nexil-shell", "extra": 2.50})";
  auto rebuilt = linkedVersion(in.env(), previous);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text;
  const std::string repo = in.repo.string();
  EXPECT_EQ(*rebuilt, "{\n"
                      "  \"commit\": \"" + shortHead + "\",\n"
                      "  \"dependencies\": \"system\",\n"
                      "  \"extra\": 2.50,\n"
                      "  \"installMode\": \"repo-link\",\n"
                      "  \"install_mode\": \"repo-link\",\n"
                      "  \"installedAt\": \"2020-01-02T03:04:05Z\",\n"
                      "  \"installed_at\": \"2020-01-02T03:04:05Z\",\n"
                      "  \"packageManager\": \"\",\n"
                      "  \"packageName\": \"\",\n"
                      "  \"packageUpdateHint\": \"\",\n"
                      "  \"package_manager\": \"\",\n"
                      "  \"package_name\": \"\",\n"
                      "  \"package_update_hint\": \"\",\n"
                      "  \"repoPath\": \"" + repo + "\",\n"
                      "  \"repo_path\": \"" + repo + "\",\n"
                      "  \"source\": \"doctor\",\n"
                      "  \"updateStrategy\": \"repo-setup\",\n"
                      "  \"update_strategy\": \"repo-setup\",\n"
                      "  \"version\": \"1.2.3\"\n"
                      "}\n");

  // Over content that is no object: a new record, now, with the default
  // dependencies.
  auto fresh = linkedVersion(in.env(), "garbage");
  ASSERT_TRUE(fresh.has_value());
  auto object = *versionObject(*fresh);
  // There is no earlier time to carry over, so the fixed clock supplies it.
  EXPECT_EQ(object.at("installedAt").text, kFirstTime);
  EXPECT_EQ(object.at("installed_at").text, kFirstTime);
  EXPECT_EQ(object.at("dependencies").text, "setup");
  EXPECT_TRUE(linkedRecord(*fresh));

  // A worktree, whose .git is a file, is a checkout too.
  const fs::path worktree = in.box.root / "worktree";
  // Detached because git refuses to check out a branch that another worktree already has. It
  // stands on the same commit, so `shortHead` is the right answer here too.
  ASSERT_EQ(in.repos.run(in.repo, {"worktree", "add", "-q", "--detach", worktree.string()}).status, 0);
  ASSERT_TRUE(fs::is_regular_file(worktree / ".git"));
  Env env = in.env();
  // Both paths have to move together: linkedVersion refuses a runtime that is not the checkout.
  env.RepoRoot = env.RuntimeDir = worktree.string();
  auto linked = linkedVersion(env, "");
  ASSERT_TRUE(linked.has_value()) << linked.error().text;
  EXPECT_EQ(versionObject(*linked)->at("commit").text, shortHead);
  EXPECT_EQ(versionObject(*linked)->at("repoPath").text, worktree.string());
}

TEST(LinkedVersion, WhatItNeedsFromTheCheckout) {
  // Each case begins with a linked checkout that works and takes away one thing, so the error
  // names the first requirement that fails.
  struct Case {
    std::string name;
    std::function<void(Install&)> arrange;
    std::string error;  // "{repo}" stands for the checkout
  } cases[] = {
      {"runtime elsewhere", [](Install& i) { i.runtimeDir = (i.box.root / "payload").string(); },
       "runtime is no longer linked to the checkout"},
      {"no runtime", [](Install& i) { i.runtimeDir.clear(); }, "runtime is no longer linked to the checkout"},
      {"no checkout", [](Install& i) { fs::remove(i.repo / "shell.qml"); },
       "runtime is no longer linked to the checkout"},
      {"no VERSION", [](Install& i) { fs::remove(i.repo / "VERSION"); },
       "open {repo}/VERSION: no such file or directory"},
      {"blank VERSION", [](Install& i) { testkit::write_file(i.repo / "VERSION", "  \n1.2.3\n"); },
       "linked checkout has no usable version or commit"},
      {"no commit",
       [](Install& i) {
         // An empty .git directory still passes as a checkout, as the error shows: the link check
         // is behind and the commit is what cannot be found. In the case before, 1.2.3 on the
         // second line does not help, since the first line alone counts.
         fs::remove_all(i.repo / ".git");
         fs::create_directories(i.repo / ".git");
       },
       "linked checkout has no usable version or commit"},
  };
  for (const auto& c : cases) {
    Install in;
    in.runtimeDir = in.repo.string();
    c.arrange(in);
    auto r = linkedVersion(in.env(), "");
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string want = c.error;
    // The checkout's path is known at run time only; 6 is the length of `{repo}`.
    if (auto at = want.find("{repo}"); at != std::string::npos) want.replace(at, 6, in.repo.string());
    EXPECT_EQ(r.error().text, want) << c.name;
  }
}

TEST(InstallVersionFields, OverridesAndThePayloadsOwnRecord) {
  Install in;
  // No checkout: the payload's own record says who owns the shell.
  const fs::path payload = in.box.root / "payload";
  // The payload mixes the spellings: `packageName` is empty and gives way to `package_name`, the
  // hint exists in camel case alone, the manager with an underscore alone. Each must still come
  // out under both.
  testkit::write_file(payload / "version.json", R"({"install_mode": "package-managed", "package_manager": "apt",
    "packageName": "", "package_name": "nexil-shell", "packageUpdateHint": "apt upgrade"})");
  Env env = in.env();
  env.RepoRoot = payload.string();
  VersionFields f = installVersionFields(env, " 1.2 ", "abc ", "pkg");
  // Version and commit are stored untrimmed; rejecting or comparing them is left to the callers.
  EXPECT_EQ(f.at("version"), " 1.2 ");
  EXPECT_EQ(f.at("commit"), "abc ");
  EXPECT_EQ(f.at("installMode"), "package-managed");
  // The strategy follows from the mode when no variable sets it: `package-managed` gives
  // `package-manager`, a copied or linked checkout gives `repo-setup`. With no checkout there is
  // also no repository path to record.
  EXPECT_EQ(f.at("update_strategy"), "package-manager");
  EXPECT_EQ(f.at("repoPath"), "");
  EXPECT_EQ(f.at("package_manager"), "apt");
  EXPECT_EQ(f.at("packageName"), "nexil-shell");
  EXPECT_EQ(f.at("package_update_hint"), "apt upgrade");
  EXPECT_EQ(f.at("dependencies"), "setup");
  // Six settings under two spellings make 12, and version, commit, source and dependencies bring
  // it to 16. The two installation times are not among them, which is why a written record has 18
  // keys.
  EXPECT_EQ(f.size(), 16u);

  // In a checkout that record is not read; the variables win over all.
  testkit::write_file(in.repo / "version.json", R"({"installMode": "package-managed", "packageName": "x"})");
  f = installVersionFields(in.env(), "1", "c", "s");
  EXPECT_EQ(f.at("installMode"), "repo-copy");
  EXPECT_EQ(f.at("packageName"), "");
  EXPECT_EQ(f.at("repo_path"), in.repo.string());
  // Each variable is taken as it stands, even a mode or strategy that no other test uses, and
  // NEXIL_REPO_PATH replaces the path of the checkout.
  in.vars = {{"NEXIL_INSTALL_MODE", "custom"},       {"NEXIL_UPDATE_STRATEGY", "by-hand"},
             {"NEXIL_REPO_PATH", "/src/nexil"},      {"NEXIL_DEPENDENCIES", "distro"},
             {"NEXIL_PACKAGE_MANAGER", "pacman"},    {"NEXIL_PACKAGE_NAME", "nexil-git"},
             {"NEXIL_PACKAGE_UPDATE_HINT", "yay -S"}};
  f = installVersionFields(in.env(), "1", "c", "s");
  EXPECT_EQ(f.at("install_mode"), "custom");
  EXPECT_EQ(f.at("updateStrategy"), "by-hand");
  EXPECT_EQ(f.at("repoPath"), "/src/nexil");
  EXPECT_EQ(f.at("dependencies"), "distro");
  EXPECT_EQ(f.at("packageManager"), "pacman");
  EXPECT_EQ(f.at("package_name"), "nexil-git");
  EXPECT_EQ(f.at("packageUpdateHint"), "yay -S");

  // Without a variable, the dependencies of the installed record.
  in.vars.clear();
  // This content has no version or commit and so is no valid record, yet its `dependencies` value
  // is still taken over.
  testkit::write_file(in.profile(), R"({"dependencies": "manual"})");
  EXPECT_EQ(installVersionFields(in.env(), "1", "c", "s").at("dependencies"), "manual");
}

}  // namespace
}  // namespace nexil::doctor
