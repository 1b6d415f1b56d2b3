#include "nexil/prebuilt/mascot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/sha256.h"
#include "base/hex.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A gzip-compressed tar of the entries given, built by hand so that
// directories, links and odd names go in exactly as listed; `tail` bytes
// follow the end marker.
constexpr const char* kPacker = R"PY(
import gzip, io, json, sys, tarfile
spec = json.load(sys.stdin)
buf = io.BytesIO()
t = tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT)
for e in spec["entries"]:
    ti = tarfile.TarInfo(e["name"])
    data = e.get("data", "").encode()
    if e.get("type") == "dir":
        ti.type, ti.mode = tarfile.DIRTYPE, 0o755
        data = b""
    elif e.get("type") == "sym":
        ti.type, ti.linkname = tarfile.SYMTYPE, e["target"]
        data = b""
    else:
        ti.size, ti.mode = len(data), 0o644
    t.addfile(ti, io.BytesIO(data) if data else None)
t.close()
raw = buf.getvalue() + spec.get("tail", "").encode()
open(spec["out"], "wb").write(gzip.compress(raw, mtime=0))
)PY";

std::string hexSum(const std::string& bytes) {
  auto s = base::sha256(bytes);
  return base::hex(s.data(), s.size());
}

// The tree digest as the coreutils compute it over the assets of `dir`.
std::string oracleTree(const fs::path& dir) {
  testkit::RunOptions o;
  o.cwd = dir;
  // LC_ALL=C makes the shell expand the pattern in byte order, the order mascotTree sorts in. The
  // first 64 characters of the output are the digest; the name sha256sum prints after it is
  // dropped.
  testkit::Result r = testkit::run_process("/bin/sh", {"sh", "-c", "sha256sum nexil-mascot-* | sha256sum"},
                                           {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

// Asset names: the idle loop, and names that sort differently by bytes
// than by words ("a-b" before "a.").
std::vector<std::string> assetNames(int n) {
  // The idle loop comes first, and a test below relies on that to leave it out. For n = 11 the
  // loop adds wave-0 to wave-7 to these three names.
  std::vector<std::string> names = {std::string(kMascotIdleLoop), "nexil-mascot-a-b.png", "nexil-mascot-a.png"};
  for (int i = 0; static_cast<int>(names.size()) < n; ++i) names.push_back("nexil-mascot-wave-" + std::to_string(i) + ".gif");
  names.resize(static_cast<std::size_t>(n));
  return names;
}

// Each test gets its own sandbox with a release to install from, a target, a record path and a
// temporary directory. The target's directories do not exist at first, so a plain installation
// also exercises their creation.
class Mascot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(tmp);
    // Sends syncMascot's temporary directory into the sandbox, where tempLeft() can tell whether
    // it was cleaned up.
    env.set("TMPDIR", tmp.c_str());
    if (base::kTestHooks) env.set("NEXIL_TEST_SLEEP_LOG", (box.root / "sleeps").c_str());
  }

  // Publishes a pack of `names` (content derived from the name and
  // `salt`) with its checksum and, unless `meta` is null, the metadata
  // record `meta` completed with the right count, digest and archive sum.
  json publish(const std::vector<std::string>& names, json meta = json::object(), const std::string& salt = "",
               json extra = json::array(), const std::string& tail = "") {
    // The loose copies in `plain` hold the same bytes as the archive's pictures, for oracleTree to
    // hash. `extra` and `tail` go into the archive alone, so the metadata still describes only
    // `names`.
    json entries = json::array();
    fs::path plain = box.root / "plain";
    // Pictures left from an earlier publish in the same test would otherwise enter the digest.
    fs::remove_all(plain);
    fs::create_directories(plain);
    for (const auto& n : names) {
      std::string data = "picture " + n + salt + "\n";
      entries.push_back({{"name", n}, {"data", data}});
      testkit::write_file(plain / n, data);
    }
    for (const auto& e : extra) entries.push_back(e);
    fs::path archive = src / std::string(kMascotArchive);
    testkit::python(kPacker, json{{"out", archive.string()}, {"entries", entries}, {"tail", tail}}.dump());
    std::string sum = hexSum(testkit::read_file(archive));
    testkit::write_file(src / std::string(kMascotChecksum), sum + "  " + std::string(kMascotArchive) + "\n");
    // Removes the metadata of an earlier publish, so that a null `meta` really leaves only the
    // checksum file.
    fs::remove(src / std::string(kMascotMetadata));
    if (!meta.is_null()) {
      json m = {{"schema", 1},
                {"tag", "v1"},
                {"archive", kMascotArchive},
                {"asset_count", names.size()},
                {"asset_tree_sha256", names.empty() ? "" : oracleTree(plain)},
                {"archive_sha256", sum}};
      // Applied last, so a test can falsify a single field while the others stay true.
      for (const auto& [k, v] : meta.items()) m[k] = v;
      testkit::write_file(src / std::string(kMascotMetadata), m.dump());
    }
    return json{{"sum", sum}, {"tree", names.empty() ? "" : oracleTree(plain)}};
  }

  std::expected<void, Error> sync(bool refresh, const std::string& tag, const std::string& source = "") {
    // A fresh writer for each run, so that out.text() holds the messages of the latest sync alone.
    out = base::proc::StringWriter();
    return syncMascot(Context(), refresh, target.string(), record.string(),
                      source.empty() ? "file://" + src.string() : source, tag, out);
  }

  std::string installed() const {
    return "Mascot pack installed and verified (" + std::to_string(count) + " assets in " + target.string() + ")\n";
  }
  bool tempLeft() const { return !fs::is_empty(tmp); }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // These initialisers read box.root, so `box` must stay declared before them.
  fs::path src = box.root / "release";
  fs::path tmp = box.root / "tmp";
  fs::path target = box.root / "share/mascot";
  fs::path record = box.root / "state/mascot-pack.json";
  base::proc::StringWriter out;
  // The smallest pack that is accepted, one more than the ten that are refused. installed() builds
  // its message from it, so a test that publishes another number must change it.
  int count = 11;
};

// The target starts with one file for each rule: README is not an asset and stays, the retired
// picture is not in the pack and goes, and the older picture is overwritten by content.
TEST_F(Mascot, InstallsKeepsOtherFilesAndRecordsTheTree) {
  fs::create_directories(target);
  testkit::write_file(target / "README", "mine\n");
  testkit::write_file(target / "nexil-mascot-retired.png", "old\n");
  testkit::write_file(target / "nexil-mascot-a.png", "an older picture\n");
  fs::create_directories(record.parent_path());
  testkit::write_file(record.parent_path() / "mascot-pack-version", "v0\n");
  // The quarter second shows up as ".25Z" in the record below, so the fraction's trailing zeros
  // must be dropped.
  if (base::kTestHooks) env.set("NEXIL_TEST_CLOCK", "1700000000.25");
  json pub = publish(assetNames(count));

  auto r = sync(false, "v1");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(out.text(), installed());
  EXPECT_EQ(testkit::read_file(target / "README"), "mine\n");
  EXPECT_FALSE(fs::exists(target / "nexil-mascot-retired.png"));
  EXPECT_EQ(testkit::read_file(target / "nexil-mascot-a.png"), "picture nexil-mascot-a.png\n");
  EXPECT_EQ(oracleTree(target), pub["tree"]);
  EXPECT_FALSE(fs::exists(record.parent_path() / "mascot-pack-version"));
  EXPECT_FALSE(tempLeft());

  std::string bytes = testkit::read_file(record);
  // Neither "archive" nor "required_assets" appears, because syncMascot leaves them empty in the
  // record it writes.
  std::string head = R"({"schema":1,"tag":"v1","asset_count":11,"asset_tree_sha256":")" + pub["tree"].get<std::string>() +
                     R"(","archive_sha256":")" + pub["sum"].get<std::string>() + R"(","installed_at":")";
  if (base::kTestHooks) {
    EXPECT_EQ(bytes, head + "2023-11-14T22:13:20.25Z\"}\n");
  } else {
    // Without the hooks the clock is real, so only the form of the time can be checked.
    EXPECT_THAT(bytes, MatchesRegex(head + "[0-9T:.-]+Z\"}\n"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Mascot, RefreshDoesNothingUntilTheTagOrTheAssetsChange) {
  publish(assetNames(count));
  ASSERT_TRUE(sync(false, ""));
  EXPECT_THAT(testkit::read_file(record), HasSubstr(R"("tag":"unknown")"));
  struct stat before {};
  ASSERT_EQ(::stat(record.c_str(), &before), 0);

  // The same (empty, so "unknown") tag and untouched assets: silent, and
  // the mirror is not even read.
  fs::remove_all(src);
  // With the release directory gone, a run that tried to fetch would fail. Success therefore
  // proves that upToDate answered from the record and the target alone.
  ASSERT_TRUE(sync(true, ""));
  EXPECT_EQ(out.text(), "");
  ASSERT_TRUE(sync(true, "unknown"));
  EXPECT_EQ(out.text(), "");
  struct stat after {};
  ASSERT_EQ(::stat(record.c_str(), &after), 0);
  // The same inode shows that the record was not replaced by a new file, even one with equal
  // contents.
  EXPECT_EQ(after.st_ino, before.st_ino);

  fs::create_directories(src);
  publish(assetNames(count));
  // The cases build on one another. The second installs "v2", so the two after it ask for the
  // recorded tag on untouched pictures, and only the damage to the record can cause the new
  // installation.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string tag;
  } cases[] = {
      {"an edited asset", [&] { testkit::write_file(target / "nexil-mascot-a.png", "edited\n"); }, ""},
      {"another tag", [] {}, "v2"},
      {"a record of another schema",
       [&] {
         // Swaps the ten characters of "schema":1 in place, leaving tag, count and digests valid.
         std::string r = testkit::read_file(record);
         testkit::write_file(record, r.replace(r.find("\"schema\":1"), 10, "\"schema\":2"));
       },
       "v2"},
      {"an unreadable record", [&] { testkit::write_file(record, "{"); }, "v2"},
  };
  for (const auto& c : cases) {
    c.change();
    auto r = sync(true, c.tag);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(out.text(), installed()) << c.what;
    EXPECT_EQ(testkit::read_file(target / "nexil-mascot-a.png"), "picture nexil-mascot-a.png\n") << c.what;
  }
  // install always installs.
  ASSERT_TRUE(sync(false, "v2"));
  EXPECT_EQ(out.text(), installed());
}

// Both packs of ten are refused, but at different points: without metadata only after unpacking,
// when the staged pictures are counted.
TEST_F(Mascot, TheChecksumAloneVouchesWhenThereIsNoMetadataOverHttp) {
  testkit::HttpServer server{{.root = src, .log = box.root / "access.log"}};
  ASSERT_GT(server.port(), 0);
  std::string base = server.url("/files");

  publish(assetNames(count), nullptr);
  auto r = sync(false, "v1", base);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(out.text(), installed());

  // Ten assets are too few, with metadata or without.
  publish(assetNames(10), nullptr);
  r = sync(false, "v1", base);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "mascot archive does not match metadata");
  publish(assetNames(10));
  // Here the count of 10 in the metadata is enough, so the run ends before the archive is fetched.
  r = sync(false, "v1", base);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid mascot metadata");
  EXPECT_FALSE(tempLeft());
}

// Each case spoils one thing in an otherwise good pack. Together they cover the entry checks, the
// required names, the comparison with the metadata, and the download itself.
TEST_F(Mascot, RefusedPacksLeaveTheInstallationAsItWas) {
  publish(assetNames(count));
  ASSERT_TRUE(sync(false, "v1"));
  const std::string keptRecord = testkit::read_file(record);
  const std::string keptTree = oracleTree(target);

  auto file = [](const std::string& name) { return json{{"name", name}, {"data", "x"}}; };
  std::vector<std::string> eleven = assetNames(count);
  // Without its first name, the idle loop, the list gets another picture to keep it at eleven. The
  // count then passes, and only the missing loop can be the reason.
  std::vector<std::string> noIdle(eleven.begin() + 1, eleven.end());
  noIdle.push_back("nexil-mascot-extra.png");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string error;  // a prefix of the error text
  } cases[] = {
      {"a directory entry", [&] { publish(eleven, json::object(), "", json::array({{{"name", "nexil-mascot-d.png"}, {"type", "dir"}}})); },
       "invalid mascot archive entry \"nexil-mascot-d.png/\""},
      {"a name with a path", [&] { publish(eleven, json::object(), "", json::array({file("sub/nexil-mascot-p.png")})); },
       "invalid mascot archive entry \"sub/nexil-mascot-p.png\""},
      {"a link", [&] {
         // The link points to a picture that is in the pack and has a valid name, so it is refused
         // for not being a regular file.
         publish(eleven, json::object(), "", json::array({{{"name", "nexil-mascot-l.png"}, {"type", "sym"}, {"target", "nexil-mascot-a.png"}}}));
       },
       "invalid mascot archive entry \"nexil-mascot-l.png\""},
      {"a capital letter", [&] { publish(eleven, json::object(), "", json::array({file("nexil-mascot-Big.png")})); },
       "invalid mascot archive entry \"nexil-mascot-Big.png\""},
      {"another file", [&] { publish(eleven, json::object(), "", json::array({file("README")})); },
       "invalid mascot archive entry \"README\""},
      {"a repeated asset", [&] { publish(eleven, json::object(), "", json::array({file("nexil-mascot-a.png")})); },
       "open nexil-mascot-a.png: file exists"},
      {"data after the end marker", [&] { publish(eleven, json::object(), "", json::array(), std::string(1024, '\0') + "x"); },
       "unexpected data after tar end marker"},
      {"no idle loop", [&] { publish(noIdle); }, "stat nexil-mascot-presence-idle-loop.gif"},
      {"a required asset missing", [&] { publish(eleven, {{"required_assets", json::array({"nexil-mascot-gone.png"})}}); },
       "stat nexil-mascot-gone.png"},
      {"a required name off the pattern", [&] { publish(eleven, {{"required_assets", json::array({"mascot.png"})}}); },
       "invalid required asset"},
      {"another tree digest", [&] { publish(eleven, {{"asset_tree_sha256", std::string(64, 'a')}}); },
       "mascot archive does not match metadata"},
      {"another count", [&] { publish(eleven, {{"asset_count", 12}}); }, "mascot archive does not match metadata"},
      {"another archive name", [&] { publish(eleven, {{"archive", "pack.tar.gz"}}); }, "invalid mascot metadata"},
      {"another schema", [&] { publish(eleven, {{"schema", 2}}); }, "invalid mascot metadata"},
      {"a count of the wrong kind", [&] { publish(eleven, {{"asset_count", "11"}}); }, "invalid mascot metadata"},
      {"an upper-case digest", [&] {
         // The same digest in capitals. It is refused as a mismatch, which shows that digests are
         // compared by their exact characters.
         json p = publish(eleven, json::object());
         json m = json::parse(testkit::read_file(src / std::string(kMascotMetadata)));
         std::string up = p["sum"];
         for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         m["archive_sha256"] = up;
         testkit::write_file(src / std::string(kMascotMetadata), m.dump());
       },
       "could not download or verify the pinned artifact: checksum mismatch"},
      {"other archive bytes", [&] {
         // Published without metadata, because with it the archive digest would come from there
         // and the altered checksum file would never be read.
         publish(eleven, nullptr);
         testkit::write_file(src / std::string(kMascotChecksum), std::string(64, '0') + "\n");
       },
       "could not download or verify the pinned artifact: checksum mismatch"},
      {"an empty checksum file", [&] {
         // Only white space: the file is fetched without trouble but has no first word to take as
         // a digest.
         publish(eleven, nullptr);
         testkit::write_file(src / std::string(kMascotChecksum), " \n\t");
       },
       "missing mascot checksum"},
      {"oversized documents", [&] {
         // Both documents must be one byte too long. Oversized metadata alone just leads on to the
         // checksum file, and the error seen here is the one from that second fetch.
         publish(eleven, nullptr);
         testkit::write_file(src / std::string(kMascotMetadata), std::string((1 << 20) + 1, ' '));
         testkit::write_file(src / std::string(kMascotChecksum), std::string((1 << 20) + 1, 'f'));
       },
       "oversized mascot metadata"},
      {"nothing published", [&] { fs::remove_all(src); }, "open " + (src / std::string(kMascotChecksum)).string()},
  };
  for (const auto& c : cases) {
    fs::create_directories(src);
    c.prepare();
    // Asks for "v2" while "v1" is installed, so a record written by mistake would differ from the
    // kept one.
    auto r = sync(false, "v2");
    ASSERT_FALSE(r) << c.what;
    // Compared as a prefix because some of the errors continue with a reason from the system or
    // with further detail.
    EXPECT_TRUE(r.error().text.starts_with(c.error)) << c.what << ": " << r.error().text;
    EXPECT_EQ(testkit::read_file(record), keptRecord) << c.what;
    EXPECT_EQ(oracleTree(target), keptTree) << c.what;
    EXPECT_FALSE(tempLeft()) << c.what;
  }
}

// Tries both sides of the bound on entries. The first pack's metadata is true, so its count and
// digest cannot be what refuses it.
TEST_F(Mascot, TenThousandEntriesAtMost) {
  publish(assetNames(count));
  ASSERT_TRUE(sync(false, "v1"));
  const std::string keptRecord = testkit::read_file(record);
  const std::string keptTree = oracleTree(target);

  // One entry past the bound: refused before anything reaches the target.
  publish(assetNames(10001));
  auto refused = sync(false, "v2");
  ASSERT_FALSE(refused);
  // The entry that breaks the bound is counted in the message, and unpacking stops there, before
  // the staged tree is hashed.
  EXPECT_EQ(refused.error().text, "too many mascot archive entries: 10001, more than 10000");
  EXPECT_EQ(testkit::read_file(record), keptRecord);
  EXPECT_EQ(oracleTree(target), keptTree);
  // Counts everything in the target, since oracleTree sees only names that begin with
  // "nexil-mascot-".
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), count);
  EXPECT_FALSE(tempLeft());

  // At the bound, the whole pack installs.
  json pub = publish(assetNames(10000));
  auto r = sync(false, "v3");
  ASSERT_TRUE(r) << r.error().text;
  // installed() puts this number into the expected message, so it must change with the larger
  // pack.
  count = 10000;
  EXPECT_EQ(out.text(), installed());
  EXPECT_EQ(oracleTree(target), pub["tree"]);
  EXPECT_FALSE(tempLeft());
}

// Covers the difference between entries that are skipped and entries that fail. A name off the
// pattern is ignored whatever it is, while a matching name must be a regular file or there is no
// digest at all.
TEST(MascotTree, MatchesSha256sumAndRefusesWhatCannotBeHashed) {
  testkit::Sandbox box;
  fs::path d = box.root / "assets";
  for (const auto& n : assetNames(5)) testkit::write_file(d / n, n + " bytes\n");
  testkit::write_file(d / "README", "not an asset\n");
  testkit::write_file(d / "mascot.png", "nor this\n");
  auto t = mascotTree(d.string());
  ASSERT_TRUE(t) << t.error().text;
  // Five of the seven files count. README and mascot.png both lack the "nexil-mascot-" prefix.
  EXPECT_EQ(t->count, 5);
  EXPECT_EQ(t->digest, oracleTree(d));

  fs::path empty = box.root / "empty";
  fs::create_directories(empty);
  // An empty directory is a valid tree with no lines to hash, unlike the absent directory at the
  // end, which is an error.
  auto none = mascotTree(empty.string());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->digest, hexSum(""));

  // The link leads to a regular file that could be read, so an implementation that followed links
  // would hash it and not fail.
  fs::create_symlink("README", d / "nexil-mascot-link.png");
  auto link = mascotTree(d.string());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text, "invalid mascot asset: nexil-mascot-link.png");
  // Removed so that the directory made next is the only entry that can cause the failure.
  fs::remove(d / "nexil-mascot-link.png");
  fs::create_directories(d / "nexil-mascot-dir.gif");
  auto dir = mascotTree(d.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "invalid mascot asset: nexil-mascot-dir.gif");
  EXPECT_FALSE(mascotTree((box.root / "absent").string()));
}

TEST(MascotAsset, ThePattern) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"nexil-mascot-a.png", true},       {"nexil-mascot-a-1-b2.gif", true}, {"nexil-mascot-.png", false},
      {"nexil-mascot-a--b.png", false},   {"nexil-mascot-a-.png", false},    {"nexil-mascot-A.png", false},
      {"nexil-mascot-a.jpg", false},      {"nexil-mascot-a.PNG", false},     {"dir/nexil-mascot-a.png", false},
      {"nexil-mascot-a.png\n", false},    {"xnexil-mascot-a.png", false},    {"nexil-mascot-a_b.png", false},
  };
  // The name with a line feed at its end matters because "$" in some regex dialects also matches
  // before a final newline. Here it must not, or such a name could become a file.
  for (const auto& c : cases) EXPECT_EQ(mascotAsset(c.name), c.ok) << c.name;
}

TEST(MascotRecord, DecodesLenientlyAndEncodesInMemberOrder) {
  // "Tag" is set first and a later "tag":null must not clear it. The keys in mixed case check the
  // matching, and the null among the required assets becomes an empty string.
  auto r = decodeMascotRecord(
      R"({"SCHEMA":1,"Tag":"v<1>","asset_count":12,"unknown":[1],"Asset_Tree_Sha256":"t","archive_sha256":"a",)"
      R"("required_assets":["x",null],"archive":"nexil-mascot-pack.tar.gz","tag":null,"installed_at":"now"})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->Schema, 1);
  EXPECT_EQ(r->Tag, "v<1>");
  EXPECT_EQ(r->AssetCount, 12);
  EXPECT_EQ(r->AssetTreeSHA256, "t");
  EXPECT_EQ(r->RequiredAssets, (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(encodeMascotRecord(*r),
            R"({"schema":1,"tag":"v\u003c1\u003e","archive":"nexil-mascot-pack.tar.gz","asset_count":12,)"
            R"("asset_tree_sha256":"t","archive_sha256":"a","required_assets":["x",""],"installed_at":"now"})"
            "\n");
  // These fail for different reasons: a fraction, values of the wrong kind, 18446744073709551615
  // as too large for a signed 64-bit field, a document that is no object, one cut short, and one
  // with text after its end.
  for (const char* bad : {R"({"schema":1.5})", R"({"asset_count":"3"})", R"({"tag":3})", R"({"required_assets":"x"})",
                          R"({"schema":18446744073709551615})", "[]", "{", R"({"schema":1} x)"}) {
    EXPECT_FALSE(decodeMascotRecord(bad)) << bad;
  }
}

}  // namespace
}  // namespace nexil::prebuilt
