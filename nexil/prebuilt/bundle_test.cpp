/*
 * Exercises part selection, the on-disk records, staging, recovery and the whole fetch on real
 * directories, with archives packed by tar and served from a local HTTP server. The Generations
 * fixture builds the archives, the pins that carry their digests and a home to stage into;
 * Fetching adds an add-on part to the same pins. Tests judge the outcome from outside: inode
 * numbers show whether a tree was replaced, the server's request log shows what was downloaded,
 * and dot names left in a destination show unfinished work. Cases that need a fault point or a
 * test clock are skipped when the test hooks are not built in.
 */
#include "nexil/prebuilt/bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/hooks.h"
#include "base/sha256.h"
#include "nexil/prebuilt/links.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/record.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Writes the high half of each byte and then the low half, so 0x0a becomes "0a" and a digest is 64
// lowercase characters, the form used in the pins and the .sha256 records.
std::string hexSum(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : base::sha256(bytes)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Has the length and alphabet of a real digest. The tests that use it download nothing, so no file
// has to match it.
const std::string kSum(64, 'a');

// An empty arch ties the part to no machine, which is why the velmo pins below are expected to be
// selected wherever the test runs.
Part pin(std::string dest, std::string version, std::string arch = "") {
  return Part{.Dest = std::move(dest), .Version = std::move(version), .File = "f.tar.gz", .Sha256 = kSum,
              .Arch = std::move(arch)};
}

// Keeps the order of the selection, so comparing the result checks the order as well as the
// members.
std::vector<std::string> names(const std::vector<Selection>& s) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.Name + "@" + x.Version);
  return out;
}

// ---- Selection ----

TEST(Selected, ArchitectureValidityAndOwnership) {
  // Differs from the running machine on either architecture: aarch64 on an x86_64 machine, x86_64
  // on anything else. The expectations below therefore need no branch per machine.
  const std::string other = machineArch() == "x86_64" ? "aarch64" : "x86_64";
  struct Case {
    const char* what;
    std::map<std::string, Part> parts;
    std::vector<std::string> want;  // selected, in order
    const char* error;              // or this failure
  };
  // The Arch field decides, not the suffix of the name: in the first case nexil-accel-aarch64 is
  // dropped because its Arch is the other one, and in the second the same name collides because
  // its Arch is this machine's. The version becomes a directory name beside the link called
  // current, so "current", ".." and "1/2" must be refused. The bad pin of another architecture
  // shows that skipping comes before validation.
  const std::vector<Case> cases = {
      {"the build's accel only, base parts by name",
       {{"velmo", pin("runtime", "1.0.0")},
        {"nexil-files", pin("files", "3.0.0")},
        {"nexil-accel", pin("accel", "2.0.0", std::string(machineArch()))},
        {"nexil-accel-aarch64", pin("accel", "2.0.1", other)}},
       {"nexil-accel@2.0.0", "nexil-files@3.0.0", "velmo@1.0.0"},
       nullptr},
      {"two accels for this machine", {{"nexil-accel", pin("accel", "2.0.0", std::string(machineArch()))},
        {"nexil-accel-aarch64", pin("accel", "2.0.0", std::string(machineArch()))}}, {},
       "multiple runtime parts own accel"},
      {"a name with another destination", {{"velmo", pin("accel", "1.0.0")}}, {}, "unsupported runtime part velmo"},
      {"an unknown part", {{"other", pin("runtime", "1.0.0")}}, {}, "unsupported runtime part other"},
      {"version current", {{"velmo", pin("runtime", "current")}}, {}, "velmo has no valid compatible release pin"},
      {"version ..", {{"velmo", pin("runtime", "..")}}, {}, "velmo has no valid compatible release pin"},
      {"version with a slash", {{"velmo", pin("runtime", "1/2")}}, {}, "velmo has no valid compatible release pin"},
      {"an invalid pin of another architecture is skipped",
       {{"velmo", pin("runtime", "1.0.0")}, {"nexil-accel", pin("accel", "..", other)}}, {"velmo@1.0.0"}, nullptr},
      {"no parts", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.Parts = c.parts;
    auto got = Selected(m, Options{});
    // A null error means success is expected, and then an empty want means that nothing may be
    // selected.
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().text, c.error) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(names(*got), c.want) << c.what;
    }
  }
  Manifest m;
  m.Parts = {{"velmo", pin("runtime", "1.0.0")}};
  // Disabled yields an empty selection and no error, even though the manifest holds a part that
  // would otherwise be chosen.
  auto off = Selected(m, Options{.Disabled = true});
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
}

// An add-on is chosen in one of two ways: the dotted When path leads to the JSON value true in the
// configuration, or Want lists its name among words separated by white space. Either one is
// enough.
TEST(Selected, AddOnsBySwitchOrWish) {
  testkit::Sandbox box;
  const fs::path config = box.root / "config.json";
  Manifest m;
  m.Parts = {{"velmo", pin("runtime", "1.0.0")}};
  Part addon = pin("runtime", "9.9.9");
  addon.With = "velmo";
  addon.File = "we.tar.gz";
  addon.When = "a.b";
  m.Parts["velmo-webengine"] = addon;
  struct Case {
    const char* config;  // null: no file
    const char* want;
    const char* when;
    bool selected;
  };
  // The string "true" and the number 1 do not count as true, and a configuration that is absent,
  // malformed or of another shape leaves the add-on off without an error. An empty When is not a
  // wildcard: it looks up the empty key, so {"":true} selects and {"a":{"b":true}} does not.
  const Case cases[] = {
      {R"({"a":{"b":true}})", "", "a.b", true},
      {R"({"a":{"b":"true"}})", "", "a.b", false},
      {R"({"a":{"b":1}})", "", "a.b", false},
      {R"({"a":{"b":false}})", "", "a.b", false},
      {R"({"a":true})", "", "a.b", false},
      {R"({"a":{"c":true}})", "", "a.b", false},
      {"not json", "", "a.b", false},
      {R"([true])", "", "a.b", false},
      {nullptr, "", "a.b", false},
      {nullptr, " other\tvelmo-webengine ", "a.b", true},
      {R"({"a":{"b":true}})", "", "", false},
      {R"({"":true})", "", "", true},
      {nullptr, "velmo-webengine", "", true},
  };
  for (const auto& c : cases) {
    // Removed first so that a case without a configuration does not read the file of the case
    // before it.
    fs::remove(config);
    if (c.config) testkit::write_file(config, c.config);
    m.Parts["velmo-webengine"].When = c.when;
    auto got = Selected(m, Options{.Config = config.string(), .Want = c.want});
    ASSERT_TRUE(got) << got.error().text;
    std::vector<std::string> want = {"velmo@1.0.0"};
    // The add-on takes its base's version: it goes into that generation.
    if (c.selected) want.push_back("velmo-webengine@1.0.0");
    EXPECT_EQ(names(*got), want) << (c.config ? c.config : "(none)") << " want=" << c.want << " when=" << c.when;
  }
}

TEST(Selected, AConfigurationThatIsNoBoundedRegularFileIsAReadFailure) {
  testkit::Sandbox box;
  Manifest m;
  m.Parts = {{"velmo", pin("runtime", "1.0.0")}};
  // A plain open of a FIFO for reading blocks until a writer appears. None does here, so a reader
  // that did not allow for this would hang instead of reporting an error.
  const fs::path fifo = box.root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = box.root / "big.json";
  fs::create_directories(box.root / "dir");
  {
    testkit::write_file(big, "");
    // 16777217 bytes, one more than the bound. Growing the file by resizing avoids writing that
    // much data.
    fs::resize_file(big, (16u << 20) + 1);
  }
  for (const fs::path& p : {fifo, big, box.root / "dir"}) {
    auto got = Selected(m, Options{.Config = p.string()});
    ASSERT_FALSE(got) << p;
    // The error has to name the path, so that a user can tell which file was refused.
    EXPECT_THAT(got.error().text, HasSubstr(p.string()));
  }
  testkit::write_file(big, "{}");
  // Resizing pads the two bytes with zeros up to 16777216, the largest size that is accepted.
  fs::resize_file(big, 16u << 20);  // at the bound: read, and not an object
  EXPECT_TRUE(Selected(m, Options{.Config = big.string()}));
}

// ---- Records ----

TEST(Records, ReceiptAndJournalAsGoWritesThem) {
  bundleReceipt r;
  r.SHA256 = kSum;
  // These entries aim at the places where JSON writers differ. Go escapes <, > and & as well as
  // U+2028 by default, and it sorts map keys by byte, which puts "Z" ahead of "bin/qs". The
  // symbolic link carries a target and no hash, the files the reverse.
  r.Files = {{"bin/qs", {hexSum("x"), "", 0755}},
             {"lib/a<b>&c", {hexSum(""), "", 0644}},
             {"lib/link", {"", "../x\u2028y<", mode::kSymlink | 0777}},
             {"Z", {hexSum("z"), "", 0600}}};
  // The device number is 2^64-1, which would be damaged by passing through a signed 64-bit integer
  // or a double.
  stagedBundle s{"1.0.0", ".nexil-stage-0123456789abcdef01234567", {1, 2}, {18446744073709551615ull, 4}};
  json in = json::object();
  json files = json::object();
  for (const auto& [k, f] : r.Files) files[k] = {{"Hash", f.Hash}, {"Link", f.Link}, {"Mode", f.Mode}};
  in["Receipt"] = {{"Schema", 1}, {"SHA256", r.SHA256}, {"Files", files}};
  in["Staged"] = {{"Version", s.Version},
                  {"Temp", s.Temp},
                  {"Before", {{"Device", 1}, {"Inode", 2}}},
                  {"Prepared", {{"Device", s.Prepared.Device}, {"Inode", 4}}}};
  std::string go = testkit::go_run("bundle_records.go", in.dump());
  // Compares bytes, not parsed values, so key order, spacing and escapes must all agree. The
  // receipt comes first because both records are checked as one string.
  EXPECT_EQ(encodeReceipt(r) + encodeStaged(s), go);

  auto back = decodeReceipt(encodeReceipt(r));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, r);
  auto j = decodeStaged(encodeStaged(s));
  ASSERT_TRUE(j) << j.error().text;
  EXPECT_EQ(*j, s);

  // Keys in any case, unknown keys ignored, as the records are read back.
  auto loose = decodeReceipt(R"({"schema":1,"sha256":"x","extra":[1],"FILES":{"a":{"hash":"h","MODE":420}}})");
  ASSERT_TRUE(loose) << loose.error().text;
  EXPECT_EQ(loose->SHA256, "x");
  // 420 is 0644 in decimal, as JSON has no octal numbers. Link was not given and stays empty.
  EXPECT_EQ(loose->Files.at("a"), (bundleFile{"h", "", 420}));
  // Tolerance ends at the types: a string where a number belongs and a negative inode are both
  // decoding failures.
  EXPECT_FALSE(decodeReceipt(R"({"Schema":"1"})"));
  EXPECT_FALSE(decodeStaged(R"({"Before":{"Inode":-1}})"));
}

// ---- Generations ----

struct Entry {
  // For a symbolic link, data and mode are ignored when the tree is written out; the link text
  // alone counts.
  std::string data;
  unsigned mode = 0644;
  std::string link;  // a symbolic link when set
};
using Tree = std::map<std::string, Entry>;

// Small, but accepted as a velmo archive: bin/qs has to be there and be executable. The relative
// link checks that links are unpacked and recorded as links.
Tree runtimeTree() {
  return {{"bin/qs", {"#!/bin/sh\necho qs\n", 0755}},
          {"lib/libq.so.1", {"library bytes\n", 0644}},
          {"lib/libq.so", {"", 0777, "libq.so.1"}},
          {"share/doc/README", {"read me\n"}}};
}

// Gives each test its own sandbox, mirror and home. A test changes the archives or the pins, calls
// stage() and then looks at the home. Nothing is staged by the setup itself.
class Generations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a listening server each download would fail for a reason that has nothing to do with
    // the test.
    ASSERT_GT(server.port(), 0);
    fs::create_directories(www);
    fs::create_directories(pinsPath.parent_path());
    // The digests must be known before writePins runs, because it copies them into the pins.
    velmoSum = release("velmo.tar.gz", runtimeTree());
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    accelSum = release("accel.tar.gz", {{"nexil-accel", {"\x7f" "ELF accel\n", 0755}}});
    writePins();
  }

  // A release archive with one top directory, served from www.
  std::string release(const std::string& file, const Tree& tree, const std::string& top = "pkg") {
    fs::path src = box.root / "src" / file;
    // A test may pack the same file name twice. Without this, a file dropped from the second tree,
    // such as bin/qs, would still be in the archive.
    fs::remove_all(src);
    for (const auto& [path, e] : tree) {
      fs::path p = src / top / path;
      fs::create_directories(p.parent_path());
      if (!e.link.empty()) {
        fs::create_symlink(e.link, p);
      } else {
        testkit::write_file(p, e.data);
        fs::permissions(p, fs::perms(e.mode));
      }
    }
    auto r = testkit::run_process("/usr/bin/tar", {"tar", "--owner=0", "--group=0", "-czf", (www / file).string(),
                                                   "-C", src.string(), top},
                                  box.env, {});
    EXPECT_EQ(r.status, 0) << r.err;
    // Taken from the packed file, not the tree: tar stores modification times, so packing an equal
    // tree again can give another digest. Callers must pin the value returned here.
    return hexSum(testkit::read_file(www / file));
  }

  // Uses the digests as they stand at the call, so a test that changes velmoSum must call this
  // again. Leaving out the accel keeps the test to a single part.
  void writePins(bool accel = true) {
    json parts = json::object();
    parts["velmo"] = {{"Dest", "runtime"}, {"Version", "1.0.0"}, {"File", "velmo.tar.gz"}, {"Sha256", velmoSum}};
    if (accel) {
      parts["nexil-accel"] = {{"Dest", "accel"}, {"Version", "2.0.0"}, {"File", "accel.tar.gz"}, {"Sha256", accelSum}};
    }
    testkit::write_file(pinsPath, json{{"Parts", parts}}.dump());
  }

  // Sets neither a store nor a configuration: parts come from the local mirror, and an add-on can
  // be chosen only through Want.
  Options options() const {
    return Options{.Pins = pinsPath.string(), .DataHome = box.data.string(), .Mirror = server.url("/files")};
  }

  // What Fetch does for the base parts.
  std::expected<void, Error> stage(const Options& o) {
    // Unlike Fetch, this takes no prebuilt lock, recovers no links, removes no stale stages and
    // does not compare the pins between parts. What a test sees is therefore the work of
    // stageBundle.
    ReadResult pins = ReadManifest(o.Pins);
    if (!pins.status) return std::unexpected(pins.status.error());
    auto sel = Selected(pins.manifest, o);
    if (!sel) return std::unexpected(sel.error());
    auto home = openPrebuiltHome(o);
    if (!home) return std::unexpected(home.error());
    for (const auto& s : *sel) {
      if (auto r = stageBundle(Context(), pins.raw, *home, o, pins.manifest, s); !r) return r;
    }
    return {};
  }
  std::expected<void, Error> stage() { return stage(options()); }

  // Matches by prefix, so "velmo" counts velmo.tar.gz and an empty name counts every file. The
  // count covers the server's whole life, so tests that stage repeatedly compare it with an
  // earlier value.
  std::size_t downloads(const std::string& file = "") const {
    std::size_t n = 0;
    for (const auto& line : server.requests()) n += line.starts_with("GET /files/" + file);
    return n;
  }
  fs::path home() const { return box.data / "nexil"; }
  fs::path gen(const std::string& d = "runtime", const std::string& v = "1.0.0") const { return home() / d / v; }
  // Does not follow a link: for a generation that is a link into a store, this is the inode of the
  // link itself. An unchanged number is taken to mean that the entry was not replaced.
  ino_t inode(const fs::path& p) const {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  }
  // Everything in a destination directory but its generations.
  std::vector<std::string> leftovers(const std::string& d = "runtime") const {
    // Stages and their journals have names that start with a dot, while versions and the current
    // link do not. A destination that does not exist has no leftovers.
    std::vector<std::string> out;
    if (!fs::exists(home() / d)) return out;
    for (const auto& e : fs::directory_iterator(home() / d)) {
      std::string n = e.path().filename();
      if (n.starts_with(".")) out.push_back(n);
    }
    return out;
  }
  // Filled from velmoSum at the time of the call, so readiness is judged against the digest pinned
  // last.
  Selection velmo() const {
    Selection s;
    s.Name = "velmo";
    s.Dest = "runtime";
    s.Version = "1.0.0";
    s.Sha256 = velmoSum;
    return s;
  }
  // An empty path means the default velmo generation. One that cannot be opened counts as not
  // ready, so callers need no separate check that it exists.
  bool ready(const fs::path& p = {}) const {
    auto r = payload::Root::Open((p.empty() ? gen() : p).string());
    return r && bundleReady(*r, false, velmo());
  }

  // The order of declaration matters. The members below take their paths from box, so it must be
  // constructed first; being destroyed last, it also outlives the server that works inside it.
  testkit::Sandbox box;
  fs::path www = box.root / "www";
  fs::path pinsPath = box.root / "payload" / "sdata" / "prebuilt.json";
  testkit::HttpServer server{{.root = box.root / "www", .log = box.root / "access.log"}};
  std::string velmoSum, accelSum;
};

TEST_F(Generations, StagedOnceAndVerifiedThereafter) {
  ASSERT_TRUE(stage());
  // One request for velmo and one for the accel.
  EXPECT_EQ(downloads(), 2u);
  EXPECT_TRUE(ready());
  EXPECT_EQ(testkit::read_file(gen() / ".sha256"), velmoSum + "\n");
  EXPECT_EQ(testkit::read_file(gen() / "bin/qs"), "#!/bin/sh\necho qs\n");
  EXPECT_EQ(fs::read_symlink(gen() / "lib/libq.so"), "libq.so.1");
  EXPECT_TRUE(fs::exists(gen("accel", "2.0.0") / "nexil-accel"));
  // The receipt must have exactly this mode, whereas the destination directory follows the umask
  // of the process.
  EXPECT_EQ(fs::status(gen() / ".nexil-bundle.json").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(home() / "runtime").permissions(), fs::perms(testkit::under_umask(0755)));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(home() / "runtime" / "current"));  // fetching never activates

  auto receipt = decodeReceipt(testkit::read_file(gen() / ".nexil-bundle.json"));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->SHA256, velmoSum);
  std::vector<std::string> paths;
  for (const auto& [p, f] : receipt->Files) paths.push_back(p);
  // The receipt lists files and links but no directories, and it leaves out the two records that
  // staging adds itself.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/qs", "lib/libq.so", "lib/libq.so.1", "share/doc/README"}));
  EXPECT_EQ(receipt->Files.at("lib/libq.so"), (bundleFile{"", "libq.so.1", mode::kSymlink | 0777}));
  EXPECT_EQ(receipt->Files.at("bin/qs").Hash, hexSum("#!/bin/sh\necho qs\n"));

  // The second run must find the generation valid where it stands: the request count does not move
  // and the directory keeps its inode.
  ino_t before = inode(gen());
  ASSERT_TRUE(stage());
  EXPECT_EQ(downloads(), 2u);
  EXPECT_EQ(inode(gen()), before);
}

TEST_F(Generations, RefusedArchivesLeaveNoGeneration) {
  struct Case {
    const char* what;
    Tree tree;
    bool serveOther;  // the mirror serves bytes other than pinned
    const char* error;
  };
  Tree withRecord = runtimeTree();
  // The digest record is written by staging after its own checks, so an archive that brings one
  // along must be refused whatever the record says.
  withRecord[".sha256"] = {velmoSum + "\n"};
  Tree noExec = runtimeTree();
  noExec["bin/qs"].mode = 0644;
  Tree noQs = runtimeTree();
  noQs.erase("bin/qs");
  const Case cases[] = {
      {"other bytes", runtimeTree(), true, "could not download or verify the pinned artifact"},
      {"a verification record inside", withRecord, false, "archive attempts to supply a verification record"},
      {"qs not executable", noExec, false, "incomplete velmo archive"},
      {"no qs", noQs, false, "incomplete velmo archive"},
  };
  for (const auto& c : cases) {
    std::string sum = release("velmo.tar.gz", c.tree);
    // With serveOther the pin holds the digest of unrelated bytes, so the download succeeds and
    // the verification fails. Otherwise the pin matches, and the refusal comes from the archive's
    // content.
    velmoSum = c.serveOther ? hexSum("pinned bytes") : sum;
    writePins();
    auto r = stage();
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error().text, HasSubstr(c.error)) << c.what;
    // The artifact flag marks a failed download or digest check; an archive that arrived intact
    // but has the wrong content does not set it.
    EXPECT_EQ(r.error().artifact, c.serveOther) << c.what;
    EXPECT_FALSE(fs::exists(gen())) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(Generations, ALostReceiptRewritesOnlyTheRecords) {
  ASSERT_TRUE(stage());
  // Both inodes are kept to show that the tree stays in place: a swap would change the directory,
  // and rewriting the files one by one could change bin/qs.
  ino_t dir = inode(gen()), qs = inode(gen() / "bin/qs");
  std::string receipt = testkit::read_file(gen() / ".nexil-bundle.json");
  fs::create_directory_symlink("1.0.0", home() / "runtime" / "current");  // active or not alike
  // A receipt gone, or a digest record that is ours but wrong.
  for (const char* lost : {".nexil-bundle.json", ".sha256"}) {
    // Sixty-four zeros still have the form of a digest, so the generation counts as one staged
    // here and can be repaired. Text of another form is treated as unowned in the hand-made case
    // below.
    if (std::string(lost) == ".sha256") testkit::write_file(gen() / lost, std::string(64, '0') + "\n");
    else fs::remove(gen() / lost);
    std::size_t n = downloads();
    ASSERT_TRUE(stage()) << lost;
    // The archive is fetched once more, since its content is what the existing tree is checked
    // against before new records are written. The accel is intact and causes no request.
    EXPECT_EQ(downloads(), n + 1) << lost;
    EXPECT_EQ(inode(gen()), dir) << lost;
    EXPECT_EQ(inode(gen() / "bin/qs"), qs) << lost;
    EXPECT_EQ(testkit::read_file(gen() / ".nexil-bundle.json"), receipt) << lost;
    EXPECT_TRUE(ready()) << lost;
    EXPECT_TRUE(leftovers() == std::vector<std::string>{}) << lost;
  }
}

TEST_F(Generations, ADamagedGenerationIsReplacedUnlessActive) {
  ASSERT_TRUE(stage());
  // Alters a file that the receipt lists, while the line after it adds one that the receipt does
  // not know.
  testkit::write_file(gen() / "bin/qs", "#!/bin/sh\necho tampered\n", fs::perms(0755));
  testkit::write_file(gen() / "extra", "kept with the old tree\n");
  // The link may name its generation by a relative or an absolute path, and both must be
  // recognised as active.
  for (std::string target : {std::string("1.0.0"), gen().string()}) {
    fs::remove(home() / "runtime" / "current");
    fs::create_directory_symlink(target, home() / "runtime" / "current");
    auto r = stage();
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().text,
              "active velmo 1.0.0 is damaged; preserve the running generation and restore a snapshot or stage a "
              "different version");
    EXPECT_EQ(testkit::read_file(gen() / "bin/qs"), "#!/bin/sh\necho tampered\n");
    EXPECT_TRUE(leftovers().empty());
  }
  // With no current link the generation is no longer active, so the whole tree may be swapped: a
  // new inode appears and the extra file goes with the old tree.
  fs::remove(home() / "runtime" / "current");
  ino_t old = inode(gen());
  ASSERT_TRUE(stage());
  EXPECT_NE(inode(gen()), old);
  EXPECT_TRUE(ready());
  EXPECT_FALSE(fs::exists(gen() / "extra"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Generations, AHandMadeGenerationIsPreserved) {
  fs::create_directories(gen() / "bin");
  testkit::write_file(gen() / "bin/qs", "mine\n", fs::perms(0755));
  // The first round leaves the digest record out and the second writes one that is no digest.
  // Neither shows that the tree was staged here, so it must be left alone.
  for (const char* digest : {"", "not a digest\n"}) {
    if (*digest) testkit::write_file(gen() / ".sha256", digest);
    auto r = stage();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "preserving unowned runtime generation 1.0.0");
    EXPECT_EQ(testkit::read_file(gen() / "bin/qs"), "mine\n");
    EXPECT_TRUE(leftovers().empty());
  }
  // Counts velmo alone, because the accel sorts first and is staged normally before velmo is
  // refused. Zero means that ownership is decided before any download.
  EXPECT_EQ(downloads("velmo"), 0u);
}

TEST_F(Generations, APackageStoreGenerationIsLinkedOnce) {
  Options o = options();
  o.Store = (box.root / "store").string();
  const fs::path pkg = box.root / "store" / "runtime" / "1.0.0";
  // The store made here holds only the runtime package, so an accel pin would fail first and hide
  // the result.
  writePins(false);
  {
    auto r = stage(o);
    ASSERT_FALSE(r);
    // A package that is absent is reported as missing, a different failure from one that is
    // present without a matching record.
    EXPECT_TRUE(r.error().missing()) << r.error().text;
  }
  fs::create_directories(pkg / "bin");
  testkit::write_file(pkg / "bin/qs", "qs\n", fs::perms(0755));
  // Not verified: no digest record, then one for other bytes.
  for (std::string digest : {std::string(), std::string(64, '0')}) {
    if (!digest.empty()) testkit::write_file(pkg / ".sha256", digest + "\n");
    auto r = stage(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "package has no verified velmo 1.0.0");
    EXPECT_FALSE(fs::exists(gen()));
  }
  // The package's own record now equals the pinned digest, which is what the check asks for; the
  // generation then becomes a link to the absolute package path, with nothing copied.
  testkit::write_file(pkg / ".sha256", velmoSum + "\n");
  ASSERT_TRUE(stage(o));
  EXPECT_EQ(fs::read_symlink(gen()), pkg);
  // This is the link's own inode, so an unchanged value means that the link was left as it was and
  // not made again.
  ino_t link = inode(gen());
  ASSERT_TRUE(stage(o));
  EXPECT_EQ(inode(gen()), link);
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(leftovers().empty());
  // Without the store the link is a package generation: ready, no receipt.
  ASSERT_TRUE(stage());
  EXPECT_EQ(inode(gen()), link);
  EXPECT_EQ(downloads(), 0u);

  // A generation of this home is not replaced by a package's.
  fs::remove(gen());
  // Even an empty directory is kept, because it is not a link to a package.
  fs::create_directories(gen());
  auto r = stage(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "preserving non-package generation 1.0.0");
  o.Store = "relative/store";
  EXPECT_EQ(stage(o).error().text, "package store must be absolute");
}

TEST_F(Generations, ALinkedDestinationIsPreserved) {
  fs::create_directories(box.root / "elsewhere");
  fs::create_directories(home());
  fs::create_directory_symlink(box.root / "elsewhere", home() / "runtime");
  auto r = stage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "preserving linked runtime destination: runtime");
  // An empty target shows that nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(box.root / "elsewhere"));
  Options rel = options();
  rel.DataHome = "data";
  EXPECT_EQ(stage(rel).error().text, "prebuilt paths must be absolute");
}

// Changes made while a stage is prepared (here: as its files are hashed)
// stop it before anything is published, and the stage goes.
TEST_F(Generations, TheGuardCatchesChangesWhilePreparing) {
  // Each case alters one thing the stage depends on after preparation has begun, from inside the
  // hashing hook. The stage must notice it before the swap and take its own files away.
  writePins(false);
  // Static, so the hook can reach it without a capture.
  static std::function<void()> change;
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* error;
  };
  const fs::path dir = home() / "runtime";
  const Case cases[] = {
      {"the pins", [&] { testkit::write_file(pinsPath, testkit::read_file(pinsPath) + " "); },
       "installed runtime pins changed during add-on installation"},
      {"the destination", [&] {
         // The stage keeps working in the renamed directory through its open handle, while the
         // path now leads to a new one. Only a comparison of identities can tell them apart.
         fs::rename(dir, home() / "moved");
         fs::create_directories(dir);
       }, "runtime destination changed while preparing"},
      {"the generation", [&] { fs::create_directories(gen()); }, "runtime generation changed while preparing"},
  };
  for (const auto& c : cases) {
    // Starts clean for each case: the home may hold a moved or empty directory, and the first case
    // has altered the pins file.
    fs::remove_all(home());
    writePins(false);
    change = c.change;
    detail::inspectHashing = [](std::string_view) {
      // Taking the function out before calling it makes the change happen once, however many files
      // are hashed.
      if (auto f = std::exchange(change, nullptr)) f();
    };
    auto r = stage();
    // Cleared before the assertions, since a fatal one returns at once and would leave the hook
    // set for later tests.
    detail::inspectHashing = nullptr;
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_FALSE(fs::exists(home() / "runtime" / ".nexil-stage-1.0.0.json")) << c.what;
    // In the destination case the stage was made in what is now "moved", so both places have to be
    // searched.
    for (const auto& d : {dir, home() / "moved"}) {
      if (!fs::exists(d)) continue;
      for (const auto& e : fs::directory_iterator(d)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-stage-")) << c.what << ": " << e.path();
      }
    }
    EXPECT_FALSE(ready()) << c.what;
  }
}

// A kill at each step of a swap, fresh and over an old generation: the
// next stage settles what was left and the generation ends up verified.
TEST_F(Generations, AKilledSwapIsSettledByTheNextStage) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the fault points of NEXIL_TEST_HOOKS";
  writePins(false);
  // Without exchange the generation is new and its place empty. With it, a damaged generation is
  // there already and must trade places with the prepared one.
  for (bool exchange : {false, true}) {
    for (const char* point : {"bundle-journal", "bundle-rename", "bundle-cleanup"}) {
      fs::remove_all(home());
      if (exchange) {
        ASSERT_TRUE(stage());
        testkit::write_file(gen() / "bin/qs", "#!/bin/sh\necho old\n", fs::perms(0755));
      }
      ino_t old = exchange ? inode(gen()) : 0;
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::setenv("NEXIL_TEST_FAULT", (std::string(point) + ":1").c_str(), 1);
        // _exit skips destructors and the test framework's shutdown, so a child that is not killed
        // does not remove the sandbox its parent still uses.
        _exit(stage() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The child must die by SIGKILL. A normal exit would mean that the fault point was not
      // reached and that nothing was tested.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " exchange=" << exchange;
      auto left = leftovers();
      // The journal exists at all three points: it is written before the swap and removed after
      // the cleanup, so recovery can always find it.
      EXPECT_TRUE(std::count(left.begin(), left.end(), ".nexil-stage-1.0.0.json") == 1) << point;
      // At bundle-journal the swap has not happened yet; at the other two points it has. A swap
      // shows as a new inode when there was an old generation, and as the generation's existence
      // when there was none.
      bool swapped = std::string(point) != "bundle-journal";
      EXPECT_EQ(exchange ? inode(gen()) != old : fs::exists(gen()), swapped) << point << " exchange=" << exchange;

      ASSERT_TRUE(stage()) << point;
      EXPECT_TRUE(ready()) << point;
      EXPECT_EQ(testkit::read_file(gen() / "bin/qs"), "#!/bin/sh\necho qs\n") << point;
      EXPECT_TRUE(leftovers().empty()) << point << " exchange=" << exchange;
    }
  }
}

// Recovery compares recorded identities with what is on disk and must refuse when they do not fit.
// A refusal changes nothing: the journal, the stage and the generation all stay for someone to
// inspect.
TEST_F(Generations, RecoveryRefusesWhatItDidNotLeave) {
  ASSERT_TRUE(stage());
  auto home = openPrebuiltHome(options());
  ASSERT_TRUE(home);
  auto dest = home->openDir("runtime");
  ASSERT_TRUE(dest);
  const fs::path dir = this->home() / "runtime";
  const std::string journal = ".nexil-stage-1.0.0.json";
  const std::string temp = ".nexil-stage-00112233445566778899aabb";
  struct stat g {};
  ASSERT_EQ(::lstat(gen().c_str(), &g), 0);
  // The true identity of the staged generation. The cases place it in Before or Prepared to pose
  // as either side of a swap; {} stands for absent and {9, 9} for a directory that is not there.
  directoryID genID = directoryIdentity(g);
  struct Case {
    const char* what;
    std::string bytes;
    bool makeStage;
    const char* error;
  };
  auto staged = [&](std::string version, std::string t, directoryID before, directoryID prepared) {
    return encodeStaged({std::move(version), std::move(t), before, prepared});
  };
  // The last three cases follow the decision. If the generation is the prepared one, the swap is
  // done and the stage must hold Before. If the generation is Before, the swap is still to come
  // and the stage must hold Prepared. If it is neither, as with Before absent while a generation
  // exists, recovery cannot tell what happened.
  const Case cases[] = {
      {"not json", "{", false, "invalid staged bundle journal; preserving .nexil-stage-1.0.0.json"},
      {"version current", staged("current", temp, {}, {1, 1}), false,
       "invalid staged bundle journal; preserving .nexil-stage-1.0.0.json"},
      {"temp outside", staged("1.0.0", "../x", {}, {1, 1}), false,
       "invalid staged bundle journal; preserving .nexil-stage-1.0.0.json"},
      {"nothing prepared", staged("1.0.0", temp, {}, {}), false,
       "invalid staged bundle journal; preserving .nexil-stage-1.0.0.json"},
      {"swapped, but the stage holds another tree", staged("1.0.0", temp, {9, 9}, genID), true,
       "previous generation changed during recovery"},
      {"not swapped, generation neither old nor absent", staged("1.0.0", temp, {}, {9, 9}), true,
       "runtime generation changed during recovery; preserving .nexil-stage-1.0.0.json"},
      {"not swapped, prepared tree replaced", staged("1.0.0", temp, genID, {9, 9}), true,
       "prepared generation changed during recovery"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / temp);
    // The prepared tree lives in the stage's "unpacked" directory. This one is newly made, so its
    // identity matches none of those in the journals.
    if (c.makeStage) fs::create_directories(dir / temp / "unpacked");
    testkit::write_file(dir / journal, c.bytes);
    auto r = recoverBundle(*dest, journal);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(testkit::read_file(dir / journal), c.bytes) << c.what;
    EXPECT_EQ(fs::exists(dir / temp), c.makeStage) << c.what;
    EXPECT_TRUE(ready()) << c.what;
    // Every later stage of that version stops at the same refusal.
    EXPECT_EQ(stage().error().text, c.error) << c.what;
  }
  fs::remove(dir / journal);
  // A journal that is not there means nothing to recover, which is success.
  EXPECT_TRUE(recoverBundle(*dest, journal));
}

TEST_F(Generations, StaleStagesNoJournalNamesAreRemoved) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the test clock of NEXIL_TEST_HOOKS";
  ASSERT_TRUE(stage());
  const fs::path dir = home() / "runtime";
  // All three names share the stage prefix, but the last does not end in hex digits like a
  // generated name and must be left alone however old it is.
  const std::string orphan = ".nexil-stage-00000000000000000000000a";
  const std::string named = ".nexil-stage-00000000000000000000000b";
  const std::string odd = ".nexil-stage-notours";
  for (const auto& n : {orphan, named, odd}) testkit::write_file(dir / n / "unpacked" / "f", "x");
  // This journal belongs to another version than the staged one. Being named in it protects the
  // stage, although no such generation exists.
  testkit::write_file(dir / ".nexil-stage-0.9.0.json", encodeStaged({"0.9.0", named, {}, {1, 1}}));
  auto home = openPrebuiltHome(options());
  ASSERT_TRUE(home);
  testkit::ScopedEnv env;
  // Moves the clock instead of the files' times: the directories keep their real age of a few
  // moments, and the code is told that it is later.
  auto at = [&](std::chrono::seconds later) {
    auto t = std::chrono::system_clock::now() + later;
    env.set("NEXIL_TEST_CLOCK", std::to_string(std::chrono::duration<double>(t.time_since_epoch()).count()).c_str());
  };
  // Fifty minutes keep the orphan and sixty-one remove it, so the age limit lies between. The
  // margin protects a stage that another process may still be filling.
  at(std::chrono::seconds(50 * 60));
  ASSERT_TRUE(removeStaleStages(*home));
  EXPECT_TRUE(fs::exists(dir / orphan));
  at(std::chrono::seconds(61 * 60));
  ASSERT_TRUE(removeStaleStages(*home));
  EXPECT_FALSE(fs::exists(dir / orphan));
  EXPECT_TRUE(fs::exists(dir / named));
  EXPECT_TRUE(fs::exists(dir / odd));
  EXPECT_TRUE(ready());
  // A journal that cannot be read may name any stage: none goes.
  testkit::write_file(dir / orphan / "f", "x");
  testkit::write_file(dir / ".nexil-stage-0.8.0.json", "{");
  at(std::chrono::seconds(2 * 3600));
  ASSERT_TRUE(removeStaleStages(*home));
  EXPECT_TRUE(fs::exists(dir / orphan));
}

// ---- Fetch ----

Tree webEngineTree() {
  Tree t;
  for (const char* f : {"qml/QtWebEngine/qmldir", "qml/QtWebChannel/qmldir", "lib/libQt6WebEngineCore.so.6",
                        "libexec/qt.conf", "resources/qtwebengine_resources.pak"}) {
    t[f] = {std::string(f) + " bytes\n"};
  }
  t["libexec/QtWebEngineProcess"] = {"process\n", 0755};
  return t;
}

class Fetching : public Generations {
 protected:
  void SetUp() override {
    // Must run first: it creates the served directory and writes the pins that are read back and
    // extended below.
    Generations::SetUp();
    addonSum = release("webengine.tar.gz", webEngineTree(), "webengine");
    // The add-on is added to the finished document because writePins writes only the base parts.
    // Calling writePins again in these tests would drop the add-on.
    json doc = json::parse(testkit::read_file(pinsPath));
    doc["Parts"]["velmo-webengine"] = {
        {"Dest", "runtime"}, {"Version", "1.0.0"}, {"File", "webengine.tar.gz"}, {"Sha256", addonSum},
        {"With", "velmo"},   {"When", "webengine.enabled"}};
    testkit::write_file(pinsPath, doc.dump());
  }
  Options wanting() const {
    Options o = options();
    o.Want = "velmo-webengine";
    return o;
  }
  std::vector<std::string> fetched() const {
    std::vector<std::string> out;
    // The second word of a request line is its path, so the result lists the downloads in order of
    // arrival.
    for (const auto& line : server.requests()) out.push_back(testkit::words(line).at(1));
    return out;
  }
  std::string addonSum;
};

TEST_F(Fetching, BasePartsFirstThenTheAddOnAndNothingTwice) {
  std::ostringstream log;
  Options o = wanting();
  o.Log = &log;
  auto r = Fetch(Context(), o);
  ASSERT_TRUE(r) << r.error().text;
  // The base parts go by name, which puts the accel before velmo. The add-on must come last
  // because it is unpacked into the velmo generation.
  EXPECT_EQ(fetched(), (std::vector<std::string>{"/files/accel.tar.gz", "/files/velmo.tar.gz",
                                                 "/files/webengine.tar.gz"}));
  EXPECT_THAT(log.str(), StartsWith("Preparing nexil-accel 2.0.0\nPreparing velmo 1.0.0\n"));
  EXPECT_TRUE(ready());
  // The add-on has a digest record of its own in that generation, under another name than the
  // base's .sha256.
  EXPECT_EQ(testkit::read_file(gen() / ".velmo-webengine.sha256"), addonSum + "\n");
  EXPECT_TRUE(fs::exists(gen() / "libexec/QtWebEngineProcess"));
  EXPECT_FALSE(fs::exists(home() / "runtime" / "current"));
  EXPECT_TRUE(fs::exists(home() / ".prebuilt.lock"));

  // The add-on's files came later and are not in the receipt: the
  // generation stays ready, and nothing is fetched again.
  ASSERT_TRUE(Fetch(Context(), wanting()));
  EXPECT_EQ(fetched().size(), 3u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Fetching, DisabledTouchesNothing) {
  Options o = wanting();
  o.Disabled = true;
  ASSERT_TRUE(Fetch(Context(), o));
  // Fetch returns before it opens the home, so not even the directory or the lock file is created,
  // although an add-on was asked for.
  EXPECT_FALSE(fs::exists(box.data / "nexil"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetching, AnAddOnThePackageLacksIsANotice) {
  // Both base parts get a store package with a matching digest record, so the add-on is the one
  // part that cannot be supplied.
  for (const auto& [d, v, exe, sum] : {std::tuple{"runtime", "1.0.0", "bin/qs", velmoSum},
                                       std::tuple{"accel", "2.0.0", "nexil-accel", accelSum}}) {
    fs::path pkg = box.root / "store" / d / v;
    testkit::write_file(pkg / exe, "exe\n", fs::perms(0755));
    testkit::write_file(pkg / ".sha256", sum + "\n");
  }
  std::ostringstream log;
  Options o = wanting();
  o.Store = (box.root / "store").string();
  o.Log = &log;
  auto r = Fetch(Context(), o);
  ASSERT_TRUE(r) << r.error().text;
  // The whole log is compared: linking the base parts prints nothing, and the notice appears once.
  EXPECT_EQ(log.str(),
            "velmo-webengine is not supplied by this runtime package; enable its package option to use it\n");
  EXPECT_EQ(fs::read_symlink(gen()), box.root / "store" / "runtime" / "1.0.0");
  // Nothing may be added to the package, and the empty request list shows that the add-on was not
  // downloaded in its place.
  EXPECT_FALSE(fs::exists(box.root / "store" / "runtime" / "1.0.0" / ".velmo-webengine.sha256"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetching, AnInterruptedSwitchIsUndoneFirstAndARefusedOneStopsIt) {
  ASSERT_TRUE(Fetch(Context(), options()));
  const fs::path journal = home() / ".prebuilt.pending.json";
  const fs::path current = home() / "runtime" / "current";
  fs::create_directory_symlink("1.0.0", current);
  // The journal says that the runtime link was moving from no target to 1.0.0, and the link is
  // already there, as after a stop halfway. Undoing the switch therefore means removing the link.
  testkit::write_file(journal, encodeLinkTransaction({1, {{"runtime", "", "1.0.0"}}, false}));
  ASSERT_TRUE(Fetch(Context(), options()));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::is_symlink(current));

  // A link at neither target: the journal stays and nothing is staged.
  fs::create_directory_symlink("0.1.0", current);
  testkit::write_file(journal, encodeLinkTransaction({1, {{"runtime", "", "1.0.0"}}, false}));
  // With the generation gone, a fetch that went on past the refused recovery would stage it again
  // and be noticed.
  fs::remove_all(gen());
  auto r = Fetch(Context(), options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "foreign runtime change during recovery; preserving runtime");
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(gen()));
}

TEST_F(Fetching, TwoFetchesTakeTurnsOnThePrebuiltLock) {
  auto opened = openPrebuiltHome(options());
  ASSERT_TRUE(opened);
  // Held by the parent before the children start, so neither of them can get ahead.
  auto held = namedLock(Context(), *opened, kPrebuiltLock);
  ASSERT_TRUE(held);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(held->fd());  // the holder's lock is not the child's to keep
      _exit(Fetch(Context(), wanting()) ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Gives both children time to reach the lock. The checks that follow show that waiting comes
  // before any download and before the destination is created.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.requests().empty());  // both wait for the holder
  EXPECT_FALSE(fs::exists(home() / "runtime"));
  ASSERT_TRUE(held->close(".prebuilt.lock"));
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // One after the other: the second found everything ready.
  EXPECT_EQ(fetched().size(), 3u);
  EXPECT_TRUE(ready());
}

TEST(PrebuiltLock, SaysOnceThatAnotherHoldsItAndGivesUpAfterAnHour) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the test clock of NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  Options o{.Pins = (box.root / "pins").string(), .DataHome = box.data.string()};
  auto home = openPrebuiltHome(o);
  ASSERT_TRUE(home);
  {
    ::testing::internal::CaptureStderr();
    // A free lock is taken in silence; the notice is meant for an actual wait.
    auto free = lockPrebuiltHome(Context(), *home);
    EXPECT_TRUE(free);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  // Holder and waiter are in one process here, so the lock must conflict between two separate
  // opens of the file and not just between processes.
  auto held = namedLock(Context(), *home, kPrebuiltLock);
  ASSERT_TRUE(held);
  testkit::ScopedEnv env;
  // The test clock lets the wait reach its limit without the test spending that time.
  env.set("NEXIL_TEST_CLOCK", "1000000");
  env.set("NEXIL_TEST_SLEEP_LOG", (box.root / "sleeps").c_str());
  ::testing::internal::CaptureStderr();
  auto r = lockPrebuiltHome(Context(), *home);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().deadlineExceeded());
  std::string path = (box.data / "nexil" / ".prebuilt.lock").string();
  // The final error keeps the deadline as its cause and names the lock file, so a caller can test
  // for the one and a user can find the other.
  EXPECT_EQ(r.error().text, "another nexil still holds " + path + ": context deadline exceeded");
  EXPECT_EQ(err, "another nexil holds " + path + "; waiting for it to finish\n");
  // The caller's own shorter limit ends the wait as it is, without a word.
  ::testing::internal::CaptureStderr();
  // Two seconds are well below the built-in limit, so the caller's deadline is the one that
  // expires and its error comes back without the path.
  auto quick = lockPrebuiltHome(Context::WithTimeout(std::chrono::seconds(2)), *home);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().text, "context deadline exceeded");
}

}  // namespace
}  // namespace nexil::prebuilt
