/*
 * Exercises reading, comparing and resolving pins against real files in a sandbox and a local HTTP
 * server. Several tests run a table of cases through one public function, and a number of error
 * messages are compared word for word, so rewording one in the code breaks a test here. The add-on
 * tests start from addonManifest, a valid pair that the cases edit or copy.
 */
#include "nexil/prebuilt/pins.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace nexil::prebuilt {
namespace {

namespace fs = std::filesystem;

const std::string kSumA(64, 'a');
const std::string kSumB(64, 'b');

TEST(ReadManifest, SizeBoundAndNonRegularFiles) {
  testkit::Sandbox box;
  std::string doc = R"({"Parts":{}})";
  fs::path exact = box.root / "exact.json", over = box.root / "over.json";
  // Trailing blanks are valid JSON, so both files hold the same 12-byte document and differ only
  // in size: 1048576 bytes, the largest accepted, and 1048577.
  testkit::write_file(exact, doc + std::string((1 << 20) - doc.size(), ' '));
  testkit::write_file(over, doc + std::string((1 << 20) + 1 - doc.size(), ' '));
  ReadResult r = ReadManifest(exact.string());
  ASSERT_TRUE(r.status) << r.status.error().text;
  EXPECT_EQ(r.raw.size(), std::size_t{1} << 20);

  fs::path fifo = box.root / "fifo.json";
  // Nothing writes to the FIFO, so a blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // All three can be opened and are refused by the check on the open descriptor, the first for its
  // size and the others for their type.
  for (const fs::path& p : {over, fifo, box.root}) {
    ReadResult bad = ReadManifest(p.string());
    ASSERT_FALSE(bad.status) << p;
    EXPECT_EQ(bad.status.error().text, "not a regular runtime pin manifest: " + p.string());
  }
  // An absent file fails earlier, in open, and keeps the system's error, so that callers can tell
  // it from a bad file.
  ReadResult missing = ReadManifest((box.root / "absent.json").string());
  ASSERT_FALSE(missing.status);
  EXPECT_TRUE(missing.status.error().missing());
}

// The row with "Parts" twice ends at 2.0.0 because the later occurrence replaces the velmo entry,
// and the one with "Version" twice ends at 3.0.0 because the later value wins within the entry.
TEST(ReadManifest, KeysWithoutCaseUnknownKeysIgnoredWrongTypesFail) {
  testkit::Sandbox box;
  struct Case {
    const char* doc;
    bool ok;
    const char* velmoVersion;
  } cases[] = {
      {R"({"parts":{"velmo":{"version":"1.0.0"}}})", true, "1.0.0"},
      {R"({"PARTS":{"velmo":{"VERSION":"1.0.0","comment":"x"}},"//":"note"})", true, "1.0.0"},
      {R"({"Parts":{"velmo":{"Version":"1.0.0"}},"Parts":{"velmo":{"Version":"2.0.0"}}})", true, "2.0.0"},
      {R"({"Parts":{"velmo":{"Version":"1.0.0","Version":"3.0.0"}}})", true, "3.0.0"},
      {R"({"Parts":{"velmo":{"Version":1}}})", false, ""},
      {R"({"Fallback":true})", false, ""},
      {R"({"Parts":[]})", false, ""},
      {R"({"Parts":)", false, ""},
  };
  fs::path p = box.root / "prebuilt.json";
  for (const auto& c : cases) {
    testkit::write_file(p, c.doc);
    ReadResult r = ReadManifest(p.string());
    EXPECT_EQ(static_cast<bool>(r.status), c.ok) << c.doc;
    EXPECT_EQ(r.raw, c.doc);  // the bytes come back also when decoding failed
    if (c.ok) {
      EXPECT_EQ(r.manifest.Parts["velmo"].Version, c.velmoVersion) << c.doc;
    }
  }
  // Field names match without regard to case in the nested CLI object too; "amd64" is a map key,
  // that is data, and is stored as written.
  testkit::write_file(p, R"({"manifest":"https://h/doc","CLI":{"version":"1.2.3","sha256":{"amd64":"x"}}})");
  ReadResult r = ReadManifest(p.string());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.manifest.Location, "https://h/doc");
  EXPECT_EQ(r.manifest.CLI.Version, "1.2.3");
  EXPECT_EQ(r.manifest.CLI.Sha256["amd64"], "x");
}

TEST(SamePins, OnlyTheSameBytesPass) {
  testkit::Sandbox box;
  fs::path p = box.root / "prebuilt.json";
  testkit::write_file(p, R"({"Parts":{}})");
  std::string raw = ReadManifest(p.string()).raw;
  EXPECT_TRUE(samePins(p.string(), raw));
  // The first text is the same JSON with one more blank, so only a comparison of bytes catches it;
  // the second is refused already by its failed decoding.
  for (const char* now : {R"({"Parts":{} })", "not json"}) {
    testkit::write_file(p, now);
    auto r = samePins(p.string(), raw);
    ASSERT_FALSE(r) << now;
    EXPECT_EQ(r.error().text, "installed runtime pins changed during add-on installation");
  }
  // With the file gone the read fails, and that counts as a change.
  fs::remove(p);
  EXPECT_FALSE(samePins(p.string(), raw));
}

TEST(Patterns, ComponentsVersionsDigests) {
  for (const char* good : {"1.2.3", "1.2.3+build.4", "a_b-c", "..."}) EXPECT_TRUE(validComponent(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\\b", "é"}) EXPECT_FALSE(validComponent(bad)) << bad;
  EXPECT_TRUE(matchesVersion("10.0.1"));
  // The last one shows that a trailing newline is not forgiven, as `$` does in some other regular
  // expression dialects.
  for (const char* bad : {"1.2", "1.2.3.4", "v1.2.3", "1.2.3\n"}) EXPECT_FALSE(matchesVersion(bad)) << bad;
  EXPECT_TRUE(matchesDigest(kSumA));
  EXPECT_FALSE(matchesDigest(std::string(64, 'A')));
  EXPECT_FALSE(matchesDigest(std::string(63, 'a')));
}

// A pair that passes every check in addon on an x86-64 build: the add-on has neither Version nor
// Arch, and an empty Arch counts as x86_64. The designated initializers must keep the order of
// Part's declaration.
Manifest addonManifest() {
  Manifest m;
  m.Parts["velmo"] = Part{.Dest = "runtime", .Version = "1.4.0", .File = "velmo.tar.gz", .Sha256 = kSumA};
  m.Parts["velmo-webengine"] =
      Part{.Dest = "runtime", .File = "velmo-webengine.tar.gz", .Sha256 = kSumB, .With = "velmo"};
  return m;
}

TEST(Addon, CompatibilityTable) {
  struct Case {
    const char* what;
    void (*edit)(Manifest&);
    bool ok;
  } cases[] = {
      {"as pinned, without a version of its own", [](Manifest&) {}, true},
      {"explicit x86_64", [](Manifest& m) { m.Parts["velmo-webengine"].Arch = "x86_64"; }, true},
      {"the base's arch is not looked at", [](Manifest& m) { m.Parts["velmo"].Arch = "aarch64"; }, true},
      {"another architecture", [](Manifest& m) { m.Parts["velmo-webengine"].Arch = "aarch64"; }, false},
      {"with a missing part", [](Manifest& m) { m.Parts["velmo-webengine"].With = "ghost"; }, false},
      {"base goes elsewhere", [](Manifest& m) { m.Parts["velmo"].Dest = "accel"; }, false},
      {"add-on goes elsewhere", [](Manifest& m) { m.Parts["velmo-webengine"].Dest = "files"; }, false},
      {"bad base version", [](Manifest& m) { m.Parts["velmo"].Version = "../1"; }, false},
      {"bad file", [](Manifest& m) { m.Parts["velmo-webengine"].File = "a/b.tar.gz"; }, false},
      {"bad add-on digest", [](Manifest& m) { m.Parts["velmo-webengine"].Sha256 = "abc"; }, false},
      {"bad base digest", [](Manifest& m) { m.Parts["velmo"].Sha256 = std::string(64, 'A'); }, false},
      {"not pinned", [](Manifest& m) { m.Parts.erase("velmo-webengine"); }, false},
  };
  for (const auto& c : cases) {
    Manifest m = addonManifest();
    c.edit(m);
    auto r = m.addon("velmo-webengine");
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.what;
    if (r) {
      EXPECT_EQ(r->first.File, "velmo-webengine.tar.gz");
      EXPECT_EQ(r->second.Version, "1.4.0");
    } else {
      EXPECT_EQ(r.error().text, "no compatible pinned velmo-webengine add-on") << c.what;
    }
  }
  Manifest m = addonManifest();
  // The copy is valid in all but its name, so the refusal comes from the name check alone.
  m.Parts["other"] = m.Parts["velmo-webengine"];
  EXPECT_EQ(m.addon("other").error().text, "no compatible pinned other add-on");
}

TEST(AddonURL, MirrorsComeFirstAndJoinOnePathElement) {
  Manifest m = addonManifest();
  m.Fallback = "https://forge/{repo}/{version}/{file}";
  // Both other sources are set so that a mirror passed over would show: the Fallback would give a
  // forge address ending in r/1.0.0/a.tar.gz.
  m.Location = "http://127.0.0.1:1/never-asked";
  Part part{.Repo = "r", .File = "a.tar.gz"};
  Part base{.Version = "1.0.0"};
  struct Case {
    const char* mirror;
    const char* url;
  } cases[] = {
      {"/srv/mirror", "file:///srv/mirror/a.tar.gz"},
      {"/srv/mirror/", "file:///srv/mirror/a.tar.gz"},
      {"/srv/a mirror/./x/..", "file:///srv/a%20mirror/a.tar.gz"},
      {"https://mirror.example/base", "https://mirror.example/base/a.tar.gz"},
      {"https://mirror.example", "https://mirror.example/a.tar.gz"},
      {"relative/dir", "relative/dir/a.tar.gz"},
  };
  for (const auto& c : cases) {
    Options o;
    o.Mirror = c.mirror;
    auto u = o.addonURL(Context(), "velmo-webengine", m, part, base);
    ASSERT_TRUE(u) << c.mirror << ": " << u.error().text;
    EXPECT_EQ(*u, c.url);
  }
}

TEST(AddonURL, LocationDocumentFailuresLeaveTheFallbackSilently) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "good.json", R"({"parts":{"velmo-webengine":"https://dl/{file}?v={version}"}})");
  testkit::write_file(box.root / "lacks.json", R"({"Parts":{"velmo":"https://dl/{file}"}})");
  testkit::write_file(box.root / "empty.json", R"({"Parts":{"velmo-webengine":""}})");
  testkit::write_file(box.root / "notjson.json", "<html>");
  std::string big = R"({"Parts":{"velmo-webengine":"https://big/{file}"}})";
  // Padding brings the two files to 262145 and 262144 bytes, one over the limit and exactly at it.
  // Their template differs from the Fallback, so the resulting URL tells whether the document was
  // used.
  testkit::write_file(box.root / "big.json", big + std::string((256 << 10) + 1 - big.size(), ' '));
  testkit::write_file(box.root / "fits.json", big + std::string((256 << 10) - big.size(), ' '));
  testkit::HttpServer server({.root = box.root});
  ASSERT_GT(server.port(), 0);

  Manifest m = addonManifest();
  m.Fallback = "https://forge/{repo}/releases/{version}/{file}";
  // A replacement is not scanned again for placeholders.
  Part part{.Repo = "{file}", .File = "w.tar.gz"};
  // Both values look like placeholders themselves: a second pass would turn the {file} standing in
  // the repo's place into w.tar.gz, and the expected URLs would no longer match.
  Part base{.Version = "{repo}"};
  const std::string fallback = "https://forge/{file}/releases/{repo}/w.tar.gz";
  struct Case {
    std::string location;
    std::string url;
  } cases[] = {
      {server.url("/files/good.json"), "https://dl/w.tar.gz?v={repo}"},
      {server.url("/files/fits.json"), "https://big/w.tar.gz"},
      {server.url("/files/lacks.json"), fallback},
      {server.url("/files/empty.json"), fallback},
      {server.url("/files/notjson.json"), fallback},
      {server.url("/files/big.json"), fallback},
      {server.url("/status/500"), fallback},
      {"http://127.0.0.1:1/unreachable", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) {
    m.Location = c.location;
    auto u = Options{}.addonURL(Context(), "velmo-webengine", m, part, base);
    ASSERT_TRUE(u) << c.location << ": " << u.error().text;
    EXPECT_EQ(*u, c.url) << c.location;
  }
  // The document loads but does not name the add-on, and with no Fallback left this is the one
  // case here that is an error.
  m.Location = server.url("/files/lacks.json");
  m.Fallback.clear();
  auto none = Options{}.addonURL(Context(), "velmo-webengine", m, part, base);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no download location for velmo-webengine");
}

}  // namespace
}  // namespace nexil::prebuilt
