/*
 * Exercises the link transaction, from its journal format up to runs killed part-way. The fixture
 * builds a throwaway data home with pins, generations and hand-made links; tests run an operation
 * on it, then compare the links, the journal and any leftover temporaries. The crash tests fork
 * the operation through inChild(), which ends it at a named fault point or after a delay while a
 * LinkWatcher in the parent samples the links, and a later run must then bring them back together.
 * Tests that depend on the fault points or the test clock are skipped when the hooks are not built
 * in.
 */
#include "nexil/prebuilt/links.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/hooks.h"
#include "nexil/prebuilt/bundle.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The three base parts, in the order activation switches them.
const std::vector<std::pair<std::string, std::string>> kParts = {
    {"nexil-accel", "accel"}, {"nexil-files", "files"}, {"velmo", "runtime"}};
// In the same order as kParts: the kill tests compare an index here with the number of links
// already switched.
const std::vector<std::string> kDests = {"accel", "files", "runtime"};

// Chosen by the first character alone: "1.0.0" gives 64 times 'a', while "2.0.0", "3.0.0" and
// "9.0.0" all give 'b'. Pins and generations both take it from here, so equal versions agree.
std::string digestOf(const std::string& version) { return std::string(64, version[0] == '1' ? 'a' : 'b'); }

std::string readLinkAt(const fs::path& p) {
  std::error_code ec;
  auto t = fs::read_symlink(p, ec);
  return ec ? "<none>" : t.string();
}

// A message ending in ": " is followed by its cause, a missing file that
// callers must still be able to tell.
void expectFailure(const std::expected<void, Error>& r, const std::string& want) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_FALSE(r);
  if (want.ends_with(": ")) {
    EXPECT_TRUE(r.error().text.starts_with(want)) << r.error().text;
    EXPECT_TRUE(r.error().missing()) << r.error().text;
  } else {
    EXPECT_EQ(r.error().text, want);
  }
}

// Each test gets its own sandbox. SetUp() names the data home without creating it, so a test can
// check that an operation made nothing; home(), generation(), setByHand() and holdLock() create
// what they need.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = box.root / "data";
    homeDir = data / "nexil";
    pins = box.root / "prebuilt.json";
    options.Pins = pins.string();
    options.DataHome = data.string();
  }
  // An assertion can end a test while the lock is still held; this lets the holder exit and reaps
  // it.
  void TearDown() override { release(); }

  // Pins every base part at `version`; `extra` adds members to Parts.
  void pin(const std::string& version, const std::string& extra = "") {
    std::string doc = R"({"Parts":{)";
    for (const auto& [name, dest] : kParts) {
      doc += "\"" + name + "\":{\"Dest\":\"" + dest + "\",\"Version\":\"" + version + "\",\"File\":\"" + name +
             ".tar.gz\",\"Sha256\":\"" + digestOf(version) + "\",\"Arch\":\"" + std::string(machineArch()) + "\"},";
    }
    doc += extra.empty() ? "" : extra + ",";
    // Overwrites the trailing comma with the brace that closes Parts; the next line closes the
    // document. The comma after `extra` gets the same treatment.
    doc.back() = '}';
    doc += "}";
    testkit::write_file(pins, doc);
  }

  // A generation as fetching leaves it: its executable, its digest record
  // and its receipt; at <home>/<dest>/<version> unless `at` is given.
  fs::path generation(const std::string& dest, const std::string& version, fs::path at = {}) {
    if (at.empty()) at = homeDir / dest / version;
    fs::create_directories(at / "bin");
    testkit::write_file(at / std::string(linkExecutable(dest)), "#!/bin/sh\nexit 0\n", fs::perms(0755));
    testkit::write_file(at / "share.txt", version);
    // The old records go before the tree is listed, so rebuilding a generation lists it as a fresh
    // one would be.
    fs::remove(at / ".sha256");
    fs::remove(at / ".nexil-bundle.json");
    auto root = payload::Root::Open(at.string());
    EXPECT_TRUE(root);
    auto files = bundleFiles(*root);
    EXPECT_TRUE(files) << files.error().text;
    bundleReceipt r;
    r.SHA256 = digestOf(version);
    // The receipt records the files as they are now, so a file altered later no longer matches it,
    // which the activation test relies on.
    r.Files = *files;
    testkit::write_file(at / ".nexil-bundle.json", encodeReceipt(r));
    testkit::write_file(at / ".sha256", digestOf(version) + "\n");
    return at;
  }
  void generations(const std::string& version) {
    for (const auto& d : kDests) generation(d, version);
  }

  // ASSERT_TRUE on the result alone would not show the error text, so it is recorded here; the
  // result is still returned for the caller to stop on.
  std::expected<void, Error> activated() {
    auto r = Activate(Context(), options);
    if (!r) ADD_FAILURE() << r.error().text;
    return r;
  }

  payload::Root home() {
    fs::create_directories(homeDir);
    auto r = payload::Root::Open(homeDir.string());
    EXPECT_TRUE(r);
    return std::move(*r);
  }
  fs::path current(const std::string& dest) const { return homeDir / dest / "current"; }
  std::string link(const std::string& dest) const { return readLinkAt(current(dest)); }
  std::map<std::string, std::string> links() const {
    std::map<std::string, std::string> m;
    for (const auto& d : kDests) m[d] = link(d);
    return m;
  }
  std::map<std::string, std::string> allAt(const std::string& target) const {
    std::map<std::string, std::string> m;
    for (const auto& d : kDests) m[d] = target;
    return m;
  }
  // Removes and creates in two steps without lock or journal, so it can play a foreign change. The
  // target need not exist.
  void setByHand(const std::string& dest, const std::string& target) {
    fs::create_directories(homeDir / dest);
    fs::remove(current(dest));
    fs::create_symlink(target, current(dest));
  }
  fs::path journalPath() const { return homeDir / std::string(kLinkJournal); }
  // Looks at the entry itself, so a directory or a dangling link at the journal's path counts as
  // present.
  bool journalExists() const { return fs::exists(fs::symlink_status(journalPath())); }
  linkTransaction journal() const {
    auto t = decodeLinkTransaction(testkit::read_file(journalPath()));
    EXPECT_TRUE(t) << t.error().text;
    // A journal that does not decode is already recorded as a failure; the default value lets the
    // caller go on without reading an empty result.
    return t ? *t : linkTransaction{};
  }
  // Names left in the destination directories besides generations and links.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& d : kDests) {
      if (!fs::exists(homeDir / d)) continue;
      for (const auto& e : fs::directory_iterator(homeDir / d)) {
        // The prefix is the one under which setLink() makes its temporary links, so a hit means
        // its cleanup did not run.
        if (e.path().filename().string().starts_with(".nexil-link-")) out.push_back(e.path().string());
      }
    }
    return out;
  }

  // Another process takes .prebuilt.lock and keeps it until release().
  void holdLock() {
    fs::create_directories(homeDir);
    // Two pipes order the processes: the child writes to `ready` after trying for the lock, so the
    // test goes on only once it is held, then blocks on `quit_` until the parent closes the write
    // end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit_), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      ::close(quit_[1]);
      ::close(ready[0]);
      int fd = ::open((homeDir / ".prebuilt.lock").c_str(), O_RDWR | O_CREAT, 0600);
      char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(quit_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit_[0]);
    // The child answers 'n' if it could not open or lock the file; asserting on 'y' keeps a test
    // from running without a competing holder.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
  }
  void release() {
    // A test may release the lock itself and TearDown() calls again; a zero or failed pid makes
    // that second call do nothing.
    if (holder_ <= 0) return;
    ::close(quit_[1]);
    ::waitpid(holder_, nullptr, 0);
    holder_ = 0;
  }

  testkit::Sandbox box;
  fs::path data, homeDir, pins;
  Options options;
  pid_t holder_ = 0;
  int quit_[2] = {-1, -1};
};

// ---- The journal ----

TEST(LinkJournal, ReadsAndWritesAsEncodingJsonDoes) {
  // Covers mixed-case and repeated keys, unknown members, nulls, missing fields, characters that
  // HTML escaping touches, wrong types and a truncated document.
  const std::vector<std::string> inputs = {
      R"({"Schema":1,"Changes":[{"Dest":"runtime","Before":"1.0.0","After":"2.0.0"}],"Committed":false})",
      R"({"schema":1,"CHANGES":[{"dest":"accel","before":"","after":"/opt/a<b>&c"},{"Dest":"files"}],"committed":true})",
      R"({"Schema":1,"Changes":[{"Dest":"runtime","After":"1"}],"Changes":[{"Dest":"files","After":"2"}],"x":[1]})",
      R"({"Changes":[null,{"Dest":null}],"Committed":null})",
      R"({"Schema":2})",
      R"({})",
      "null",
      R"({"Schema":"1"})",
      R"({"Schema":1.5})",
      R"({"Committed":"true"})",
      R"({"Changes":{}})",
      R"({"Changes":[3]})",
      R"({"Changes":[{"Dest":7}]})",
      R"([])",
      R"({"Schema":1)",
  };
  // The Go program gets one document per line and must answer with one line each, so no input may
  // contain a newline. The size check guards the pairing by index.
  std::string feed;
  for (const auto& in : inputs) feed += in + "\n";
  auto want = testkit::split_lines(testkit::go_run("link_journal.go", feed));
  ASSERT_EQ(want.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto t = decodeLinkTransaction(inputs[i]);
    // Any decode failure is compared as "error"; the two sides need to agree on what they refuse,
    // not on the wording.
    EXPECT_EQ(t ? encodeLinkTransaction(*t) : "error", want[i]) << inputs[i];
  }
}

// ---- Reading and checking links ----

TEST_F(LinksTest, CurrentLinkReadsOnlyARealDestinationsLink) {
  auto h = home();
  // Three states side by side: accel has a dangling absolute link, files has a directory where the
  // link belongs, and runtime is itself a link. The first must be returned unresolved and the
  // others refused.
  fs::create_directories(homeDir / "accel");
  fs::create_symlink("/elsewhere/gen", homeDir / "accel" / "current");
  fs::create_directories(homeDir / "files" / "current");
  fs::create_directories(box.root / "real");
  fs::create_symlink(box.root / "real", homeDir / "runtime");
  struct Case {
    std::string dest, target, error;
  };
  const Case cases[] = {
      {"accel", "/elsewhere/gen", ""},
      {"files", "", "preserving non-link files/current"},
      {"runtime", "", "preserving linked prebuilt destination runtime"},
      {"nexil", "", "invalid prebuilt destination \"nexil\""},
      {"../x", "", "invalid prebuilt destination \"../x\""},
  };
  for (const auto& c : cases) {
    auto r = currentLink(h, c.dest);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.dest << ": " << r.error().text;
      EXPECT_EQ(*r, c.target);
    } else {
      ASSERT_FALSE(r) << c.dest;
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  fs::remove(homeDir / "runtime");
  auto absent = currentLink(h, "runtime");  // no destination directory at all
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, "");
  testkit::write_file(homeDir / "files" / "x", "");
  fs::remove_all(homeDir / "files");
  // A plain file in the destination's place gets the same refusal as a link, since anything but a
  // directory does.
  testkit::write_file(homeDir / "files", "");
  auto file = currentLink(h, "files");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text, "preserving linked prebuilt destination files");
}

// Control characters are refused in absolute targets too, while a space is allowed there but not
// in a version. The NUL case passes its length, as the string would otherwise end at "/a".
TEST(ValidLink, EmptyAbsoluteOrOneVersionComponent) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},           {"1.5.0", true},       {"v1_2+x-y", true},   {"/opt/gen", true},
      {"/opt/a b", true},   {"current", false},    {".", false},         {"..", false},
      {"a/b", false},       {"1.0 ", false},       {"1.0\r", false},     {"/opt/gen\r", false},
      {"/opt/\ngen", false}, {"/opt\tgen", false}, {std::string("/a\0b", 4), false}, {"é", false},
  };
  // PrintToString escapes control characters, so a failing case can be told from its neighbours in
  // the output.
  for (const auto& [target, ok] : cases) EXPECT_EQ(validLink(target), ok) << testing::PrintToString(target);
}

TEST_F(LinksTest, ValidateTargetAtWantsAGenerationWithItsExecutable) {
  generation("runtime", "1.0.0");
  // Lies outside the home, so the accel case that names it shows an absolute target being used as
  // it stands.
  fs::path store = generation("accel", "9.0.0", box.root / "store" / "accel" / "9.0.0");
  // The next three generations fail one condition each: noexec has content but mode 0644, empty is
  // executable but has no bytes, and dir has a directory under the executable's name.
  fs::create_directories(homeDir / "files" / "noexec" / "bin");
  testkit::write_file(homeDir / "files" / "noexec" / "bin" / "nexil-files", "x", fs::perms(0644));
  fs::create_directories(homeDir / "files" / "empty" / "bin");
  testkit::write_file(homeDir / "files" / "empty" / "bin" / "nexil-files", "", fs::perms(0755));
  fs::create_directories(homeDir / "files" / "dir" / "bin" / "nexil-files");
  // A link to the executable that stays inside the generation counts.
  fs::create_directories(homeDir / "files" / "linked" / "bin");
  testkit::write_file(homeDir / "files" / "linked" / "real", "#!/bin/sh\n", fs::perms(0755));
  // Relative to bin, "../real" leads to files/linked/real, which is inside the generation.
  fs::create_symlink("../real", homeDir / "files" / "linked" / "bin" / "nexil-files");
  const std::string base = homeDir.string();
  const std::string f = (homeDir / "files").string();
  struct Case {
    std::string dest, target, error;
  };
  // The two "missing snapshot runtime" cases end in ": ", so expectFailure() checks the prefix and
  // that the cause still reads as a missing file.
  const Case cases[] = {
      {"runtime", "1.0.0", ""},
      {"runtime", "", ""},
      {"accel", store.string(), ""},
      {"files", "linked", ""},
      {"nexil", "1.0.0", "invalid runtime link nexil -> 1.0.0"},
      {"runtime", "current", "invalid runtime link runtime -> current"},
      {"runtime", "1.0.0\r", "invalid runtime link runtime -> 1.0.0\r"},
      {"runtime", "2.0.0", "missing snapshot runtime " + base + "/runtime/2.0.0: "},
      {"accel", "1.0.0", "missing snapshot runtime " + base + "/accel/1.0.0: "},
      {"runtime", store.string(), "runtime target lacks an executable bin/qs: " + store.string()},
      {"files", "noexec", "runtime target lacks an executable bin/nexil-files: " + f + "/noexec"},
      {"files", "empty", "runtime target lacks an executable bin/nexil-files: " + f + "/empty"},
      {"files", "dir", "runtime target lacks an executable bin/nexil-files: " + f + "/dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest + " " + c.target);
    auto r = validateTargetAt(base, c.dest, c.target);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      expectFailure(r, c.error);
    }
  }
}

// ---- Switching ----

TEST_F(LinksTest, SetLinkSwapsOnlyWhileTheLinkHoldsBefore) {
  auto h = home();
  // An empty `before` asserts that there is no link yet.
  ASSERT_TRUE(setLink(h, "runtime", "", "1.0.0"));  // the destination is made on the way
  EXPECT_EQ(link("runtime"), "1.0.0");
  struct stat before {};
  ASSERT_EQ(::lstat(current("runtime").c_str(), &before), 0);

  // The link holds 1.0.0, not 0.9.0, so the call must fail and leave it alone.
  auto stale = setLink(h, "runtime", "0.9.0", "2.0.0");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "runtime link changed concurrently: runtime");
  EXPECT_EQ(link("runtime"), "1.0.0");

  ASSERT_TRUE(setLink(h, "runtime", "1.0.0", "1.0.0"));
  struct stat same {};
  ASSERT_EQ(::lstat(current("runtime").c_str(), &same), 0);
  // A replacement would come from a rename of a new link and so show another inode number.
  EXPECT_EQ(same.st_ino, before.st_ino);  // nothing to do is nothing done

  ASSERT_TRUE(setLink(h, "runtime", "1.0.0", "/opt/gen"));
  EXPECT_EQ(link("runtime"), "/opt/gen");
  // An empty `after` removes the link and leaves the directory.
  ASSERT_TRUE(setLink(h, "runtime", "/opt/gen", ""));
  EXPECT_FALSE(fs::exists(fs::symlink_status(current("runtime"))));
  EXPECT_TRUE(strays().empty());

  // currentLink() refuses the directory, and setLink() reports that as a concurrent change; the
  // directory must survive.
  fs::create_directories(current("files"));
  auto nonLink = setLink(h, "files", "", "1.0.0");
  ASSERT_FALSE(nonLink);
  EXPECT_EQ(nonLink.error().text, "runtime link changed concurrently: files");
  EXPECT_TRUE(fs::is_directory(current("files")));
}

TEST_F(LinksTest, SyncLinksPassesOverAnAbsentDestinationOnlyWhenNothingChangesThere) {
  auto h = home();
  fs::create_directories(homeDir / "runtime");
  // files has no directory here, but its change is empty on both sides, so it is skipped.
  const std::vector<linkChange> fine = {{"runtime", "1", "2"}, {"files", "", ""}};
  EXPECT_TRUE(syncLinks(h, fine));
  // Here a link should have been made, so the absent accel directory is an error.
  const std::vector<linkChange> missing = {{"accel", "", "2"}};
  auto r = syncLinks(h, missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().missing()) << r.error().text;
}

// Each refusal must leave the three links at 1.0.0 and no journal, whether it comes before the
// journal is written or in the middle of the switch.
TEST_F(LinksTest, PublishLinksSwitchesAllOrPutsEveryLinkBack) {
  generations("1.0.0");
  generations("2.0.0");
  auto h = home();
  for (const auto& d : kDests) setByHand(d, "1.0.0");
  std::vector<linkChange> changes;
  for (const auto& d : kDests) changes.push_back({d, "1.0.0", "2.0.0"});

  // The caller's inputs change before the third switch: the first two go back.
  int calls = 0;
  // Makes a check that fails on its n-th call. The counter is reset on creation, so each round
  // counts from one.
  auto stopAt = [&calls](int n) {
    calls = 0;
    return [&calls, n]() -> std::expected<void, Error> {
      if (++calls == n) return std::unexpected(Error("inputs changed"));
      return {};
    };
  };
  // Three changes call the check five times: 1 comes before the journal, 2 to 4 before each
  // switch, 5 after the flush. At n = 4 two links have already moved, and at n = 5 all three.
  for (int n : {1, 2, 3, 4, 5}) {
    auto r = publishLinks(Context(), h, changes, stopAt(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().text, "inputs changed");
    EXPECT_EQ(links(), allAt("1.0.0")) << n;
    EXPECT_FALSE(journalExists()) << n;
  }
  // The context is looked at after the journal is written, so this also shows that recovery
  // removes the journal of a cancelled run.
  Context cancelled;
  cancelled.cancel();
  auto c = publishLinks(cancelled, h, changes, [] { return std::expected<void, Error>(); });
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().canceled());
  EXPECT_EQ(links(), allAt("1.0.0"));
  EXPECT_FALSE(journalExists());

  // Refused before anything is written.
  setByHand("files", "2.0.0");
  // files already holds 2.0.0 while its change says 1.0.0, so the preliminary pass refuses the
  // whole set.
  auto moved = publishLinks(Context(), h, changes, [] { return std::expected<void, Error>(); });
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "runtime changed before publication");
  setByHand("files", "1.0.0");
  // Breaks the last of the three generations: accel and files pass their checks, yet neither may
  // be switched.
  fs::remove(homeDir / "runtime" / "2.0.0" / "bin" / "qs");
  auto broken = publishLinks(Context(), h, changes, [] { return std::expected<void, Error>(); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text, "runtime target lacks an executable bin/qs: " + (homeDir / "runtime/2.0.0").string());
  EXPECT_EQ(links(), allAt("1.0.0"));
  EXPECT_FALSE(journalExists());
  // Rebuilds the generation so that the run without interference below can succeed.
  generation("runtime", "2.0.0");

  ASSERT_TRUE(publishLinks(Context(), h, changes, [] { return std::expected<void, Error>(); }));
  EXPECT_EQ(links(), allAt("2.0.0"));
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(strays().empty());
}

TEST_F(LinksTest, PublishLinksReportsARefusedRecoveryAfterItsOwnFailure) {
  // The 1.0.0 generations are not made: publishing validates the new targets and compares the old
  // ones only as text.
  generations("2.0.0");
  auto h = home();
  for (const auto& d : kDests) setByHand(d, "1.0.0");
  std::vector<linkChange> changes;
  for (const auto& d : kDests) changes.push_back({d, "1.0.0", "2.0.0"});
  int calls = 0;
  // Before the second switch someone else repoints the first link.
  auto r = publishLinks(Context(), h, changes, [&]() -> std::expected<void, Error> {
    // Calls one and two pass: before the journal and before accel is switched. On the third, accel
    // stands at 2.0.0 and is moved to 7.0.0, which is neither its old nor its new target.
    if (++calls < 3) return {};
    setByHand("accel", "7.0.0");
    return std::unexpected(Error("inputs changed"));
  });
  ASSERT_FALSE(r);
  // Both errors appear, the cause first and the refused recovery after it.
  EXPECT_EQ(r.error().text, "inputs changed\nforeign runtime change during recovery; preserving accel");
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"accel", "7.0.0"}, {"files", "1.0.0"}, {"runtime", "1.0.0"}}));
  ASSERT_TRUE(journalExists());
  // The journal must stay, still uncommitted, since it is the record of what was under way.
  EXPECT_FALSE(journal().Committed);
  struct stat st {};
  ASSERT_EQ(::stat(journalPath().c_str(), &st), 0);
  // The mask covers the set-id and sticky bits as well, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---- Recovery ----

TEST_F(LinksTest, RecoverLinksRefusesAJournalItCannotTrust) {
  // runtime stands at 1.0.0 throughout. Each refusal must leave both the link and the journal's
  // bytes as they were.
  auto h = home();
  setByHand("runtime", "1.0.0");
  // The values go into the JSON unescaped, so "1.0.0\\r" in a case becomes the JSON escape \r and
  // decodes to a carriage return.
  auto change = [](const std::string& dest, const std::string& before, const std::string& after) {
    return "{\"Dest\":\"" + dest + "\",\"Before\":\"" + before + "\",\"After\":\"" + after + "\"}";
  };
  const std::string r12 = change("runtime", "1.0.0", "2.0.0");
  const std::string bad = "invalid prebuilt recovery journal; preserving .prebuilt.pending.json";
  const std::string badLink = "invalid prebuilt recovery link";
  // A journal without Schema counts as 0 and is refused. Four changes exceed the limit of three
  // before the repeated destination is noticed. The committed case is foreign because runtime
  // still holds its old target. The last document is well-formed, but its 70000 spaces exceed the
  // limit of 65536 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"{", bad},
      {R"({"Schema":2,"Changes":[)" + r12 + "]}", bad},
      {R"({"Changes":[)" + r12 + "]}", bad},
      {R"({"Schema":1,"Changes":[)" + r12 + "," + change("accel", "", "1") + "," + change("files", "", "1") + "," +
           change("files", "", "2") + "]}",
       bad},
      {R"({"Schema":1,"Changes":[)" + r12 + "," + r12 + "]}", badLink},
      {R"({"Schema":1,"Changes":[)" + change("nexil", "", "1") + "]}", badLink},
      {R"({"Schema":1,"Changes":[)" + change("runtime", "1.0.0", "current") + "]}", badLink},
      {R"({"Schema":1,"Changes":[)" + change("runtime", "1.0.0\\r", "2.0.0") + "]}", badLink},
      {R"({"Schema":1,"Changes":[)" + change("runtime", "0.1.0", "2.0.0") + "]}",
       "foreign runtime change during recovery; preserving runtime"},
      {R"({"Schema":1,"Committed":true,"Changes":[)" + r12 + "]}",
       "foreign runtime change during recovery; preserving runtime"},
      {R"({"Schema":1,"Changes":[)" + r12 + "]" + std::string(70000, ' ') + "}", bad},
  };
  for (const auto& [doc, message] : cases) {
    testkit::write_file(journalPath(), doc);
    auto r = recoverLinks(h);
    ASSERT_FALSE(r) << doc.substr(0, 200);
    EXPECT_EQ(r.error().text, message) << doc.substr(0, 200);
    EXPECT_EQ(testkit::read_file(journalPath()), doc);
    EXPECT_EQ(link("runtime"), "1.0.0");
  }
  fs::remove(journalPath());
  // A directory at the journal's path is not taken for an absent journal: it is refused like a
  // damaged one and left in place.
  fs::create_directories(journalPath());
  auto dir = recoverLinks(h);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, bad);
  EXPECT_TRUE(fs::is_directory(journalPath()));
  fs::remove(journalPath());
  EXPECT_TRUE(recoverLinks(h));  // nothing to recover
}

// `found` is the state a kill left and `after` what recovery must make of it. The cases are all
// switched, one switched, none switched, and all switched and committed; the uncommitted ones
// share one outcome.
TEST_F(LinksTest, RecoverLinksUndoesAnUncommittedSwitchAndFinishesACommittedOne) {
  auto h = home();
  struct Case {
    bool committed;
    std::map<std::string, std::string> found, after;
  };
  // accel 1 -> 2, files none -> 3, runtime 4 -> none
  const Case cases[] = {
      {false, {{"accel", "2"}, {"files", "3"}, {"runtime", "<none>"}}, {{"accel", "1"}, {"files", "<none>"}, {"runtime", "4"}}},
      {false, {{"accel", "2"}, {"files", "<none>"}, {"runtime", "4"}}, {{"accel", "1"}, {"files", "<none>"}, {"runtime", "4"}}},
      {false, {{"accel", "1"}, {"files", "<none>"}, {"runtime", "4"}}, {{"accel", "1"}, {"files", "<none>"}, {"runtime", "4"}}},
      {true, {{"accel", "2"}, {"files", "3"}, {"runtime", "<none>"}}, {{"accel", "2"}, {"files", "3"}, {"runtime", "<none>"}}},
  };
  linkTransaction t;
  // Covers a replaced, a new and a removed link, so the undo has to replace, remove and create in
  // turn.
  t.Changes = {{"accel", "1", "2"}, {"files", "", "3"}, {"runtime", "4", ""}};
  for (const auto& c : cases) {
    // No generation exists for these targets: recovery compares and moves links without opening
    // what they point at.
    for (const auto& [d, target] : c.found) {
      fs::create_directories(homeDir / d);
      fs::remove(current(d));
      if (target != "<none>") fs::create_symlink(target, current(d));
    }
    t.Committed = c.committed;
    testkit::write_file(journalPath(), encodeLinkTransaction(t));
    auto r = recoverLinks(h);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(links(), c.after);
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(strays().empty());
  }
}

// ---- Activation ----

TEST_F(LinksTest, ActivatePointsEachDestinationAtItsVerifiedPinnedGeneration) {
  pin("1.0.0");
  generations("1.0.0");
  ASSERT_TRUE(activated());
  EXPECT_EQ(links(), allAt("1.0.0"));
  EXPECT_FALSE(journalExists());

  // Already there: no journal, no link replaced.
  struct stat before {};
  ASSERT_EQ(::lstat(current("runtime").c_str(), &before), 0);
  ASSERT_TRUE(activated());
  struct stat again {};
  ASSERT_EQ(::lstat(current("runtime").c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, before.st_ino);

  // A generation changed after it was verified is never activated.
  pin("2.0.0");
  generations("2.0.0");
  // The receipt lists share.txt as it was written, so the altered content makes this generation
  // fail its check.
  testkit::write_file(homeDir / "files" / "2.0.0" / "share.txt", "altered");
  auto r = Activate(Context(), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "nexil-files 2.0.0 has not been verified and prepared");
  // accel comes before files and its generation is good, yet it must not move: all selections are
  // checked before publication starts.
  EXPECT_EQ(links(), allAt("1.0.0"));
  EXPECT_FALSE(journalExists());
  // Rebuilding restores the file and its records, after which the same pins activate.
  generation("files", "2.0.0");
  ASSERT_TRUE(activated());
  EXPECT_EQ(links(), allAt("2.0.0"));

  // Disabled: nothing is read or made.
  Options off = options;
  off.Disabled = true;
  off.DataHome = (box.root / "elsewhere").string();
  // The pins path does not exist either, so success shows that a disabled run returns before
  // reading the manifest.
  off.Pins = (box.root / "missing.json").string();
  EXPECT_TRUE(Activate(Context(), off));
  EXPECT_FALSE(fs::exists(box.root / "elsewhere"));
}

TEST_F(LinksTest, ActivateWantsARequestedAddOnComplete) {
  // The add-on names its base in With and shares its destination; its files are never placed in
  // the generation.
  const std::string addon = "\"velmo-webengine\":{\"Dest\":\"runtime\",\"With\":\"velmo\",\"Version\":\"5.0.0\","
                            "\"File\":\"we.tar.gz\",\"Sha256\":\"" +
                            std::string(64, 'c') + "\",\"Arch\":\"" + std::string(machineArch()) + "\"}";
  pin("1.0.0", addon);
  generations("1.0.0");
  options.Want = "velmo-webengine";
  auto r = Activate(Context(), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "requested add-on velmo-webengine is incomplete");
  // The base parts are all ready, but the incomplete add-on holds back the whole activation.
  EXPECT_EQ(links(), allAt("<none>"));
  EXPECT_FALSE(journalExists());
  // Without the request the add-on is not asked for, and the same generations activate.
  options.Want = "";
  ASSERT_TRUE(activated());
  EXPECT_EQ(links(), allAt("1.0.0"));

  // A package's generation without it is activated all the same, and said so.
  pin("2.0.0", addon);
  generations("2.0.0");
  fs::path store = box.root / "store" / "runtime" / "2.0.0";
  fs::create_directories(store.parent_path());
  // Moves the generation out of the home and puts a link in its place, which is how a package's
  // generation is told from one of our own.
  fs::rename(homeDir / "runtime" / "2.0.0", store);
  fs::remove(store / ".nexil-bundle.json");  // a package's generation has no receipt
  fs::create_symlink(store, homeDir / "runtime" / "2.0.0");
  options.Want = "velmo-webengine";
  std::ostringstream log;
  options.Log = &log;
  ASSERT_TRUE(activated());
  // The link still takes the version name 2.0.0, not the store path, though the generation is
  // reached through another link.
  EXPECT_EQ(log.str(), "velmo-webengine is unavailable in the package; preserving the package's runtime\n");
  EXPECT_EQ(links(), allAt("2.0.0"));
}

// With a holder that never lets go, the wait must end in a deadline error and no link may be made.
TEST_F(LinksTest, ActivateWaitsAnHourForTheLockAndSaysSoOnce) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  pin("1.0.0");
  generations("1.0.0");
  holdLock();
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_CLOCK", "1000000");
  env.set("NEXIL_TEST_SLEEP_LOG", "/dev/null");  // the waits take no real time
  testing::internal::CaptureStderr();
  auto r = Activate(Context(), options);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().deadlineExceeded()) << r.error().text;
  // However many times the lock is tried, stderr must carry one line in total.
  EXPECT_EQ(testkit::split_lines(err).size(), 1u) << err;
  EXPECT_NE(err.find("nexil"), std::string::npos) << err;
  EXPECT_EQ(links(), allAt("<none>"));
  // With the holder gone the same call goes through, so the failure came from the lock and not
  // from the setup.
  release();
  ASSERT_TRUE(activated());
}

// ---- Listing and restoring ----

TEST_F(LinksTest, LinksThenRestoreLinksRoundTrips) {
  // Gives each destination a different kind of entry: accel an absolute target, files a version
  // other than the pinned one, and runtime no link.
  pin("1.0.0");
  generations("1.0.0");
  generations("2.0.0");
  fs::path store = generation("accel", "9.0.0", box.root / "store" / "accel" / "9.0.0");
  setByHand("accel", store.string());
  setByHand("files", "2.0.0");
  auto listed = Links(options);
  ASSERT_TRUE(listed) << listed.error().text;
  // The runtime entry keeps its trailing space, which stands for an empty target and removes the
  // link on restore.
  const std::vector<std::string> want = {"accel " + store.string(), "files 2.0.0", "runtime "};
  EXPECT_EQ(*listed, want);
  std::string text;
  for (const auto& l : *listed) text += l + "\n";
  fs::path file = box.root / "prebuilt-links";
  testkit::write_file(file, text);

  // Validation accepts the empty runtime target and changes nothing; the links are then set to
  // 1.0.0 so that the real restore has three differences to apply.
  ASSERT_TRUE(RestoreLinks(Context(), file.string(), true, options));
  for (const auto& d : kDests) setByHand(d, "1.0.0");
  ASSERT_TRUE(RestoreLinks(Context(), file.string(), false, options));
  auto again = Links(options);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, want);
  EXPECT_FALSE(journalExists());

  // A destination the file does not name keeps its link; a bare name and
  // a name with a space both remove one.
  for (const char* removal : {"\n\nfiles\n  \n", "files \n"}) {
    setByHand("files", "1.0.0");
    testkit::write_file(file, removal);
    ASSERT_TRUE(RestoreLinks(Context(), file.string(), false, options));
    EXPECT_EQ(link("files"), "<none>");
    EXPECT_EQ(link("accel"), store.string());
  }
  EXPECT_TRUE(RestoreLinks(Context(), (box.root / "absent").string(), false, options));
  EXPECT_TRUE(RestoreLinks(Context(), (box.root / "absent").string(), true, options));
}

// Validation and restore must refuse the same files with the same messages, and neither may touch
// the existing link or leave a journal.
TEST_F(LinksTest, RestoreLinksRefusesALinksFileItCannotUse) {
  generations("1.0.0");
  const std::string base = homeDir.string();
  // Lines are taken in file order, so with two bad line ends the error names files, the first. In
  // the double-space case the second space belongs to the target, which is why the message shows
  // two.
  const std::pair<std::string, std::string> cases[] = {
      {"runtime 1.0.0\r\n", "invalid runtime link runtime -> 1.0.0\r"},
      {"files 1.0.0\r\nruntime 1.0.0\r\n", "invalid runtime link files -> 1.0.0\r"},
      {"runtime 1.0.0\nruntime 1.0.0\n", "duplicate snapshot destination runtime"},
      {"nexil 1.0.0\n", "invalid runtime link nexil -> 1.0.0"},
      {"runtime  1.0.0\n", "invalid runtime link runtime ->  1.0.0"},
      {"runtime current\n", "invalid runtime link runtime -> current"},
      {"accel 3.0.0\n", "missing snapshot runtime " + base + "/accel/3.0.0: "},
  };
  fs::path file = box.root / "prebuilt-links";
  setByHand("runtime", "1.0.0");
  for (bool validateOnly : {true, false}) {
    for (const auto& [text, message] : cases) {
      testkit::write_file(file, text);
      SCOPED_TRACE(text);
      expectFailure(RestoreLinks(Context(), file.string(), validateOnly, options), message);
      EXPECT_EQ(link("runtime"), "1.0.0");
      EXPECT_FALSE(journalExists());
    }
  }
  Options relative = options;
  relative.DataHome = "data";
  // The links file has to exist here, because an absent one returns success before the data home
  // is looked at.
  testkit::write_file(file, "runtime 1.0.0\n");
  for (bool validateOnly : {true, false}) {
    auto r = RestoreLinks(Context(), file.string(), validateOnly, relative);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "prebuilt data home must be absolute");
  }
}

// Listing reads the manifest and the links but creates nothing, and gives an error where a line
// could not be restored later.
TEST_F(LinksTest, LinksListsWhatThePinsNameAndRefusesWhatItCannotList) {
  // No home yet: every destination without a link, and nothing made.
  pin("1.0.0");
  auto empty = Links(options);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(*empty, (std::vector<std::string>{"accel ", "files ", "runtime "}));
  EXPECT_FALSE(fs::exists(homeDir));

  // Base and add-on share a destination and must give one line. Listing looks at no more than
  // Dest, so the other fields can be left out.
  testkit::write_file(pins, R"({"Parts":{"velmo":{"Dest":"runtime"},"we":{"Dest":"runtime","With":"velmo"}}})");
  auto one = Links(options);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<std::string>{"runtime "});

  // All parts of the manifest are walked, whatever their Arch, so an unknown destination is
  // refused even on a part for another machine.
  testkit::write_file(pins, R"({"Parts":{"velmo":{"Dest":"runtime"},"x":{"Dest":"tools","Arch":"mips"}}})");
  auto other = Links(options);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "unsupported runtime destination tools");

  pin("1.0.0");
  fs::create_directories(current("files"));
  auto dir = Links(options);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "preserving non-link " + current("files").string());
  fs::remove(current("files"));
  // The link can be read, but validLink() refuses the tab, so the name never reaches a links file.
  setByHand("files", "bad\tname");
  auto bad = Links(options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid current runtime link");
}

// The same competing holder as in the activation test, but with the short limit that Links() sets
// for itself.
TEST_F(LinksTest, LinksGivesUpAfterFiveSecondsOfAnotherHolder) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  pin("1.0.0");
  holdLock();
  testkit::ScopedEnv env;
  env.set("NEXIL_TEST_CLOCK", "1000000");
  env.set("NEXIL_TEST_SLEEP_LOG", "/dev/null");  // the waits take no real time
  // Taken from the real clock, which the test hooks do not move, so it shows that the five seconds
  // passed without real waiting.
  const auto started = std::chrono::steady_clock::now();
  auto r = Links(options);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().deadlineExceeded()) << r.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the test clock's five seconds
  // Validation takes no lock.
  generations("1.0.0");
  testkit::write_file(box.root / "prebuilt-links", "runtime 1.0.0\n");
  // The holder still has the lock, so this would not succeed if validation tried to take it.
  EXPECT_TRUE(RestoreLinks(Context(), (box.root / "prebuilt-links").string(), true, options));
  release();
  EXPECT_TRUE(Links(options));
}

// ---- Killed part-way ----

// Watches every `current` while a child switches them, keeping each
// target it saw ("<none>" for a missing link).
class LinkWatcher {
 public:
  // The links as they stand at the start and at the stop are always seen:
  // the thread alone may not get to run before the work begins or after
  // it has ended on a busy machine.
  explicit LinkWatcher(fs::path home) : home_(std::move(home)) {
    // Runs before the thread starts, so the two never write to seen_ at once.
    sample();
    thread_ = std::thread([this] { run(); });
  }
  ~LinkWatcher() { stop(); }
  std::map<std::string, std::set<std::string>> stop() {
    // Set before the join, or the loop in run() would not end.
    done_ = true;
    // The destructor calls stop() again after a test has; the joined thread makes that second call
    // just return what was seen.
    if (thread_.joinable()) {
      thread_.join();
      // After the join no other thread touches seen_, so the final sample needs no lock.
      sample();
    }
    return seen_;
  }

 private:
  void sample() {
    for (const auto& d : kDests) seen_[d].insert(readLinkAt(home_ / d / "current"));
  }
  void run() {
    // Samples before testing the flag, so the thread takes at least one look even if stop() was
    // called at once.
    do {
      sample();
    } while (!done_);
  }
  fs::path home_;
  // Written by the stopping thread and read by the sampling one, hence atomic; seen_ is instead
  // kept to one thread at a time.
  std::atomic<bool> done_{false};
  std::map<std::string, std::set<std::string>> seen_;
  std::thread thread_;
};

// Both stay false when the operation reported failure, which exits with 3, or when the pipe could
// not be made.
struct Ending {
  bool exited = false;
  bool killed = false;
};

// Runs `op` in a child with NEXIL_TEST_FAULT=`fault`. The child starts
// only once `started` has run here, so that a watcher's thread is never
// live across the fork.
Ending inChild(const std::string& fault, const std::function<bool()>& op,
               const std::function<void()>& started = {}, std::optional<std::chrono::microseconds> killAfter = {}) {
  // A gate for the child: it blocks on the read end until the parent closes the write end, by
  // which time the watcher has taken its first sample.
  int go[2];
  if (::pipe(go) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    // Nothing is ever written; the read returns at end of file. The child has to close its own
    // copy of the write end first, or it would hold the gate shut itself.
    char c;
    (void)!::read(go[0], &c, 1);
    ::setenv("NEXIL_TEST_FAULT", fault.c_str(), 1);
    ::_exit(op() ? 0 : 3);
  }
  ::close(go[0]);
  if (started) started();
  ::close(go[1]);
  // The delay counts from the opening of the gate, so starting the watcher does not eat into it.
  // If the child has already ended, the signal finds only an unreaped process.
  if (killAfter) {
    std::this_thread::sleep_for(*killAfter);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Decodes the wait status: a normal exit with 0 means the operation succeeded, and death counts
  // as a kill only for SIGKILL, so a crash is not mistaken for the planned stop.
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL};
}

// Stops a switch from 1.0.0 to 2.0.0 at each fault point and follows it with an activation or a
// restore, checking both what the kill left and what the next run makes of it.
TEST_F(LinksTest, AKilledActivationIsRolledBackOrForwardByTheNextRun) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  struct Case {
    std::string fault;
    int switched;
    bool committed;
  };
  // The number after the colon picks which arrival at the point kills: "links-switch:2" stops
  // after the second link has moved, so accel and files are new and runtime is old. The commit
  // point follows the second journal write, so that case alone is committed.
  const Case cases[] = {
      {"links-journal:1", 0, false}, {"links-switch:1", 1, false}, {"links-switch:2", 2, false},
      {"links-switch:3", 3, false},  {"links-sync:1", 3, false},   {"links-commit:1", 3, true},
  };
  generations("1.0.0");
  generations("2.0.0");
  fs::path file = box.root / "prebuilt-links";
  testkit::write_file(file, "accel 1.0.0\nfiles 1.0.0\nruntime 1.0.0\n");
  auto activate = [this] { return static_cast<bool>(Activate(Context(), options)); };
  auto restore = [this, &file] { return static_cast<bool>(RestoreLinks(Context(), file.string(), false, options)); };
  for (const auto& c : cases) {
    for (bool nextActivates : {true, false}) {
      SCOPED_TRACE(c.fault + (nextActivates ? " then activate" : " then restore"));
      pin("1.0.0");
      for (const auto& d : kDests) setByHand(d, "1.0.0");
      pin("2.0.0");
      std::optional<LinkWatcher> watcher;
      // The watcher is created in the callback, after the fork and before the child is let go, so
      // it covers the whole switch.
      Ending killed = inChild(c.fault, activate, [&] { watcher.emplace(homeDir); });
      auto seen = watcher->stop();
      ASSERT_TRUE(killed.killed);
      for (const auto& d : kDests) {
        for (const auto& target : seen[d]) EXPECT_TRUE(target == "1.0.0" || target == "2.0.0") << d << " " << target;
      }
      // Changes are applied in kDests order, so the first `switched` entries hold the new target
      // and the rest the old.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(link(kDests[i]), i < c.switched ? "2.0.0" : "1.0.0") << kDests[i];
      ASSERT_TRUE(journalExists());
      EXPECT_EQ(journal().Committed, c.committed);

      // The next run recovers before it plans: stopped right after its own
      // journal write, that journal shows where recovery left the links.
      Ending next = inChild("links-journal:1", nextActivates ? std::function<bool()>(activate) : restore);
      const std::string recovered = c.committed ? "2.0.0" : "1.0.0";
      const std::string wanted = nextActivates ? "2.0.0" : "1.0.0";
      // When recovery already lands on the wanted version, no change is planned, the journal point
      // is never reached and the child exits normally. Otherwise it dies there: a committed switch
      // followed by a restore recovers to 2.0.0 and wants 1.0.0.
      if (recovered == wanted) {
        EXPECT_TRUE(next.exited);
        EXPECT_FALSE(journalExists());
      } else {
        ASSERT_TRUE(next.killed);
        auto t = journal();
        ASSERT_EQ(t.Changes.size(), 3u);
        for (const auto& change : t.Changes) EXPECT_EQ(change.Before, recovered) << change.Dest;
      }
      // A third run, without a fault, clears up whatever the second left and must reach the wanted
      // links.
      EXPECT_TRUE(nextActivates ? activate() : restore());
      EXPECT_EQ(links(), allAt(wanted));
      EXPECT_FALSE(journalExists());
      EXPECT_TRUE(strays().empty());
    }
  }
}

// Complements the fixed fault points with kills by delay, which need no test hooks and can land
// between any two steps.
TEST_F(LinksTest, KilledAtAnyMomentTheLinksComeBackTogether) {
  generations("1.0.0");
  generations("2.0.0");
  pin("1.0.0");
  ASSERT_TRUE(activated());
  auto activate = [this] { return static_cast<bool>(Activate(Context(), options)); };
  // How long one whole switch takes here: the kills spread over it.
  pin("2.0.0");
  auto started = std::chrono::steady_clock::now();
  // The measured time includes the fork and the exit, so some of the later kills can come after
  // the work is done.
  ASSERT_TRUE(inChild("", activate).exited);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // The seed is fixed, so each run draws the same sequence; the delays differ only with the
  // measured time.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 32; ++round) {
    // The measuring run left the links at 2.0.0, so round 0 pins 1.0.0, and alternating versions
    // gives later rounds something to switch.
    pin(round % 2 == 0 ? "1.0.0" : "2.0.0");
    seed = seed * 1103515245u + 12345u;
    // The low bits of this generator are its weakest and are shifted out. The modulus whole + 1
    // allows delays from 0 up to the whole time and can never be zero.
    auto delay = std::chrono::microseconds((seed >> 8) % (whole.count() + 1));
    std::optional<LinkWatcher> watcher;
    // The ending is not checked: a child may be killed or finish first, and both must leave links
    // that recovery brings together.
    inChild("", activate, [&] { watcher.emplace(homeDir); }, delay);
    auto seen = watcher->stop();
    for (const auto& d : kDests) {
      for (const auto& t : seen[d]) EXPECT_TRUE(t == "1.0.0" || t == "2.0.0") << round << " " << d << " " << t;
    }
    auto h = home();
    // Called without the lock: the child has been reaped and the watcher only reads, so nobody
    // else changes this home.
    auto r = recoverLinks(h);
    ASSERT_TRUE(r) << r.error().text;
    auto after = links();
    // Either version is right, depending on whether the kill came before the commit; a mixture is
    // not.
    EXPECT_TRUE(after == allAt("1.0.0") || after == allAt("2.0.0")) << round << " after " << delay.count() << " us";
  }
}

// A restore that mixes an absolute target, a version and a removal must be undone as a whole by an
// activation, though the two plan from different inputs.
TEST_F(LinksTest, AKilledRestoreIsRolledBackByTheNextActivation) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  pin("2.0.0");
  generations("1.0.0");
  generations("2.0.0");
  fs::path store = generation("accel", "9.0.0", box.root / "store" / "accel" / "9.0.0");
  for (const auto& d : kDests) setByHand(d, "2.0.0");
  fs::path file = box.root / "prebuilt-links";
  // The last line has an empty target, so the third switch removes the runtime link.
  testkit::write_file(file, "accel " + store.string() + "\nfiles 1.0.0\nruntime \n");
  std::optional<LinkWatcher> watcher;
  Ending killed = inChild(
      "links-switch:3", [&] { return static_cast<bool>(RestoreLinks(Context(), file.string(), false, options)); },
      [&] { watcher.emplace(homeDir); });
  auto seen = watcher->stop();
  ASSERT_TRUE(killed.killed);
  // An exact set is possible because the watcher samples before the child starts and after it has
  // died, so both the old and the new target are seen.
  EXPECT_EQ(seen["accel"], (std::set<std::string>{"2.0.0", store.string()}));
  EXPECT_EQ(seen["files"], (std::set<std::string>{"2.0.0", "1.0.0"}));
  for (const auto& t : seen["runtime"]) EXPECT_TRUE(t == "2.0.0" || t == "<none>") << t;
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"accel", store.string()}, {"files", "1.0.0"}, {"runtime", "<none>"}}));

  // Rolled back, everything is at its pin already: no journal of its own.
  Ending next = inChild("links-journal:1", [&] { return static_cast<bool>(Activate(Context(), options)); });
  // The fault sits right after the first journal write, so a normal exit shows that activation
  // planned no change once recovery had restored 2.0.0.
  EXPECT_TRUE(next.exited);
  EXPECT_EQ(links(), allAt("2.0.0"));
  EXPECT_FALSE(journalExists());
}

// While a foreign link blocks recovery, activation, restore, listing and validation must all
// refuse, and none may alter the journal or the links.
TEST_F(LinksTest, AForeignChangeDuringAnInterruptedSwitchBlocksUntilDealtWith) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  generations("1.0.0");
  generations("2.0.0");
  generation("runtime", "3.0.0");
  for (const auto& d : kDests) setByHand(d, "1.0.0");
  pin("2.0.0");
  // Stops after accel has moved to 2.0.0, with files and runtime still at 1.0.0.
  ASSERT_TRUE(inChild("links-switch:1", [&] { return static_cast<bool>(Activate(Context(), options)); }).killed);
  // 3.0.0 is neither the old nor the new target in the journal, though it names a complete
  // generation.
  setByHand("runtime", "3.0.0");
  const std::string journalBytes = testkit::read_file(journalPath());
  fs::path file = box.root / "prebuilt-links";
  testkit::write_file(file, "runtime 1.0.0\n");

  const std::string foreign = "foreign runtime change during recovery; preserving runtime";
  auto a = Activate(Context(), options);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, foreign);
  auto r = RestoreLinks(Context(), file.string(), false, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, foreign);
  auto l = Links(options);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text, "recover the runtime transaction before saving snapshot links");
  auto v = RestoreLinks(Context(), file.string(), true, options);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, "runtime transaction needs recovery before validating snapshot links");
  EXPECT_EQ(testkit::read_file(journalPath()), journalBytes);
  // accel stays at 2.0.0: recovery checks all links before undoing any, so the foreign runtime
  // keeps even the matching ones from being moved.
  EXPECT_EQ(links(), (std::map<std::string, std::string>{{"accel", "2.0.0"}, {"files", "1.0.0"}, {"runtime", "3.0.0"}}));

  // Put back by hand, the next activation recovers and finishes.
  setByHand("runtime", "1.0.0");
  ASSERT_TRUE(activated());
  EXPECT_EQ(links(), allAt("2.0.0"));
  EXPECT_FALSE(journalExists());
}

}  // namespace
}  // namespace nexil::prebuilt
