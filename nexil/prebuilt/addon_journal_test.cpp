/*
 * Runs the publication journal's encoding, validity check, writing, publishing and recovery
 * against a small runtime directory built in a sandbox. Most of the recovery tests follow one
 * path: prepare() stages files and leaves a started journal on disk, publish() moves part or all
 * of them live, and recover() has to undo or finish that. A snapshot taken earlier shows whether
 * the tree came back, by content and, where files must not be replaced, by inode. The fixture's
 * `bytes` holds the journal text last written through it, which the next rewrite must match. Tests
 * of sudden death run one step in a forked child that kills itself, then inspect the files it
 * left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "base/hex.h"
#include "base/hooks.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/tree.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;

// Digests in these tests are 64 lower-case hex letters, the form validPending() accepts. A
// different letter for each role shows at once which digest ended up in a file.
const std::string kParentSHA(64, 'a');
const std::string kAddonSHA(64, 'b');
const std::string kOldAddonSHA(64, 'c');
// One path component that begins with the add-on staging prefix; validPending() refuses a Temp of
// any other shape, and recovery would then stop before doing anything.
const std::string kStaging = ".velmo-webengine-0123456789abcdef01234567";

// The add-on's files, each holding `tag` and its name.
std::map<std::string, std::string> addonFiles(const std::string& tag) {
  // A map, so the files come out sorted by name, and the entries in prepare() take that order: two
  // under lib, two under libexec, three under qml, one under resources. Tests that publish the
  // first 2 or 3 entries depend on this.
  std::map<std::string, std::string> files;
  for (const char* name : {"qml/QtWebEngine/qmldir", "qml/QtWebEngine/controls/Button.qml", "qml/QtWebChannel/qmldir",
                           "lib/libQt6WebEngineCore.so.6", "lib/libQt6WebChannel.so.6", "libexec/qt.conf",
                           "libexec/QtWebEngineProcess", "resources/qtwebengine_resources.pak"}) {
    files[name] = tag + ":" + name + "\n";
  }
  return files;
}

// What a directory tree holds: per path its kind, permission bits and
// content (or link target), and separately its inode.
struct Snapshot {
  // Kept apart from the inodes because a rollback that renames a backup into place restores the
  // same mode and content under a different inode. Such tests compare only this map.
  std::map<std::string, std::string> entries;
  std::map<std::string, ino_t> inodes;
};

Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  // The iterator does not descend into symlinked directories, so a link is recorded as a link and
  // nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    struct stat st = testkit::lstat_of(it->path());
    std::ostringstream desc;
    // The mask keeps the set-id and sticky bits along with the permissions, without the file type.
    // A directory of mode 0755 reads as "755 dir".
    desc << std::oct << (st.st_mode & 07777) << ' ';
    if (S_ISDIR(st.st_mode)) {
      desc << "dir";
    } else if (S_ISLNK(st.st_mode)) {
      desc << "link " << fs::read_symlink(it->path()).string();
    } else {
      desc << "file " << testkit::read_file(it->path());
    }
    s.entries[rel] = desc.str();
    s.inodes[rel] = st.st_ino;
  }
  return s;
}

// A generation directory with its digest pin and two files of its own, plus the open handles
// recovery needs. gtest builds a new instance for each test, so no tree or journal text carries
// over.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "runtime" / "1.2.3";
    fs::create_directories(dir / "bin");
    // lib exists beforehand while libexec, qml and resources do not, so a publication has both a
    // directory it shares and directories it must create and later take back. libother.so lies
    // beside the add-on's libraries to show that a rollback leaves its neighbours alone.
    fs::create_directories(dir / "lib");
    testkit::write_file(dir / ".sha256", kParentSHA + "\n");
    testkit::write_file(dir / "bin/qs", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(dir / "lib/libother.so", "runtime's own\n");
    auto r = payload::Root::Open(dir.string());
    ASSERT_TRUE(r) << r.error().text;
    gen = std::move(*r);
    // recoverPending() takes this descriptor as well as the root: it compares the directory's
    // identity with the journal's Parent, and syncs it once the journal is removed.
    auto f = gen.open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(f) << f.error().text;
    genDir = std::move(*f);
  }

  fs::path staged(const std::string& name) const { return dir / kStaging / "unpacked" / name; }

  void writeAt(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // Since snapshot() records permission bits, one executable among plain files lets the
    // comparison catch a restore that loses the mode.
    bool exec = p.filename() == "QtWebEngineProcess";
    testkit::write_file(p, content, fs::perms(exec ? 0755 : 0644));
  }

  // An add-on installed the way a committed publication leaves it.
  void installOld(const std::map<std::string, std::string>& files) {
    // With these files in place, a later prepare() finds a Before state for each name, makes
    // backups, and publish() takes its rename branch instead of the link one.
    for (const auto& [name, content] : files) writeAt(dir / name, content);
    testkit::write_file(dir / kAddonMarker, kOldAddonSHA + "\n");
  }

  // The installation's steps up to the started journal: staging
  // directory, first journal, prepared entries and marker, parents made.
  pending prepare(const std::map<std::string, std::string>& files) {
    // The staging directory must exist before the first writeJournal(), which creates journal-next
    // inside it.
    fs::create_directories(dir / kStaging / "unpacked");
    fs::permissions(dir / kStaging, fs::perms(0700));
    pending j;
    j.Temp = kStaging;
    j.Version = "1.2.3";
    j.ParentSHA = kParentSHA;
    j.AddonSHA = kAddonSHA;
    j.Parent = directoryIdentity(testkit::lstat_of(dir));
    // Without a previous text the journal is linked into place, which fails if one is already
    // there. A test may therefore call prepare() again only after a recovery has removed the
    // earlier journal.
    auto first = writeJournal(gen, std::nullopt, j);
    // EXPECT rather than ASSERT, here and below, because ASSERT returns without a value and cannot
    // be used in a function that returns one; value_or() lets the run go on after a failure.
    EXPECT_TRUE(first) << first.error().text;
    bytes = first.value_or("");

    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      writeAt(staged(name), content);
      names.push_back(name);
    }
    // Entries follow the sorted names, and recovery restores them from the back: the resources
    // file goes first, the two libraries last.
    for (const std::string& name : names) {
      auto p = preparePublication(ctx, gen, kStaging, name);
      EXPECT_TRUE(p) << name << ": " << p.error().text;
      j.Entries.push_back(p.value_or(publication{}));
    }
    testkit::write_file(staged(std::string(kAddonMarker)), kAddonSHA + "\n");
    // The marker is prepared like any file but recorded outside Entries, because it is published
    // after them and restored after them.
    auto m = preparePublication(ctx, gen, kStaging, kAddonMarker);
    EXPECT_TRUE(m) << m.error().text;
    j.Marker = m.value_or(publication{});
    testkit::write_file(dir / kStaging / "marker-pending", "pending:" + kStaging + "\n");
    // Taken from the file itself, since publishPending() and recovery recognise the pending marker
    // by this recorded state, inode included. It must not be rewritten afterwards.
    auto pend = inspect(gen, kStaging + "/marker-pending");
    EXPECT_TRUE(pend) << pend.error().text;
    j.Marker.Pending = pend.value_or(entryState{});
    EXPECT_TRUE(syncPrepared(gen, kStaging));
    // Records the directories it made in j.Directories. Recovery removes them in reverse, so a
    // parent has to stand ahead of its children.
    auto made = createParents(gen, names, j.Directories);
    EXPECT_TRUE(made) << made.error().text;
    // Set last: validPending() refuses a started journal that lacks the staged or pending marker,
    // and recovery looks for published files only once Started is on disk.
    j.Started = true;
    rewrite(j);
    return j;
  }

  void rewrite(const pending& j) {
    // `bytes` must equal the journal on disk or writeJournal() refuses. It is replaced by the new
    // text right after, so that calls can follow one another.
    auto next = writeJournal(gen, bytes, j);
    ASSERT_TRUE(next) << next.error().text;
    bytes = *next;
  }

  // The pending marker, then the first `count` entries, then (when
  // `marker`) the final marker, as the installation publishes them.
  void publish(const pending& j, std::size_t count, bool marker) {
    // The pending marker goes live before any entry, so at no point does a half-published set
    // stand beside a marker that calls it complete.
    auto p = publishPending(gen, j);
    ASSERT_TRUE(p) << p.error().text;
    for (std::size_t i = 0; i < count; ++i) {
      const publication& e = j.Entries[i];
      const std::string from = kStaging + "/unpacked/" + e.Name;
      // A rename replaces the old file, while a link fails if something has appeared at a name
      // that was free during preparation. Either way the live file has the staged inode, which is
      // how recovery notices that it was published.
      auto r = e.Before.present() ? gen.rename(from, e.Name) : gen.link(from, e.Name);
      ASSERT_TRUE(r) << e.Name << ": " << r.error().text;
    }
    if (marker) {
      auto r = gen.rename(kStaging + "/unpacked/" + std::string(kAddonMarker), kAddonMarker);
      ASSERT_TRUE(r) << r.error().text;
    }
  }

  std::expected<void, Error> recover() { return recoverPending(gen, genDir); }

  // Runs `body` in a child process that NEXIL_TEST_FAULT=`fault` kills at
  // that point; the child must die by SIGKILL.
  void killedAt(const std::string& fault, const std::function<void()>& body) {
    // The child shares the open directories and works on the same files, but what it changes in
    // memory, such as `bytes` or a journal object, never reaches the parent.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("NEXIL_TEST_FAULT", fault.c_str(), 1);
      // The fault is set in the child's environment only. If the body returns, the child leaves
      // through _exit, without running the fixture's destructors or gtest's reporting, and the
      // signal check below fails.
      body();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << fault << " did not stop the process";
  }

  // Members are destroyed in reverse order, so the sandbox, declared first, outlives the handles
  // opened beneath it.
  testkit::Sandbox box;
  fs::path dir;
  payload::Root gen;
  payload::File genDir;
  Context ctx;
  std::string bytes;
};

// ---- The JSON form ----

pending fullJournal() {
  // The values stretch the encoding, but the journal must also stay valid: the validity test
  // starts from it and breaks one rule at a time.
  pending j;
  j.Temp = kStaging;
  j.Version = "1.2.3";
  j.ParentSHA = kParentSHA;
  j.AddonSHA = kAddonSHA;
  // The largest unsigned 64-bit number, which would not survive a trip through a signed integer or
  // a double.
  j.Parent = {18446744073709551615ull, 42};
  publication e;
  e.Name = "lib/libQt6WebChannel.so.6";
  // Go's encoder escapes <, >, & and U+2028 but leaves the accented letter as UTF-8, so one link
  // text covers both treatments. The modification time of -1 checks the sign.
  e.Before = {3, 10, mode::kSymlink | 0777, 7, -1, "<a&b>\u00e9\u2028", ""};
  // A time in the order of 1.7e18 is far above 2^53, so any detour through a double would lose its
  // last digits.
  e.Backup = {3, 11, mode::kSymlink | 0777, 7, 1700000000123456789, "<a&b>\u00e9\u2028", ""};
  e.Staged = {3, 12, 0755, 1 << 20, 1700000000000000001, "", std::string(64, 'f')};
  // The first entry replaces something and has a backup; the second is new, so its Before, Backup
  // and Pending stay empty.
  j.Entries = {e, publication{"libexec/qt.conf", {}, {}, {3, 13, 0644, 0, 0, "", std::string(64, '0')}, {}}};
  j.Marker = {std::string(kAddonMarker), {}, {}, {3, 14, 0644, 65, 5, "", kAddonSHA}, {3, 15, 0644, 58, 6, "", ""}};
  j.Directories = {{"qml", {3, 20}}, {"qml/QtWebEngine", {3, 21}}};
  j.Started = true;
  return j;
}

TEST(JournalJson, EncodesAndDecodesAsGo) {
  // With no entries or directories, both lists must be written as null, the way Go encodes a nil
  // slice, and not as [].
  pending empty;
  empty.Temp = kStaging;
  // Worked results: the repeated Marker ends with Name m, Size 1, Hash h and Mode 5, since each
  // later object changes only what it names. Entries a and b followed by [null] end as a alone:
  // the list is cut to one element and null leaves that one as it was. The mixed spellings of Temp
  // end as c.
  std::vector<std::string> texts = {
      gofmt::Marshal(toJson(fullJournal())),
      gofmt::Marshal(toJson(empty)),
      // Keys in any case, unknown keys, null and [] alike, the last of a
      // repeated key winning, a null leaving its field alone.
      R"({"temp":"x","TEMP":"y","extra":{"Temp":"z"},"entries":[],"DIRECTORIES":null,"started":true,)"
      R"("Marker":{"name":"m","pending":{"inode":9,"HASH":"h","Other":1},"Staged":null},"committed":null})",
      R"({"Entries":[null,{"Name":"a","Before":{"Mode":4294967295,"Size":-9223372036854775808}}]})",
      R"({"Parent":{"Device":1},"parent":{"Inode":2},"Directories":[{"Name":"d","id":{"inode":3}}]})",
      // A repeated key decoded over the first, member by member.
      R"({"Marker":{"Name":"m","Before":{"Size":1}},"Marker":{"Before":{"Hash":"h"},"Before":{"Mode":5}}})",
      R"({"Entries":[{"Name":"a"},{"Name":"b"}],"Entries":[{"Staged":{"Inode":1}},null,{"Name":"c"}]})",
      R"({"Entries":[{"Name":"a"},{"Name":"b"}],"Entries":[null]})",
      R"({"Temp":"a","Temp":null,"TeMp":"b","tEmP":"c","1":1,"1":2})",
      "null",
      // Each refused.
      R"({"Started":"yes"})",
      R"({"Entries":{}})",
      R"({"Parent":{"Inode":-1}})",
      R"({"Marker":{"Before":{"Mode":4294967296}}})",
      R"({"Marker":{"Before":{"Size":1.5}}})",
      R"({"Directories":[1]})",
      R"({"Temp":7})",
      R"([])",
      R"({"Temp":"x"} x)",
      R"({"Temp":"x")",
  };
  std::string input;
  // Each text is sent as one line of hex, so its quotes and non-ASCII bytes cannot disturb the
  // line-by-line exchange. The Go program answers each with "V " and its own encoding, or with "E
  // " and its error.
  for (const std::string& t : texts) input += base::hex(reinterpret_cast<const unsigned char*>(t.data()), t.size()) + "\n";
  const auto want = testkit::split_lines(testkit::go_run("addon_journal.go", input));
  // The loop pairs answers with texts by position, so one missing or extra line would shift every
  // later comparison.
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto got = decodePending(texts[i]);
    std::string line = got ? "V " + gofmt::Marshal(toJson(*got)) : "E";
    // Only the fact of refusal has to agree; the wording of Go's error is shown on failure but not
    // compared.
    if (want[i].starts_with("E ")) {
      EXPECT_EQ(line, "E") << texts[i] << "\nGo: " << want[i];
    } else {
      EXPECT_EQ(line, want[i]) << texts[i];
    }
  }
  // The record as written is Go's own encoding of it, and reads back whole.
  EXPECT_EQ("V " + texts[0], want[0]);
  auto back = decodePending(texts[0]);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, fullJournal());
}

TEST(JournalJson, RefusesMoreThanOneMebibyte) {
  std::string text = R"({"Temp":")";
  // The opening is 9 bytes and the closing quote and brace are 2, so kRecordLimit - 11 letters
  // make the text exactly as long as the limit, which is still accepted.
  text += std::string(kRecordLimit - text.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), kRecordLimit);
  EXPECT_TRUE(decodePending(text));
  // The extra letter goes inside the string, before the closing quote and brace. The text stays
  // well-formed JSON, and its length, one byte over, is the sole ground for refusal.
  text.insert(text.size() - 2, "x");
  EXPECT_FALSE(decodePending(text));
}

// ---- Validity ----

TEST(ValidPending, Rules) {
  const pending base = fullJournal();
  ASSERT_TRUE(validPending(base));
  // Each edit is applied to a fresh copy of a valid journal, so a refusal comes from that edit
  // alone. For example, "qml/QtWebEngine/../../bin/qs" starts inside the add-on but leads to
  // bin/qs; cleanPath() stops at its third element.
  struct Case {
    const char* what;
    std::function<void(pending&)> edit;
    bool valid;
  } cases[] = {
      {"not started, no marker", [](pending& j) { j.Started = false, j.Marker = {}; }, true},
      {"no entries", [](pending& j) { j.Entries.clear(), j.Directories.clear(); }, true},
      {"committed", [](pending& j) { j.Committed = true; }, true},
      {"committed without started", [](pending& j) { j.Started = false, j.Committed = true; }, false},
      {"version ..", [](pending& j) { j.Version = ".."; }, false},
      {"version with slash", [](pending& j) { j.Version = "1/2"; }, false},
      {"temp without prefix", [](pending& j) { j.Temp = ".other-0123"; }, false},
      {"temp with slash", [](pending& j) { j.Temp = std::string(kAddonStagingPrefix) + "a/b"; }, false},
      {"parent digest upper case", [](pending& j) { j.ParentSHA = std::string(64, 'A'); }, false},
      {"add-on digest short", [](pending& j) { j.AddonSHA = std::string(63, 'b'); }, false},
      {"no parent inode", [](pending& j) { j.Parent.Inode = 0; }, false},
      {"entry outside the add-on", [](pending& j) { j.Entries[0].Name = "lib/libfoo.so"; }, false},
      {"entry a directory path", [](pending& j) { j.Entries[0].Name = "qml"; }, false},
      {"entry not clean", [](pending& j) { j.Entries[0].Name = "qml/QtWebEngine/../../bin/qs"; }, false},
      {"entry with empty element", [](pending& j) { j.Entries[0].Name = "qml/QtWebEngine//qmldir"; }, false},
      {"entry with dot", [](pending& j) { j.Entries[0].Name = "qml/QtWebEngine/./qmldir"; }, false},
      {"entry repeated", [](pending& j) { j.Entries[1].Name = j.Entries[0].Name; }, false},
      {"entry not staged", [](pending& j) { j.Entries[1].Staged = {}; }, false},
      {"directory outside the add-on", [](pending& j) { j.Directories[0].Name = "lib/extra"; }, false},
      {"directory a file path", [](pending& j) { j.Directories[0].Name = "libexec/qt.conf"; }, false},
      {"directory not clean", [](pending& j) { j.Directories[1].Name = "qml/QtWebEngine/"; }, false},
      {"directory without inode", [](pending& j) { j.Directories[1].ID.Inode = 0; }, false},
      {"started, marker misnamed", [](pending& j) { j.Marker.Name = "marker"; }, false},
      {"started, marker not staged", [](pending& j) { j.Marker.Staged = {}; }, false},
      {"started, no pending marker", [](pending& j) { j.Marker.Pending = {}; }, false},
  };
  for (const Case& c : cases) {
    pending j = base;
    c.edit(j);
    EXPECT_EQ(validPending(j), c.valid) << c.what;
  }
}

// ---- Writing the journal ----

TEST_F(JournalTest, WriteJournalLinksFirstThenSwapsOnlyOverItsOwnBytes) {
  fs::create_directories(dir / kStaging);
  pending j = fullJournal();
  j.Started = false;
  auto first = writeJournal(gen, std::nullopt, j);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(testkit::read_file(dir / kAddonJournal), *first);
  // The journal is created as 0600 under its staging name, and linking keeps the same file, so the
  // mode carries over.
  EXPECT_EQ(testkit::lstat_of(dir / kAddonJournal).st_mode & 0777, 0600u);
  // After the link the file has two names; writeJournal() removes this one on its way out.
  EXPECT_FALSE(fs::exists(dir / kStaging / "journal-next"));

  // A second first version never overwrites the journal there.
  pending other = j;
  // A different version makes the two texts differ, so an overwrite would show in the comparison
  // below.
  other.Version = "9.9.9";
  auto again = writeJournal(gen, std::nullopt, other);
  ASSERT_FALSE(again);
  // The code comes from the link, which will not take an existing name.
  EXPECT_EQ(again.error().code, EEXIST) << again.error().text;
  EXPECT_EQ(testkit::read_file(dir / kAddonJournal), *first);

  j.Started = true;
  auto second = writeJournal(gen, *first, j);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(testkit::read_file(dir / kAddonJournal), *second);
  EXPECT_EQ(decodePending(*second).value_or(pending{}), j);

  // Another process rewrote it meanwhile: its journal stays.
  testkit::write_file(dir / kAddonJournal, *first);
  j.Committed = true;
  // The caller believes *second is on disk while *first is, so the comparison fails before the
  // rename.
  auto third = writeJournal(gen, *second, j);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text, "add-on recovery record changed meanwhile");
  EXPECT_EQ(testkit::read_file(dir / kAddonJournal), *first);
  // A refused write must clear its temporary name too: it is opened with O_EXCL, and a leftover
  // would block the next attempt.
  EXPECT_FALSE(fs::exists(dir / kStaging / "journal-next"));
}

TEST_F(JournalTest, WriteJournalRefusesARecordOverOneMebibyte) {
  fs::create_directories(dir / kStaging);
  pending j = fullJournal();
  // The version alone fills the whole limit, so the encoded record is bound to exceed it.
  j.Version = std::string(kRecordLimit, '1');
  auto w = writeJournal(gen, std::nullopt, j);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, "add-on recovery record is too large or invalid");
  EXPECT_FALSE(fs::exists(dir / kAddonJournal));
  // The size is checked before journal-next is opened, so a refusal leaves no trace at all.
  EXPECT_FALSE(fs::exists(dir / kStaging / "journal-next"));
}

// ---- Preparing and publishing ----

TEST_F(JournalTest, PreparationBacksUpFilesAndLinks) {
  writeAt(dir / "lib/libQt6WebEngineCore.so.6", "old core\n");
  // The backup of a link must be a link with the same text, not a copy of the library it points
  // to.
  fs::create_symlink("libQt6WebEngineCore.so.6", dir / "lib/libQt6WebChannel.so.6");
  for (const char* name : {"lib/libQt6WebEngineCore.so.6", "lib/libQt6WebChannel.so.6", "libexec/qt.conf"}) {
    writeAt(staged(name), "new\n");
  }
  auto file = preparePublication(ctx, gen, kStaging, "lib/libQt6WebEngineCore.so.6");
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(testkit::read_file(dir / kStaging / "backup/lib/libQt6WebEngineCore.so.6"), "old core\n");
  EXPECT_EQ(testkit::lstat_of(dir / kStaging / "backup").st_mode & 0777, 0700u);
  // The backup is a file of its own with the same content and time. Its separate inode is why the
  // journal records Backup next to Before, and why a restored file matches the former.
  EXPECT_NE(file->Backup.Inode, file->Before.Inode);
  EXPECT_EQ(file->Backup.Hash, file->Before.Hash);
  EXPECT_EQ(file->Backup.ModTime, file->Before.ModTime);
  EXPECT_EQ(file->Staged, inspect(gen, kStaging + "/unpacked/lib/libQt6WebEngineCore.so.6").value());

  auto link = preparePublication(ctx, gen, kStaging, "lib/libQt6WebChannel.so.6");
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_EQ(fs::read_symlink(dir / kStaging / "backup/lib/libQt6WebChannel.so.6"), "libQt6WebEngineCore.so.6");
  EXPECT_EQ(link->Backup.Link, "libQt6WebEngineCore.so.6");

  auto fresh = preparePublication(ctx, gen, kStaging, "libexec/qt.conf");
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_FALSE(fresh->Before.present());
  EXPECT_FALSE(fresh->Backup.present());
  // Nothing is live under this name, so there is nothing to copy and no backup directory is made.
  EXPECT_FALSE(fs::exists(dir / kStaging / "backup/libexec"));

  auto missing = preparePublication(ctx, gen, kStaging, "resources/icudtl.dat");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "prepared add-on file unavailable: resources/icudtl.dat");

  fs::create_directories(box.root / "elsewhere");
  // The parent is now a link out of the generation. The file is staged as well, so the refusal can
  // only come from the parent check and not from a missing staged file.
  fs::create_directory_symlink(box.root / "elsewhere", dir / "resources");
  writeAt(staged("resources/icudtl.dat"), "x");
  auto linked = preparePublication(ctx, gen, kStaging, "resources/icudtl.dat");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text, "preserving linked or non-directory runtime path: resources");
}

TEST_F(JournalTest, PendingMarkerOnlyReplacesWhatThisPublicationLeft) {
  const std::string next = kStaging + "/marker-next";
  // An old marker, this attempt's pending one, and what the test spoils.
  auto setUp = [&](const std::function<void()>& spoil) {
    // Clears whatever marker-next or rewritten marker the previous case left, so each begins from
    // the same state.
    fs::remove_all(dir / kStaging);
    fs::create_directories(dir / kStaging);
    testkit::write_file(dir / kAddonMarker, kOldAddonSHA + "\n");
    testkit::write_file(dir / kStaging / "marker-pending", "pending:" + kStaging + "\n");
    pending j;
    j.Temp = kStaging;
    j.Marker.Name = std::string(kAddonMarker);
    j.Marker.Before = inspect(gen, kAddonMarker).value();
    j.Marker.Pending = inspect(gen, kStaging + "/marker-pending").value();
    // Runs after the states are recorded, so that the damage differs from what the journal says.
    if (spoil) spoil();
    return j;
  };

  pending j = setUp([&] { ASSERT_TRUE(gen.link(kStaging + "/marker-pending", next)); });
  ASSERT_TRUE(publishPending(gen, j));  // a stale marker-next of this attempt is cleared first
  EXPECT_EQ(testkit::read_file(dir / kAddonMarker), "pending:" + kStaging + "\n");
  // Linking and renaming move names, not data, so the live marker is the very inode the journal
  // recorded as pending.
  EXPECT_EQ(testkit::lstat_of(dir / kAddonMarker).st_ino, j.Marker.Pending.Inode);
  EXPECT_FALSE(fs::exists(dir / next));
  // The live marker and the new marker-next are now links to one file, a case in which POSIX
  // rename reports success and changes nothing.
  ASSERT_TRUE(publishPending(gen, j));  // over its own pending marker

  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string error;
  } cases[] = {
      {"somebody's marker", [&] { testkit::write_file(dir / kAddonMarker, "mine\n"); },
       "add-on marker changed meanwhile; preserving it"},
      {"pending marker rewritten", [&] { testkit::write_file(dir / kStaging / "marker-pending", "x\n"); },
       "prepared add-on marker changed"},
      {"foreign marker-next", [&] { testkit::write_file(dir / next, "x"); }, "unexpected staged add-on marker"},
  };
  // The cases follow the order of the checks: the second has an untouched live marker, and the
  // third an intact marker-pending too, so each reaches its own error. The inode comparison would
  // catch a file replaced by an identical one.
  for (const Case& c : cases) {
    pending k = setUp(c.spoil);
    const Snapshot before = snapshot(dir);
    auto r = publishPending(gen, k);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(snapshot(dir).entries, before.entries) << c.what;
    EXPECT_EQ(snapshot(dir).inodes, before.inodes) << c.what;
  }
}

TEST_F(JournalTest, ReadyAtWantsBothDigestsAndTheFiles) {
  pending j = prepare(addonFiles("new"));
  // The pin already matches here, but no marker is live yet.
  EXPECT_FALSE(readyAt(gen, j));
  publish(j, j.Entries.size(), true);
  EXPECT_TRUE(readyAt(gen, j));
  testkit::write_file(dir / kAddonMarker, "  " + kAddonSHA + " \t\n");
  EXPECT_TRUE(readyAt(gen, j));
  testkit::write_file(dir / ".sha256", kOldAddonSHA + "\n");
  EXPECT_FALSE(readyAt(gen, j));
  // Puts the pin right again, this time without a newline, so that the missing file is the one
  // reason left for the answer to be no.
  testkit::write_file(dir / ".sha256", kParentSHA);
  fs::remove(dir / "libexec/qt.conf");
  EXPECT_FALSE(readyAt(gen, j));
}

// ---- Recovery ----

TEST_F(JournalTest, FirstInstallIsRolledBackAtEveryPoint) {
  const Snapshot before = snapshot(dir);
  const std::size_t n = addonFiles("new").size();
  // Entries published before the crash, and whether the final marker was.
  for (auto [count, marker] : {std::pair<std::size_t, bool>{0, false}, {3, false}, {n, false}, {n, true}}) {
    pending j = prepare(addonFiles("new"));
    publish(j, count, marker);
    // Even with no entry published the pending marker is live, and its inode is enough to start
    // the rollback. In the last round the final marker is live, but the journal is not committed,
    // so everything is still taken back.
    auto r = recover();
    ASSERT_TRUE(r) << count << ": " << r.error().text;
    EXPECT_EQ(snapshot(dir).entries, before.entries) << count;
    // Equal inodes mean the runtime's own files and directories were left in place rather than
    // removed and recreated.
    EXPECT_EQ(snapshot(dir).inodes, before.inodes) << count;
  }
}

TEST_F(JournalTest, UpdateIsRestoredFromTheBackupsKeepingTheirIdentities) {
  auto old = addonFiles("old");
  old.erase("qml/QtWebEngine/controls/Button.qml");  // new in this update
  installOld(old);
  const Snapshot before = snapshot(dir);
  pending j = prepare(addonFiles("new"));
  publish(j, j.Entries.size(), true);
  // The add-on is complete at this point, yet recovery must undo it: the Committed flag decides,
  // not the state of the files.
  ASSERT_TRUE(readyAt(gen, j));

  ASSERT_TRUE(recover());
  // Inodes are left out because the restored files are the backups themselves.
  EXPECT_EQ(snapshot(dir).entries, before.entries);
  for (const publication& e : j.Entries) {
    auto live = inspect(gen, e.Name);
    ASSERT_TRUE(live) << live.error().text;
    if (e.Before.present()) {
      EXPECT_EQ(*live, e.Backup) << e.Name;
    } else {
      EXPECT_FALSE(live->present()) << e.Name;
    }
  }
  EXPECT_EQ(inspect(gen, kAddonMarker).value(), j.Marker.Backup);
}

TEST_F(JournalTest, AnInterruptedRollbackIsResumed) {
  // Without the hooks the fault never fires, the child would exit normally, and killedAt() would
  // fail.
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  installOld(addonFiles("old"));
  const Snapshot before = snapshot(dir);
  pending j = prepare(addonFiles("new"));
  publish(j, j.Entries.size(), false);

  // With eight entries all published, the child dies after restoring the resources file and the
  // two under qml/QtWebEngine, leaving five still new.
  killedAt("addon_restore:3", [&] { (void)recover(); });
  // Three entries, the last ones, are back; the rest and the marker not.
  std::size_t restored = 0;
  for (const publication& e : j.Entries) restored += inspect(gen, e.Name).value() == e.Backup;
  EXPECT_EQ(restored, 3u);
  EXPECT_EQ(inspect(gen, j.Entries.back().Name).value(), j.Entries.back().Backup);
  EXPECT_EQ(inspect(gen, kAddonMarker).value(), j.Marker.Pending);
  EXPECT_TRUE(fs::exists(dir / kAddonJournal));

  // The three restored entries have no copy left in staging, since the rename used it up.
  // restorePublication() must recognise them by their Backup state before it looks for that copy.
  ASSERT_TRUE(recover());
  EXPECT_EQ(snapshot(dir).entries, before.entries);
  for (const publication& e : j.Entries) EXPECT_EQ(inspect(gen, e.Name).value(), e.Backup) << e.Name;
}

TEST_F(JournalTest, AKilledPublicationLeavesWhatRecoveryUndoes) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  const Snapshot before = snapshot(dir);
  pending j = prepare(addonFiles("new"));
  killedAt("addon_publish:1", [&] { (void)publishPending(gen, j); });
  EXPECT_FALSE(fs::exists(dir / kAddonMarker));
  EXPECT_TRUE(fs::exists(dir / kStaging / "marker-next"));
  // The child died before the rename, so nothing is live and there is no rollback; recovery only
  // removes the created directories, the staging directory and the journal.
  ASSERT_TRUE(recover());
  EXPECT_EQ(snapshot(dir).entries, before.entries);

  pending again = prepare(addonFiles("new"));
  again.Committed = true;
  killedAt("addon_journal:1", [&] { (void)writeJournal(gen, bytes, again); });
  // SIGKILL runs no destructors, so the cleanup in writeJournal() did not happen. The live journal
  // still reads as uncommitted, and recovery goes by that.
  EXPECT_TRUE(fs::exists(dir / kStaging / "journal-next"));
  EXPECT_EQ(testkit::read_file(dir / kAddonJournal), bytes);
  ASSERT_TRUE(recover());
  EXPECT_EQ(snapshot(dir).entries, before.entries);
}

TEST_F(JournalTest, InvalidJournalsArePreserved) {
  struct Case {
    const char* what;
    std::function<std::string(pending)> text;
  } cases[] = {
      {"committed without started",
       [](pending j) {
         j.Started = false, j.Committed = true;
         return gofmt::Marshal(toJson(j));
       }},
      {"another generation's",
       [](pending j) {
         // Still a valid record by its fields, but it names a directory other than the one being
         // recovered.
         j.Parent.Inode += 1;
         return gofmt::Marshal(toJson(j));
       }},
      {"not JSON", [](pending) { return std::string("{\"Temp\":"); }},
  };
  pending j = prepare(addonFiles("new"));
  // Two entries are live, so a recovery that went ahead despite the bad journal would change the
  // tree and show in the snapshots.
  publish(j, 2, false);
  for (const Case& c : cases) {
    testkit::write_file(dir / kAddonJournal, c.text(j));
    const Snapshot before = snapshot(dir);
    auto r = recover();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, "invalid add-on recovery record; preserving it") << c.what;
    EXPECT_EQ(snapshot(dir).inodes, before.inodes) << c.what;
    EXPECT_EQ(snapshot(dir).entries, before.entries) << c.what;
  }
}

TEST_F(JournalTest, AUsersEditIsPreservedWithTheJournalAndStaging) {
  const Snapshot before = snapshot(dir);
  pending j = prepare(addonFiles("new"));
  publish(j, j.Entries.size(), false);
  const std::string edited = "libexec/qt.conf";
  testkit::write_file(dir / edited, "user's own\n");

  // The rollback goes through all entries and collects errors. The edited file matches no recorded
  // state, so it is kept, and the error returns before the marker is restored or staging removed.
  auto r = recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "runtime file changed; preserving it and its recovery copy: " + edited);
  EXPECT_EQ(testkit::read_file(dir / edited), "user's own\n");
  EXPECT_TRUE(fs::exists(dir / kStaging / "unpacked"));
  EXPECT_TRUE(fs::exists(dir / kAddonJournal));
  EXPECT_EQ(testkit::read_file(dir / kAddonMarker), "pending:" + kStaging + "\n");
  // Every other entry was taken back all the same.
  for (const publication& e : j.Entries) {
    if (e.Name != edited) {
      EXPECT_FALSE(fs::exists(dir / e.Name)) << e.Name;
    }
  }

  // Once the user's file is gone the rollback completes.
  fs::remove(dir / edited);
  // The live pending marker makes recovery start again. Every entry is now absent, as it was
  // before, so each is passed over and only the marker, directories, staging and journal remain to
  // be removed.
  ASSERT_TRUE(recover());
  EXPECT_EQ(snapshot(dir).entries, before.entries);
}

TEST_F(JournalTest, AFilledRecordedDirectoryIsLeft) {
  pending j = prepare(addonFiles("new"));
  // These are the two files under lib; the qml directories were already made by prepare(), so the
  // user's file below lands in a recorded directory.
  publish(j, 2, false);
  testkit::write_file(dir / "qml/QtWebEngine/mine.qml", "user's\n");
  ASSERT_TRUE(recover());
  // Removing a directory that is not empty fails with ENOTEMPTY, which recovery tolerates. It then
  // finishes and drops the journal, so the directory stays for good.
  EXPECT_EQ(testkit::read_file(dir / "qml/QtWebEngine/mine.qml"), "user's\n");
  EXPECT_FALSE(fs::exists(dir / "qml/QtWebEngine/qmldir"));
  EXPECT_FALSE(fs::exists(dir / "qml/QtWebEngine/controls"));
  EXPECT_FALSE(fs::exists(dir / "qml/QtWebChannel"));
  EXPECT_FALSE(fs::exists(dir / "libexec"));
  EXPECT_FALSE(fs::exists(dir / kAddonJournal));
}

TEST_F(JournalTest, ADeletedStagingDirectory) {
  const Snapshot before = snapshot(dir);
  pending j = prepare(addonFiles("new"));
  // Makes sure there are directories to take back, without which the comparison below would prove
  // little.
  ASSERT_FALSE(j.Directories.empty());
  fs::remove_all(dir / kStaging);
  // Nothing was published, so the missing copies are not needed.
  ASSERT_TRUE(recover());
  EXPECT_EQ(snapshot(dir).entries, before.entries);

  // With files already published the copies to restore are gone: nothing
  // is touched.
  pending k = prepare(addonFiles("new"));
  publish(k, 1, false);
  fs::remove_all(dir / kStaging);
  const Snapshot published = snapshot(dir);
  // One entry and the pending marker are live, so copies are needed; the refusal comes before the
  // first change.
  auto r = recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "add-on recovery copies are missing");
  EXPECT_EQ(snapshot(dir).entries, published.entries);
}

TEST_F(JournalTest, CommittedAndUnstartedJournalsOnlyCleanUp) {
  pending j = prepare(addonFiles("new"));
  publish(j, j.Entries.size(), true);
  j.Committed = true;
  rewrite(j);
  const Snapshot installed = snapshot(dir);
  ASSERT_TRUE(recover());
  auto after = snapshot(dir);
  for (auto it = installed.entries.begin(); it != installed.entries.end(); ++it) {
    if (it->first.starts_with(kStaging) || it->first == kAddonJournal) continue;
    // Indexing a map with a missing key yields an empty string, so a file lost during cleanup
    // fails this comparison.
    EXPECT_EQ(after.entries[it->first], it->second) << it->first;
  }
  EXPECT_FALSE(fs::exists(dir / kStaging));
  EXPECT_FALSE(fs::exists(dir / kAddonJournal));
  EXPECT_TRUE(readyAt(gen, j));
  EXPECT_TRUE(recover());  // nothing left to do

  // A journal never started: its staging directory and itself go.
  for (const auto& e : j.Entries) fs::remove(dir / e.Name);
  fs::remove(dir / kAddonMarker);
  fs::create_directories(dir / kStaging / "unpacked");
  // No entries, directories or marker, as a journal looks right after its first writing, so
  // recovery has only the staging tree and the journal to remove.
  pending fresh;
  fresh.Temp = kStaging;
  fresh.Version = "1.2.3";
  fresh.ParentSHA = kParentSHA;
  fresh.AddonSHA = kAddonSHA;
  fresh.Parent = directoryIdentity(testkit::lstat_of(dir));
  ASSERT_TRUE(writeJournal(gen, std::nullopt, fresh));
  testkit::write_file(dir / kStaging / "archive.tar.gz", "partial");
  ASSERT_TRUE(recover());
  EXPECT_FALSE(fs::exists(dir / kStaging));
  EXPECT_FALSE(fs::exists(dir / kAddonJournal));
  EXPECT_FALSE(fs::exists(dir / "libexec/qt.conf"));
}

TEST_F(JournalTest, AStagingNameThatIsNoDirectoryStopsRecovery) {
  pending j = prepare(addonFiles("new"));
  fs::remove_all(dir / kStaging);
  // The link leads to the sandbox root, which contains the whole runtime. Recovery uses lstat and
  // sees a link instead of a directory; following it into the tree removal would delete everything
  // beneath.
  fs::create_directory_symlink(box.root, dir / kStaging);
  auto r = recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "add-on staging directory changed; preserving recovery files");
  EXPECT_TRUE(fs::exists(dir / kAddonJournal));
  EXPECT_TRUE(fs::exists(box.root / "runtime"));
}

}  // namespace
}  // namespace nexil::prebuilt
