/*
 * Tests the package path against real archives in a sandbox: cache lookup, download with its
 * fallback address, the manifest check and staging. The fixture points an Env at sandbox
 * directories, and the download tests serve archives through file: URLs or local HTTP and HTTPS
 * servers. Larger tests run a table of cases in a loop, and each loop clears what the case before
 * left on disk, since a leftover cache file or manifest would change the result. Expected messages
 * are compared in full in nearly all places, so a change of wording in the code must be made here
 * too.
 */
#include "nexil/hub/packages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/digest.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/package_testing.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

std::string package(const std::map<std::string, std::string>& files) { return testTarGz(files); }

// Shell stays unset here; only the test of stage failures gives it a value, because linking a
// plugin needs one.
class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.ConfigHome = box.config.string();
    env.State = (box.state / "nexil/hub").string();
    env.Cache = (box.cache / "nexil/hub").string();
    env.Plugins = (box.data / "nexil/plugins").string();
    // The HTTP test expects this version in the user agent, as nexil-hub/1.4.0.
    env.Version = "1.4.0";
  }

  // A catalogue entry for `bytes` served as a file: URL.
  Item widgetItem(const std::string& bytes, const std::string& version = "1.0.0") {
    fs::create_directories(box.root / "www");
    fs::path file = box.root / "www" / ("clock-" + version + ".tar.gz");
    testkit::write_file(file, bytes);
    // The digest is taken from the same bytes that are served, so the item matches until a test
    // changes one side. The entry names no kind; tests pass the Kind separately.
    return Item{{"id", "clock"},
                {"version", version},
                {"sha256", packageDigest(bytes)},
                {"packageUrl", "file://" + file.string()}};
  }

  std::string cacheFile(const Item& item) const { return env.packageCache(item); }

  testkit::Sandbox box;
  Env env;
};

// The name is id, a hyphen and the version, so clock at 1.2.3 gives clock-1.2.3.tar.gz and two
// versions of one item do not share a file.
TEST_F(PackagesTest, CacheFileIsNamedAfterTheItemsTexts) {
  Item item = {{"id", "clock"}, {"version", "1.2.3"}};
  EXPECT_EQ(env.packageCache(item), (box.cache / "nexil/hub/packages/clock-1.2.3.tar.gz").string());
}

// Puts one bad file after another at the same cache path and tells the two refusals apart: a file
// that fails the stat checks is missing or invalid, one that is read but does not match has a
// changed checksum.
TEST_F(PackagesTest, CachedPackageIsTrustedOnlyWhileItMatches) {
  const Kind& widget = findKind("widget");
  std::string bytes = package({{"widget.json", R"({"version":"1.0.0"})"}});
  Item item = widgetItem(bytes);
  std::string path = cacheFile(item);

  // Nothing has been downloaded yet, so the stat itself fails.
  auto missing = env.cachedPackage(item, widget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code, 6);
  EXPECT_EQ(missing.error().Msg, "clock: prepared package is missing or invalid");

  // A directory in its place, and a file over the widget limit.
  fs::create_directories(path);
  // The stat succeeds on a directory, and the test for a regular file refuses it.
  EXPECT_EQ(env.cachedPackage(item, widget).error().Msg, "clock: prepared package is missing or invalid");
  fs::remove(path);
  // 4 << 20 is 4194304 bytes, the widget limit, so this file of 4194305 bytes is the smallest that
  // is too large.
  testkit::write_file(path, std::string((4 << 20) + 1, 'x'));
  EXPECT_EQ(env.cachedPackage(item, widget).error().Msg, "clock: prepared package is missing or invalid");

  // One byte more keeps the file regular and well under the limit, so it gets past the stat and
  // fails on the digest instead.
  testkit::write_file(path, bytes + "x");
  auto changed = env.cachedPackage(item, widget);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Code, 6);
  EXPECT_EQ(changed.error().Msg, "clock: prepared package checksum changed");

  // A link to a good file is followed.
  testkit::write_file(box.root / "good.tar.gz", bytes);
  // The changed file has to go first, as create_symlink fails when the name exists.
  fs::remove(path);
  fs::create_symlink(box.root / "good.tar.gz", path);
  auto good = env.cachedPackage(item, widget);
  ASSERT_TRUE(good) << good.error().Msg;
  EXPECT_EQ(*good, bytes);

  // The cache still holds the good bytes, so only the missing digest can cause this refusal.
  Item noDigest = item;
  noDigest.erase("sha256");
  EXPECT_EQ(env.cachedPackage(noDigest, widget).error().Msg, "clock: prepared package checksum changed");
}

// Runs download over the combinations of good, wrong and missing files at the two addresses.
// Success must leave the good bytes in the cache, and failure must leave no cache file.
TEST_F(PackagesTest, DownloadKeepsOnlyBytesWithTheListedDigest) {
  const Kind& widget = findKind("widget");
  std::string bytes = package({{"widget.json", R"({"version":"1.0.0"})"}});
  // A well-formed package with different content, so that only its digest gives it away.
  std::string other = package({{"widget.json", R"({"version":"6.6.6"})"}});
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www/good.tar.gz", bytes);
  testkit::write_file(box.root / "www/bad.tar.gz", other);
  std::string good = "file://" + (box.root / "www/good.tar.gz").string();
  std::string bad = "file://" + (box.root / "www/bad.tar.gz").string();
  std::string gone = "file://" + (box.root / "www/gone.tar.gz").string();
  Item base = {{"id", "clock"}, {"version", "1.0.0"}, {"sha256", packageDigest(bytes)}};

  // An empty downloadUrl leaves the key out. An empty sha256 keeps the right digest, and "-"
  // removes it. A msg ending in * needs only to occur within the error, which must then have code
  // 5; other messages must be equal and have code 6.
  struct Case {
    std::string name, downloadUrl, packageUrl, sha256;
    std::string msg;  // empty: the good bytes come back and are cached
  };
  // The same digest value in another case; download compares the texts as they are, so it must be
  // refused.
  std::string upper = packageDigest(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string mismatch = "clock: package does not match the checksum the hub lists; nothing was installed";
  const Case cases[] = {
      {"package address", "", good, "", ""},
      {"release address", good, gone, "", ""},
      {"release bytes wrong, package right", bad, good, "", ""},
      {"release address unreachable", gone, good, "", ""},
      {"neither matches", bad, bad, "", mismatch},
      {"upper-case digest", good, good, upper, mismatch},
      {"no digest", good, good, "-", mismatch},
      {"package address fails after a wrong release", bad, gone, "", gone.substr(7) + "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the file cached by the first case would answer the later ones, and their
    // addresses would not be tried.
    fs::remove_all(box.cache);
    Item item = base;
    if (!c.downloadUrl.empty()) item["downloadUrl"] = c.downloadUrl;
    item["packageUrl"] = c.packageUrl;
    // Starting from a fresh copy of base, the key is removed rather than emptied, to cover an
    // entry that lists no digest at all.
    if (c.sha256 == "-") {
      item.erase("sha256");
    } else if (!c.sha256.empty()) {
      item["sha256"] = c.sha256;
    }
    auto r = env.download(item, widget);
    if (c.msg.empty()) {
      ASSERT_TRUE(r) << r.error().Msg;
      EXPECT_EQ(*r, bytes);
      EXPECT_EQ(testkit::read_file(cacheFile(item)), bytes);
      // The cache file must be readable by others and writable by its owner only.
      EXPECT_EQ(fs::status(cacheFile(item)).permissions(), fs::perms(0644));
      continue;
    }
    ASSERT_FALSE(r);
    if (c.msg.ends_with('*')) {
      EXPECT_EQ(r.error().Code, 5);
      EXPECT_NE(r.error().Msg.find(c.msg.substr(0, c.msg.size() - 1)), std::string::npos) << r.error().Msg;
    } else {
      EXPECT_EQ(r.error().Code, 6);
      EXPECT_EQ(r.error().Msg, c.msg);
    }
    // Nothing unverified is ever kept.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cacheFile(item))));
  }
}

// Shows that download repairs a damaged cache file by itself, and that a matching one is enough
// when the address no longer works.
TEST_F(PackagesTest, CacheChangedByHandIsFetchedAgainAndAGoodOneAvoidsTheNetwork) {
  const Kind& widget = findKind("widget");
  std::string bytes = package({{"widget.json", R"({"version":"1.0.0"})"}});
  Item item = widgetItem(bytes);
  ASSERT_TRUE(env.download(item, widget));

  // These bytes fail the digest in cachedPackage; download drops that error and fetches from
  // packageUrl again.
  testkit::write_file(cacheFile(item), "changed by hand");
  auto again = env.download(item, widget);
  ASSERT_TRUE(again) << again.error().Msg;
  EXPECT_EQ(*again, bytes);
  // The repaired file must be on disk as well as returned, since the next step depends on it.
  EXPECT_EQ(testkit::read_file(cacheFile(item)), bytes);

  // The package address gone, the good cache file still serves.
  fs::remove(box.root / "www/clock-1.0.0.tar.gz");
  // The served file is gone, so success can only come from the cache.
  auto cached = env.download(item, widget);
  ASSERT_TRUE(cached) << cached.error().Msg;
  EXPECT_EQ(*cached, bytes);
}

// Uses two servers over one directory, so that their request logs show which address was asked and
// how often.
TEST_F(PackagesTest, DownloadsOverHttpAndHttpsWithTheLimitOfTheKind) {
  fs::path cert = box.root / "cert.pem", key = box.root / "key.pem";
  auto made = box.run("/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string bytes = package({{"plugin.json", R"({"id":"dock","kind":"family","version":"2.0.0"})"}});
  fs::create_directories(box.root / "www");
  testkit::write_file(box.root / "www/dock.tar.gz", bytes);
  // Over the widget limit, within the plugin one.
  testkit::write_file(box.root / "www/big.tar.gz", std::string((4 << 20) + 1, 'x'));
  testkit::HttpServer plain({.root = box.root / "www", .log = box.root / "plain.log"});
  testkit::HttpServer tls({.root = box.root / "www", .log = box.root / "tls.log", .cert = cert, .key = key});
  ASSERT_GT(plain.port(), 0);
  ASSERT_GT(tls.port(), 0);
  testkit::ScopedEnv scoped;
  // Makes the self-signed certificate an accepted root; it has to be set before the first
  // download. ScopedEnv confines the change to this test.
  scoped.set("SSL_CERT_FILE", cert.c_str());

  // Both addresses serve the right bytes, so the logs alone tell that the release address came
  // first.
  Item item = {{"id", "dock"},
               {"version", "2.0.0"},
               {"sha256", packageDigest(bytes)},
               {"downloadUrl", tls.url("/files/dock.tar.gz")},
               {"packageUrl", plain.url("/files/dock.tar.gz")}};
  auto r = env.download(item, findKind("family"));
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(*r, bytes);
  EXPECT_EQ(tls.requests(), std::vector<std::string>{"GET /files/dock.tar.gz nexil-hub/1.4.0"});
  // A good release download must not touch the package address.
  EXPECT_TRUE(plain.requests().empty());

  // A release address that is refused falls back to the package address.
  fs::remove_all(box.cache);
  // The cache was cleared just before, so this download has to use the network and meet the
  // missing file.
  item["downloadUrl"] = tls.url("/files/missing.tar.gz");
  r = env.download(item, findKind("family"));
  ASSERT_TRUE(r) << r.error().Msg;
  // Exactly one entry also confirms that the earlier download left this server alone.
  EXPECT_EQ(plain.requests(), std::vector<std::string>{"GET /files/dock.tar.gz nexil-hub/1.4.0"});

  // There is no downloadUrl, because an error from that address would be dropped; one from
  // packageUrl reaches the caller. The digest 0 matches nothing, so the outcome depends on the
  // size limit alone.
  Item big = {{"id", "wide"}, {"version", "1.0.0"}, {"sha256", "0"}, {"packageUrl", plain.url("/files/big.tar.gz")}};
  auto tooBig = env.download(big, findKind("widget"));
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().Code, 6);
  EXPECT_EQ(tooBig.error().Msg, plain.url("/files/big.tar.gz") + ": larger than 4096 KB");
  // The same 4194305 bytes are within the plugin limit, so they are fetched in full and fail only
  // at the digest. That the message changes with the kind proves the limit comes from it.
  auto fits = env.download(big, findKind("family"));
  ASSERT_FALSE(fits);
  EXPECT_EQ(fits.error().Msg, "wide: package does not match the checksum the hub lists; nothing was installed");
}

// Checks which manifest members count for which kind, and which error wins when several differ. No
// archive is involved: each case writes one manifest into a plain directory.
TEST(VerifyNative, ManifestAgainstTheCatalogue) {
  struct Case {
    std::string name, kind, file, manifest;
    Item item;
    std::string msg;  // empty: accepted
  };
  // Used for the widget, theme and web app cases too, since the kind is passed apart from the
  // entry.
  Item plugin = {{"id", "dock"}, {"version", "2.0.0"}};
  // The epoch is a floating point 1.0 here and an integer 1 in the manifest, and the two must
  // count as equal.
  Item epoch1 = {{"id", "dock"}, {"version", "2.0.0"}, {"versionEpoch", 1.0}};
  // The case named version first differs in version, id and kind at once and must report the
  // version. A manifest that is null, a list or broken gets the same message as a missing one,
  // because only an object is accepted.
  const Case cases[] = {
      {"plugin", "family", "plugin.json", R"({"id":"dock","kind":"family","version":"2.0.0"})", plugin, ""},
      {"plugin provides its module", "component", "plugin.json",
       R"({"id":"dock","kind":"component","version":"2.0.0","provides":"modules/dock"})", plugin, ""},
      {"plugin provides another module", "family", "plugin.json",
       R"({"id":"dock","kind":"family","version":"2.0.0","provides":"modules/other"})", plugin,
       "dock: package plugin identity differs from the catalogue"},
      {"plugin of another kind", "family", "plugin.json", R"({"id":"dock","kind":"design","version":"2.0.0"})",
       plugin, "dock: package plugin identity differs from the catalogue"},
      {"version first", "family", "plugin.json", R"({"id":"other","kind":"x","version":"2.0.1"})", plugin,
       "dock: package version differs from the catalogue"},
      {"plugin id", "design", "plugin.json", R"({"id":"other","kind":"design","version":"2.0.0"})", plugin,
       "dock: package id differs from the catalogue"},
      {"version a number", "family", "plugin.json", R"({"id":"dock","kind":"family","version":2})", plugin,
       "dock: package version differs from the catalogue"},
      {"epoch 1 as an integer", "family", "plugin.json",
       R"({"id":"dock","kind":"family","version":"2.0.0","versionEpoch":1})", epoch1, ""},
      {"explicit epoch 0", "family", "plugin.json",
       R"({"id":"dock","kind":"family","version":"2.0.0","versionEpoch":0})", plugin,
       "dock: package version epoch differs from the catalogue"},
      {"epoch as text", "family", "plugin.json",
       R"({"id":"dock","kind":"family","version":"2.0.0","versionEpoch":"1"})", epoch1,
       "dock: package version epoch differs from the catalogue"},
      {"widget id unchecked", "widget", "widget.json", R"({"id":"other","version":"2.0.0"})", plugin, ""},
      {"widget version", "widget", "widget.json", R"({"version":"1.0.0"})", plugin,
       "dock: package version differs from the catalogue"},
      {"theme version unchecked", "theme", "theme.json", R"({"version":"9.9.9"})", plugin, ""},
      {"theme epoch", "theme", "theme.json", R"({"version":"9.9.9","versionEpoch":1})", plugin,
       "dock: package version epoch differs from the catalogue"},
      {"nexil theme id", "nexil-theme", "theme.json", R"({"id":"other"})", plugin,
       "dock: package id differs from the catalogue"},
      {"web app", "webapp", "manifest.json", R"({"id":"dock","version":"2.0.0"})", plugin, ""},
      {"manifest missing", "webapp", "other.json", "{}", plugin, "dock: package has no readable manifest.json"},
      {"manifest null", "family", "plugin.json", "null", plugin, "dock: package has no readable plugin.json"},
      {"manifest a list", "widget", "widget.json", "[]", plugin, "dock: package has no readable widget.json"},
      {"manifest broken", "theme", "theme.json", "{", plugin, "dock: package has no readable theme.json"},
  };
  testkit::Sandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = box.root / "tree";
    // The manifest of the case before must not stay: the web app case writes manifest.json, and
    // with it still there the case for a missing manifest would pass the check.
    fs::remove_all(dir);
    fs::create_directories(dir);
    testkit::write_file(dir / c.file, c.manifest);
    auto r = verifyNative(dir.string(), c.item, findKind(c.kind));
    if (c.msg.empty()) {
      EXPECT_TRUE(r) << r.error().Msg;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code, 6);
      EXPECT_EQ(r.error().Msg, c.msg);
    }
  }
}

// Covers a successful stage: where the staging directory lies, its permissions, and what the
// transaction says about a first install.
TEST_F(PackagesTest, StageUnpacksBesideTheTargetAndDescribesTheChange) {
  std::string bytes = package({{"widget.json", R"({"version":"1.0.0"})"}, {"main.qml", "Item {}"}});
  Item item = widgetItem(bytes);
  Record record;
  record.Kind = "widget";
  record.Version = "1.0.0";
  // The item directory is made with mode 0755 less the umask, so a fixed umask makes the
  // permission check repeatable. It is put back before the first assertion, which could leave the
  // test early.
  mode_t old = ::umask(022);
  // The empty map of records means that nothing is installed yet.
  auto tx = env.stage(item, bytes, {}, findKind("widget"), record);
  ::umask(old);
  ASSERT_TRUE(tx) << tx.error().Msg;
  std::string target = env.target("widget", "clock");
  // stage fills in Path on the caller's record; the test left it empty.
  EXPECT_EQ(record.Path, target);
  EXPECT_EQ(tx->id, "clock");
  EXPECT_EQ(tx->kind, "widget");
  EXPECT_EQ(tx->target, target);
  // Staging does not create the target, and with no record there is no state before the change.
  EXPECT_FALSE(tx->hadTarget);
  EXPECT_FALSE(tx->before.has_value());
  ASSERT_TRUE(tx->after.has_value());
  EXPECT_EQ(tx->after->Path, target);
  fs::path staging = tx->temp;
  // The staging directory is a sibling of the target, not a directory under the system's temporary
  // path.
  EXPECT_EQ(staging.parent_path(), fs::path(target).parent_path());
  EXPECT_TRUE(staging.filename().string().starts_with(".hub-clock-"));
  // mkdtemp makes its directory for the owner alone, while the item directory inside it has
  // ordinary permissions.
  EXPECT_EQ(fs::status(staging).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(staging / "item").permissions(), fs::perms(0755));
  EXPECT_EQ(tx->staging(), (staging / "item").string());
  EXPECT_EQ(testkit::read_file(staging / "item/main.qml"), "Item {}");

  // Two stagings of one id never share a directory.
  Record again = record;
  // The first staging directory is still there, as a successful stage leaves it to the
  // transaction. The second must get its own random suffix.
  auto second = env.stage(item, bytes, {}, findKind("widget"), again);
  ASSERT_TRUE(second) << second.error().Msg;
  EXPECT_NE(second->temp, tx->temp);
}

// The manifest says 0.0.1 and the catalogue 3.0.0, which would be refused for a widget but is
// accepted for a theme.
TEST_F(PackagesTest, ThemeStagesItsFileAndIgnoresItsVersion) {
  std::string bytes = package({{"theme.json", R"({"version":"0.0.1"})"}});
  Item item = {{"id", "dusk"}, {"version", "3.0.0"}};
  Record record;
  record.Kind = "theme";
  record.Version = "3.0.0";
  auto tx = env.stage(item, bytes, {}, findKind("theme"), record);
  ASSERT_TRUE(tx) << tx.error().Msg;
  EXPECT_EQ(record.Path, env.target("theme", "dusk"));
  // For a theme the staged thing is the single file theme.json; for the widget above it is the
  // whole item directory.
  EXPECT_EQ(tx->staging(), tx->temp + "/item/theme.json");
  EXPECT_TRUE(fs::is_regular_file(tx->staging()));
}

// Refusals after the package unpacked: the staging directory goes too.
TEST_F(PackagesTest, StageFailuresLeaveNothingBesideTheTarget) {
  // Stands in for an installed shell; plugins are linked below its modules directory.
  fs::path shell = box.root / "shell";
  fs::create_directories(shell / "modules");
  std::string dock = package({{"plugin.json", R"({"id":"dock","kind":"family","version":"2.0.0"})"}});
  std::string clock = package({{"widget.json", R"({"version":"1.0.0"})"}});
  Item plugin = {{"id", "dock"}, {"version", "2.0.0"}, {"provides", "modules/dock"}};
  Item widget = {{"id", "clock"}, {"version", "1.0.0"}};

  // item is a reference, so plugin and widget must outlive the table. prepare runs after the
  // clean-up of each case and sets up the obstacle.
  struct Case {
    std::string name;
    std::string shell;  // Env::Shell
    std::function<void()> prepare;
    const Item& item;
    std::string bytes, kind;
    int code;
    std::string msg;
  };
  std::string pluginTarget = env.target("family", "dock");
  std::string widgetTarget = env.target("widget", "clock");
  // The cases fail at different steps: the first in verifyNative, the next three at the link
  // checks, and the last, a widget that needs no link, because a directory already stands at its
  // target.
  const Case cases[] = {
      {"manifest differs", shell.string(), [] {}, plugin,
       package({{"plugin.json", R"({"id":"dock","kind":"family","version":"2.0.1"})"}}), "family", 6,
       "dock: package version differs from the catalogue"},
      {"local directory at the link", shell.string(), [&] { fs::create_directories(shell / "modules/dock"); },
       plugin, dock, "family", 3, "dock has a local link or directory; nexil leaves it alone"},
      {"link elsewhere", shell.string(), [&] { fs::create_symlink("/elsewhere", shell / "modules/dock"); }, plugin,
       dock, "family", 3, "dock has a local link or directory; nexil leaves it alone"},
      {"no shell", "", [] {}, plugin, dock, "family", 1,
       "no nexil shell installed to link dock into; install nexil first: ./setup install"},
      {"target not the hub's", shell.string(), [&] { fs::create_directories(widgetTarget); }, widget, clock,
       "widget", 3, widgetTarget + " already exists; nexil leaves it alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty modules directory and without the data and configuration of
    // the one before, so only its own prepare can cause the refusal.
    fs::remove_all(shell / "modules");
    fs::create_directories(shell / "modules");
    fs::remove_all(box.data);
    fs::remove_all(box.config / "nexil");
    c.prepare();
    env.Shell = c.shell;
    Record record;
    record.Kind = c.kind;
    record.Version = c.item["version"];
    // With no records, a directory at the target cannot count as the hub's own and is left alone.
    auto r = env.stage(c.item, c.bytes, {}, findKind(c.kind), record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Msg, c.msg);
    fs::path parent = fs::path(env.target(c.kind, c.item["id"].get<std::string>())).parent_path();
    // Iterating also needs the parent to exist: stage creates it before the staging directory, and
    // it stays after a failure.
    for (const auto& e : fs::directory_iterator(parent)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".hub-")) << e.path();
    }
  }
  // The hub's own link to the target is no obstacle.
  fs::remove_all(shell / "modules");
  fs::create_directories(shell / "modules");
  // The link points at the plugin's target although nothing is installed there yet, so only where
  // it leads can tell it from the link to /elsewhere that was refused above.
  fs::create_symlink(pluginTarget, shell / "modules/dock");
  env.Shell = shell.string();
  Record record;
  record.Kind = "family";
  record.Version = "2.0.0";
  auto ok = env.stage(plugin, dock, {}, findKind("family"), record);
  ASSERT_TRUE(ok) << ok.error().Msg;
  // The transaction names the place in the shell where the plugin will be linked.
  EXPECT_EQ(ok->link, (shell / "modules/dock").string());
}

}  // namespace
}  // namespace nexil::hub
