/*
 * Packs items and builds catalogues in a sandbox, then reads the results back from disk, the
 * archives with Python's tarfile and GNU tar. The HubBuild fixture commits five items on main and
 * puts the counts on a stats branch, and its tests build into a folder beside that repository.
 * Commits carry fixed dates, so the days expected in index.json are known beforehand. The last
 * test turns to outputs that must be refused, and checks that the files there survive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/hex.h"
#include "base/sha256.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using Lines = std::vector<std::string>;

// Author, committer and both dates are passed in, and HOME lies in the sandbox, so commits do not
// depend on the user's own git settings or the clock. The committer date is the one Build reads.
// The returned text still has git's closing newline.
std::string gitIn(HubFixture& f, const std::vector<std::string>& args,
                  const std::string& date = "2026-01-02T03:04:05Z") {
  std::vector<std::string> argv = {"git", "-C", f.root.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testkit::run_process("/usr/bin/git", argv,
                                {{"PATH", "/usr/bin:/bin"}, {"HOME", f.box.home.string()}, {"GIT_AUTHOR_NAME", "t"},
                                 {"GIT_AUTHOR_EMAIL", "t@example.org"}, {"GIT_COMMITTER_NAME", "t"},
                                 {"GIT_COMMITTER_EMAIL", "t@example.org"}, {"GIT_COMMITTER_DATE", date},
                                 {"GIT_AUTHOR_DATE", date}},
                                {});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Every header field python's tarfile reads, one line per member.
std::string tarListing(const fs::path& archive) {
  // The first line printed shows bytes of the gzip header: the flags, where 0 means no stored
  // name, the four-byte time, and the byte that zlib sets to 2 at level 9. The last line shows
  // whether the tar is a whole number of blocks.
  const std::string script = R"py(
import gzip, sys, tarfile
raw = open(sys.argv[1], "rb").read()
print("gzip", raw[3], int.from_bytes(raw[4:8], "little"), raw[8])
with tarfile.open(sys.argv[1], "r:gz") as t:
    for m in t.getmembers():
        print(m.name, oct(m.mode), m.type.decode() if m.type else "-", m.size, m.mtime, m.uid, m.gid,
              repr(m.uname), repr(m.gname), "pax" if m.pax_headers else "ustar")
data = gzip.decompress(raw)
print("tar bytes", len(data), len(data) % 512)
)py";
  auto r = testkit::run_process("/usr/bin/python3", {"python3", "-c", script, archive.string()}, {{"PATH", "/usr/bin:/bin"}}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Covers what goes into a package, in which order and with which header fields, including one name
// for each way of storing a long path.
TEST(HubPack, DeterministicUstarWithFixedFields) {
  HubFixture f;
  const fs::path dir = f.widget();
  f.file("widgets/clock/run.sh", "echo hi\n");
  fs::permissions(dir / "run.sh", fs::perms(0755));
  f.file("widgets/clock/docs/README.md", "left out\n");
  f.file("widgets/clock/docs/CHANGELOG.md", "left out\n");
  // With ".txt" this makes 120 bytes and no slash to split at, so the name field cannot hold it
  // and a PAX header is needed.
  const std::string longName(116, 'n');
  f.file("widgets/clock/" + longName + ".txt", "a");
  // 60 + 1 + 60 + 1 + 28 = 150 bytes. The first slash leaves 60 for the prefix and 89 for the
  // name, so this longer path still fits plain ustar.
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(24, 'f') + ".txt";
  f.file("widgets/clock/" + deep, "b");
  // The link must not turn up in the listing below, neither as a link nor as a second copy of
  // Clock.qml.
  fs::create_symlink("Clock.qml", dir / "link.qml");
  // pack reads no other fields than these two, so the rest of the entry can stay empty.
  entry e;
  e.folder = dir.string();
  e.preview = (dir / "preview.png").string();
  auto one = pack(e), two = pack(e);
  ASSERT_TRUE(one) << one.error().Msg;
  EXPECT_EQ(*one, *two);
  testkit::write_file(f.box.root / "p.tar.gz", *one);
  const std::string listing = tarListing(f.box.root / "p.tar.gz");
  // Twelve blocks come before the end: a header and one block of content for each of the five
  // files, plus the PAX header and its record. The two zero blocks at the end add 1024. The files
  // the hub keeps for itself and the preview are absent.
  EXPECT_EQ(listing,
            "gzip 0 0 2\n"
            "Clock.qml 0o644 0 " + std::to_string(fs::file_size(dir / "Clock.qml")) + " 0 0 0 '' '' ustar\n" +
            deep + " 0o644 0 1 0 0 0 '' '' ustar\n" +
            longName + ".txt 0o644 0 1 0 0 0 '' '' pax\n"
            "run.sh 0o755 0 8 0 0 0 '' '' ustar\n"
            "widget.json 0o644 0 " + std::to_string(fs::file_size(dir / "widget.json")) + " 0 0 0 '' '' ustar\n" +
            "tar bytes " + std::to_string(512 * 12 + 1024) + " 0\n")
      << listing;
  // GNU tar reads it too, with the same owners and times.
  auto tar = testkit::run_process("/usr/bin/tar", {"tar", "-tvzf", (f.box.root / "p.tar.gz").string(), "--numeric-owner"},
                                  {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}}, {});
  ASSERT_EQ(tar.status, 0) << tar.err;
  const auto lines = testkit::split_lines(tar.out);
  // Five lines for six headers: the PAX header is taken as part of the file it describes.
  ASSERT_EQ(lines.size(), 5u) << tar.out;
  EXPECT_TRUE(lines[0].starts_with("-rw-r--r-- 0/0")) << lines[0];
  EXPECT_NE(lines[0].find(" 1970-01-01 00:00 Clock.qml"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[2].ends_with(longName + ".txt")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("-rwxr-xr-x 0/0")) << lines[3];
}

// Sets up a repository in which the items differ in just the points the tests look at: with and
// without a preview, blocked and not, featured, counted. Changing one of them shifts the expected
// order and indexes below.
class HubBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    gitIn(f_, {"init", "-q", "-b", "main"});
    f_.widget();
    f_.widget("alarm");
    // The upper-case extension shows that the published preview gets a lower-case one, and the
    // summary holds the characters whose escaping is checked in index.json.
    f_.json("widgets/alarm/hub.json", [] {
      auto h = HubFixture::hub();
      h["preview"] = "Shot.PNG";
      h["summary"] = "Wakes you <gently> & on time \u2028";
      return h;
    }());
    fs::rename(f_.root / "widgets/alarm/preview.png", f_.root / "widgets/alarm/Shot.PNG");
    f_.theme();
    // dawn gets a preview of its own further down, while dusk has none and must be given a drawn
    // card.
    f_.theme("dawn");
    f_.json("themes/dawn/hub.json", [] {
      auto h = HubFixture::hub();
      h["preview"] = "preview.png";
      return h;
    }());
    f_.file("themes/dawn/preview.png", repotest::pngHeader(1280, 800));
    f_.plugin("components", "dock");
    // The first pull names the version that clock publishes, the second one that dusk does not
    // have, so only clock may end up blocked.
    f_.json("blocked.json", {{"items", {{{"id", "clock"}, {"versions", {"1.0.0"}}, {"reason", "broke <desktops>"}},
                                        {{"id", "dusk"}, {"versions", {"9.9.9"}}, {"reason", "not this one"}}}}});
    // The capital letter is on purpose: the member has to be found whatever its case.
    f_.json("featured.json", {{"Items", {"alarm"}}});
    f_.file("tools/gallery.html", "<html></html>\n");
    // main is committed before the stats branch exists, so returning to main takes stats.json out
    // of the folder and Build has to read the counts through git.
    gitIn(f_, {"add", "-A"});
    gitIn(f_, {"commit", "-q", "-m", "items"});
    // The counts live on a stats branch, as `nexil hub stats` leaves them.
    gitIn(f_, {"checkout", "-q", "-b", "stats"});
    f_.json("stats.json", {{"items", {{"alarm", {{"downloads", 7}, {"installs", 3}, {"up", 2}, {"down", 1},
                                                 {"reactions", {{"heart", 4}}}}}}}});
    gitIn(f_, {"add", "stats.json"});
    gitIn(f_, {"commit", "-q", "-m", "stats"});
    // Creates origin/stats without a remote, which is the first of the two branches that
    // Repo::stats asks.
    gitIn(f_, {"update-ref", "refs/remotes/origin/stats", "HEAD"});
    gitIn(f_, {"checkout", "-q", "main"});
    // Ends in a slash to show that the download address gets one slash and not two.
    f_.repo.PackagesAt = "https://cdn.example.org/p/";
    out_ = f_.box.root / "site";
  }

  HubFixture f_;
  fs::path out_;
};

TEST_F(HubBuild, WritesTheCatalogue) {
  auto built = f_.repo.Build(out_.string());
  ASSERT_TRUE(built) << built.error().Msg << ::testing::PrintToString(f_.repo.Errors);
  EXPECT_EQ(*built, 5);
  const std::string text = testkit::read_file(out_ / "index.json");
  auto index = parseIndex(text);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->Name, "nexil Hub");
  ASSERT_EQ(index->Items.size(), 5u);
  Lines order;
  for (const auto& item : index->Items) order.push_back(item["kind"].get<std::string>() + "/" + item["id"].get<std::string>());
  // Sorted by kind and then id; the indexes used below, such as 3 for alarm and 4 for clock, rest
  // on this order.
  EXPECT_EQ(order, (Lines{"component/dock", "theme/dawn", "theme/dusk", "widget/alarm", "widget/clock"}));
  // Both pulls are listed, though the one for dusk blocks nothing in this catalogue.
  ASSERT_EQ(index->Pulled.size(), 2u);

  auto doc = nlohmann::json::parse(text);
  const auto& items = doc["items"];
  const auto& alarm = items[3];
  EXPECT_EQ(alarm["preview"], "previews/alarm.png");
  EXPECT_EQ(alarm["download"], "https://cdn.example.org/p/alarm-1.0.0.tar.gz");
  EXPECT_EQ(alarm["featured"], true);
  EXPECT_EQ(alarm["downloads"], 7);
  EXPECT_EQ(alarm["votesUp"], 2);
  EXPECT_EQ(alarm["reactions"], nlohmann::json({{"heart", 4}}));
  EXPECT_EQ(alarm["updated"], "2026-01-02");
  EXPECT_EQ(alarm["added"], "2026-01-02");
  EXPECT_EQ(alarm["path"], "widgets/alarm");
  EXPECT_FALSE(items[4].contains("featured"));
  EXPECT_EQ(items[4]["blocked"], "broke <desktops>");
  EXPECT_FALSE(items[2].contains("blocked"));
  EXPECT_EQ(items[1]["preview"], "previews/dawn.png");
  EXPECT_EQ(items[2]["preview"], "previews/dusk.svg");
  EXPECT_EQ(testkit::read_file(out_ / "previews/dusk.svg").substr(0, 4), "<svg");
  // One-space indent, keys sorted, <>& raw, U+2028 escaped.
  EXPECT_NE(text.find("\n \"blocked\": [\n  {\n   \"id\": \"clock\",\n   \"reason\": \"broke <desktops>\",\n   \"versions\": [\n"),
            std::string::npos);
  EXPECT_NE(text.find("Wakes you <gently> & on time \\u2028"), std::string::npos);
  EXPECT_EQ(doc["permissions"]["network"], "Talks to the internet");
  EXPECT_EQ(doc["schema"], 1);
  // The hash is 40 characters long, and substr drops the newline that git prints after it.
  EXPECT_EQ(doc["commit"], gitIn(f_, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_FALSE(doc.contains("base"));
  for (const auto& item : items) {
    const std::string package = testkit::read_file(out_ / item["package"].get<std::string>());
    const auto digest = base::sha256(package);
    EXPECT_EQ(item["sha256"], base::hex(digest.data(), digest.size()));
    EXPECT_EQ(item["size"], package.size());
  }
  EXPECT_EQ(testkit::read_file(out_ / "index.html"), "<html></html>\n");
  EXPECT_EQ(testkit::read_file(out_ / ".nojekyll"), "");
  EXPECT_EQ(testkit::lstat_of(out_ / "packages").st_mode & 0777, 0755u);
  EXPECT_EQ(testkit::lstat_of(out_ / "index.json").st_mode & 0777, 0644u);

  // Built again from the same commit: the same bytes but the time.
  const std::string firstPackage = testkit::read_file(out_ / "packages/dock-1.0.0.tar.gz");
  // This time the output exists, so the build passes refuseOutput as an earlier catalogue and goes
  // through the renames that set it aside.
  ASSERT_TRUE(f_.repo.Build(out_.string()));
  EXPECT_EQ(testkit::read_file(out_ / "packages/dock-1.0.0.tar.gz"), firstPackage);
  auto again = nlohmann::json::parse(testkit::read_file(out_ / "index.json"));
  // The time of the build is the one member that may differ, so it is made equal before the
  // comparison.
  again["generated"] = doc["generated"];
  EXPECT_EQ(again, doc);
  // Neither the build folder nor the one for the old catalogue, ".site-build-" and ".site-old-",
  // may remain beside the output.
  for (const auto& e : fs::directory_iterator(f_.box.root)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".site-")) << e.path();
  }
}

// Alarm's log now has three lines, newest first. The last gives "added" and the first "updated",
// while the day between, 2026-02-03, shows up in neither. Clock has one line, which gives both.
TEST_F(HubBuild, AddedIsTheFirstCommitsDayAndUpdatedTheLasts) {
  for (const char* day : {"2026-02-03T10:00:00Z", "2026-03-04T10:00:00Z"}) {
    f_.file("widgets/alarm/README.md", std::string("# Alarm\n\nChanged on ") + day + ".\n");
    gitIn(f_, {"commit", "-q", "-am", "later"}, day);
  }
  ASSERT_TRUE(f_.repo.Build(out_.string())) << ::testing::PrintToString(f_.repo.Errors);
  const auto items = nlohmann::json::parse(testkit::read_file(out_ / "index.json"))["items"];
  EXPECT_EQ(items[3]["id"], "alarm");
  EXPECT_EQ(items[3]["added"], "2026-01-02");
  EXPECT_EQ(items[3]["updated"], "2026-03-04");
  EXPECT_EQ(items[4]["added"], "2026-01-02");
  EXPECT_EQ(items[4]["updated"], "2026-01-02");
}

TEST_F(HubBuild, RefusesAndKeepsWhatIsThere) {
  // An item error touches nothing.
  f_.file("widgets/clock/b.exe", "x");
  // The folder has a file but neither index.json nor .nojekyll, so even after the item error is
  // gone it does not pass as a catalogue.
  testkit::write_file(out_ / "keep.txt", "mine");
  auto stopped = f_.repo.Build(out_.string());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Msg, "build stopped: 1 error(s)");
  EXPECT_EQ(testkit::read_file(out_ / "keep.txt"), "mine");
  fs::remove(f_.root / "widgets/clock/b.exe");

  // The first case is refused for what the folder contains, the other two for where they are: the
  // repository itself and the folder that holds it.
  for (const auto& [out, msg] : std::vector<std::pair<fs::path, std::string>>{
           {out_, "refusing to replace " + out_.string() + ": it is not a catalogue that hub build wrote"},
           {f_.root, "refusing to build into " + f_.root.string() + ": it holds the repository or your home"},
           {f_.box.root, "refusing to build into " + f_.box.root.string() + ": it holds the repository or your home"},
       }) {
    // Errors from the stopped build are cleared, so that the refusal and not an old item error
    // decides the message.
    f_.repo.Errors.clear();
    auto r = f_.repo.Build(out.string());
    ASSERT_FALSE(r) << out;
    EXPECT_EQ(r.error().Msg, msg);
  }
  EXPECT_EQ(testkit::read_file(out_ / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(f_.root / "widgets/clock/hub.json"));
  // The rule itself, for the places no test may build into.
  const std::string home = f_.box.home.string();
  // The paths with ".." look harmless as text but come out as the folder above home and as the
  // repository itself.
  for (const std::string& out : {std::string("/"), home, home + "/..", f_.root.string() + "/widgets/.."}) {
    EXPECT_FALSE(refuseOutput(out, f_.root.string(), home)) << out;
  }
  // Two places that are allowed: a path where nothing exists, and one inside the repository, since
  // the rule forbids holding the repository, not lying within it.
  EXPECT_TRUE(refuseOutput((f_.box.root / "fresh").string(), f_.root.string(), home));
  EXPECT_TRUE(refuseOutput((f_.root / "dist").string(), f_.root.string(), home));
}

}  // namespace
}  // namespace nexil::hub
