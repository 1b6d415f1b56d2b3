/*
 * Runs Repo over small hub trees written to a temporary directory and compares its error list,
 * printed report and parsed values with expected ones. Every test but the last shares a fixture,
 * which gtest builds anew per test, so no state passes between them. Problems pile up in Errors in
 * the order of the calls, so a test that reads the list by index depends on that order, and a
 * second round needs the list cleared or another Repo. The last test checks value formatting
 * against the output of a Go program.
 */
#include "nexil/hub/repo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/writer.h"
#include "nexil/hub/repo_testing.h"
#include "nexil/hub/sources.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;

class HubRepoReports : public testing::Test {
 protected:
  void SetUp() override {
    // canonical() fails on a path that does not exist, so it resolves the sandbox first and "hub"
    // is joined afterwards. Resolving links here matters because tests compare paths as text.
    root_ = fs::canonical(box_.root) / "hub";
    testkit::write_file(root_ / "schema/hub.schema.json", "{}");
    repo_.Root = root_.string();
    repo_.out = &out_;
  }
  testkit::Sandbox box_;
  fs::path root_;
  Repo repo_;
  base::proc::StringWriter out_;
};

TEST_F(HubRepoReports, FindRepoAndRelativeLocations) {
  // The search starts three levels below the root, and none of the directories between holds the
  // schema file, so FindRepo has to climb.
  fs::create_directories(root_ / "widgets/clock/sub");
  auto found = FindRepo((root_ / "widgets/clock/sub").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Root, root_.string());
  // The sandbox is the parent of hub: the schema file lies below this start, and the search goes
  // only upwards.
  auto outside = FindRepo(box_.root.string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Code, 2);
  EXPECT_EQ(outside.error().Msg,
            "not inside a hub repo (no schema/hub.schema.json above " + box_.root.string() + ")");

  // "hub-other" begins with the same text as the root, so a bare prefix comparison would take it
  // for a path inside. Paths outside the root come back unchanged.
  const std::string sibling = (root_.parent_path() / "hub-other/x").string();
  EXPECT_EQ(repo_.rel(root_.string()), ".");
  EXPECT_EQ(repo_.rel((root_ / "widgets/clock/hub.json").string()), "widgets/clock/hub.json");
  EXPECT_EQ(repo_.rel(sibling), sibling);
  EXPECT_EQ(repo_.rel("/etc/passwd"), "/etc/passwd");
}

TEST_F(HubRepoReports, WarningsComeBeforeErrorsAndAnnotationsOnlyUnderActions) {
  // Only the exact value "true" turns annotations on; with "1" the variable is set, yet out stays
  // empty.
  for (const char* actions : {"1", "true"}) {
    testkit::ScopedEnv env;
    env.set("GITHUB_ACTIONS", actions);
    Repo repo{.Root = root_.string()};
    base::proc::StringWriter out, err;
    repo.out = &out;
    // The error is recorded before the warning, so the expected order in err comes from Report and
    // not from the calls. The format's %% becomes one %, which the annotation then writes as %25.
    // The comma and colon in the path become %2C and %3A there, because those characters separate
    // the fields of an annotation.
    repo.errorf((root_ / "widgets/a,b:c/hub.json").string(), "100%% sure\nnext %s", "line\r");
    repo.warnf((root_ / "widgets/clock").string(), "no README.md");
    repo.Report(err);
    // A line of the report is one line, whatever the message carries.
    EXPECT_EQ(err.text(),
              "warning  widgets/clock: no README.md\n"
              "error    widgets/a,b:c/hub.json: \"100% sure\\nnext line\\r\"\n");
    if (std::string(actions) == "true") {
      EXPECT_EQ(out.text(),
                "::error file=widgets/a%2Cb%3Ac/hub.json::100%25 sure%0Anext line%0D\n"
                "::warning file=widgets/clock::no README.md\n");
    } else {
      EXPECT_EQ(out.text(), "");
    }
  }
}

// An item names its own files: a name that holds a line feed or a
// terminal escape is quoted as Go's %q quotes it, so it can neither forge
// a report line nor drive the terminal, and its problems still count for
// its item's card.
TEST_F(HubRepoReports, NamesThatWouldStartLinesAreQuoted) {
  struct Case {
    std::string name, line;
  };
  const Case cases[] = {
      {"a\nerror    forged.js",
       R"(error    "widgets/clock/a\nerror    forged.js": "a\nerror    forged.js is refused")"},
      {"b\r.qml", R"(error    "widgets/clock/b\r.qml": "b\r.qml is refused")"},
      {"c\x1b]0;owned\x07.js", R"(error    "widgets/clock/c\x1b]0;owned\a.js": "c\x1b]0;owned\a.js is refused")"},
      {"d\xc2\x9b" "2J.js", R"(error    "widgets/clock/d\u009b2J.js": "d\u009b2J.js is refused")"},
      {"caf\xc3\xa9 clock.qml", "error    widgets/clock/caf\xc3\xa9 clock.qml: caf\xc3\xa9 clock.qml is refused"},
  };
  for (const Case& c : cases) {
    // A Repo per case keeps the report to one line; a shared one would repeat the earlier errors.
    Repo repo{.Root = root_.string()};
    repo.errorf((root_ / "widgets/clock" / c.name).string(), "%s is refused", c.name);
    base::proc::StringWriter err;
    repo.Report(err);
    EXPECT_EQ(err.text(), c.line + "\n");
  }

  // The card of the item still holds the problem of the quoted name.
  repotest::HubFixture f;
  const fs::path dir = f.widget();
  // The slash inside the forged text is a real separator: this makes a directory whose name holds
  // the line feed, with the file "clock: fine.exe" in it. The audit therefore has to look below
  // the item's top level to find it.
  f.file("widgets/clock/a\nerror    widgets/clock: fine.exe", "x");
  auto cards = f.repo.Audit({dir.string()});
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Errors, std::vector<std::string>{R"("widgets/clock/a\nerror    widgets/clock: fine.exe": .exe )"
                                                      "files are not accepted: send source, pictures, fonts or sounds"});
}

TEST_F(HubRepoReports, LoadJSON) {
  testkit::write_file(root_ / "a.json", "[1]");
  testkit::write_file(root_ / "b.json", "{\"a\":");
  testkit::write_file(root_ / "c.json", "{\"a\": 1}");
  // Each failed load adds one error, so the order of these three calls fixes the indexes checked
  // below. The first file is valid JSON but an array, the second is cut short, and the third was
  // never written.
  EXPECT_FALSE(repo_.loadJSON((root_ / "a.json").string()));
  EXPECT_FALSE(repo_.loadJSON((root_ / "b.json").string()));
  EXPECT_FALSE(repo_.loadJSON((root_ / "none.json").string()));
  auto c = repo_.loadJSON((root_ / "c.json").string());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["a"].get<double>(), 1.0);
  ASSERT_EQ(repo_.Errors.size(), 3u);
  EXPECT_EQ(repo_.Errors[0], "a.json: must be a JSON object");
  // Only the start is compared, as the rest carries the parser's own wording.
  EXPECT_TRUE(repo_.Errors[1].starts_with("b.json: not valid JSON (")) << repo_.Errors[1];
  EXPECT_EQ(repo_.Errors[2], "none.json: missing");
}

TEST_F(HubRepoReports, ItemDirsAndFilesOf) {
  for (const char* d : {"widgets/clock", "widgets/.hidden", "widgets/alarm", "themes/dusk", "designs/glass/.git/x",
                        "designs/glass/b", "elsewhere/x"}) {
    fs::create_directories(root_ / d);
  }
  testkit::write_file(root_ / "widgets/plain", "x");
  // Neither a link to a directory nor the plain file above counts as an item, though both sit
  // where items do.
  fs::create_directory_symlink(root_ / "widgets/clock", root_ / "widgets/linked");
  for (const char* f : {"designs/glass/z.qml", "designs/glass/a.qml", "designs/glass/b/c.qml",
                        "designs/glass/.git/x/HEAD"}) {
    testkit::write_file(root_ / f, "x");
  }
  fs::create_symlink(root_ / "designs/glass/a.qml", root_ / "designs/glass/link.qml");
  std::vector<std::string> want;
  // Kinds keep their own order, with themes ahead of designs; names are sorted only within a kind.
  for (const char* d : {"widgets/alarm", "widgets/clock", "themes/dusk", "designs/glass"}) want.push_back((root_ / d).string());
  EXPECT_EQ(repo_.itemDirs(), want);
  const fs::path glass = root_ / "designs/glass";
  // Nested files are listed by full path, so b/c.qml falls between a.qml and z.qml. The link and
  // the content of .git are left out.
  EXPECT_EQ(filesOf(glass.string()), (std::vector<std::string>{(glass / "a.qml").string(), (glass / "b/c.qml").string(),
                                                               (glass / "z.qml").string()}));
  auto kind = kindOfDir(glass.string());
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Name, "design");
  EXPECT_FALSE(kindOfDir((root_ / "elsewhere/x").string()));
}

// Image headers as Pillow writes them, for every form the probe reads.
TEST_F(HubRepoReports, ImageSizeOfPillowImages) {
  const fs::path dir = box_.root / "img";
  fs::create_directories(dir);
  // The raw string leaves the \x00 escapes for Python to read. Alpha and Exif data make Pillow use
  // the extended WebP container, and the large colour profile in far.jpg pushes the frame header,
  // which holds the size, some 70000 bytes into the file.
  const std::string script = R"py(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new("RGB", (1280, 800), (10, 20, 30))
im.save(d + "/a.png")
im.save(d + "/lossy.webp", lossless=False)
im.save(d + "/lossless.webp", lossless=True)
Image.new("RGBA", (1280, 800), (10, 20, 30, 128)).save(d + "/extended.webp", lossless=False, exif=b"Exif\x00\x00")
im.save(d + "/base.jpg")
im.save(d + "/prog.jpg", progressive=True)
im.save(d + "/far.jpg", icc_profile=b"\x00" * 70000)
im.save(d + "/a.gif")
)py";
  auto r = testkit::run_process("/usr/bin/python3", {"python3", "-c", script, dir.string()}, {{"PATH", "/usr/bin:/bin"}}, {});
  // Without Pillow the script exits with an error, and the test fails here instead of being
  // skipped.
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"a.png", "lossy.webp", "lossless.webp", "extended.webp", "base.jpg", "prog.jpg"}) {
    auto size = ImageSize((dir / f).string());
    ASSERT_TRUE(size) << f;
    EXPECT_EQ(*size, (std::pair<std::int64_t, std::int64_t>{1280, 800})) << f;
  }
  EXPECT_FALSE(ImageSize((dir / "far.jpg").string()));
  EXPECT_FALSE(ImageSize((dir / "a.gif").string()));
  EXPECT_FALSE(ImageSize((dir / "none.png").string()));
  ::mkfifo((dir / "fifo.png").c_str(), 0644);
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test;
  // the probe has to give up without waiting.
  EXPECT_FALSE(ImageSize((dir / "fifo.png").string()));
}

TEST_F(HubRepoReports, BlockedPulls) {
  // Having no blocked.json is normal: it yields no pulls and no error.
  EXPECT_TRUE(repo_.pulls().empty());
  EXPECT_TRUE(repo_.Errors.empty());
  // Keys match whatever their case, as "Items" and "REASON" show. The last three entries are
  // refused: one lacks a reason, one has a space in its id, and one has a version of two parts.
  testkit::write_file(root_ / "blocked.json", R"({"Items": [
    {"id": "clock", "reason": "stole keys"},
    {"id": "dock", "versions": ["1.0.0"], "REASON": "broken"},
    {"id": "no-reason"},
    {"id": "a blank", "reason": "x"},
    {"id": "short", "versions": ["1.0"], "reason": "x"}
  ]})");
  auto pulls = repo_.pulls();
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].id, "clock");
  // A pull that lists no versions covers every version.
  EXPECT_TRUE(pulls[0].covers("9.9.9"));
  EXPECT_EQ(pulls[1].reason, "broken");
  EXPECT_TRUE(pulls[1].covers("1.0.0"));
  EXPECT_FALSE(pulls[1].covers("1.0.1"));
  const std::string bad = "blocked.json: each pull is {\"id\", \"versions\" (none: all), \"reason\" people read}";
  EXPECT_EQ(repo_.Errors, (std::vector<std::string>{bad, bad, bad}));
  // The catalogue's reader keeps what the repository check refuses.
  auto lenient = parsePulls(nlohmann::json::parse(R"([{"id":"a","versions":["1.0"],"reason":"r"},{"id":"b"}])"));
  // This reader takes the bare list and accepts "1.0", but still drops the entry without a reason,
  // and records no error in a Repo.
  ASSERT_EQ(lenient.size(), 1u);
  EXPECT_EQ(lenient[0].versions, std::vector<std::string>{"1.0"});

  repo_.Errors.clear();
  testkit::write_file(root_ / "blocked.json", "{nope");
  EXPECT_TRUE(repo_.pulls().empty());
  ASSERT_EQ(repo_.Errors.size(), 1u);
  EXPECT_TRUE(repo_.Errors[0].starts_with("blocked.json: not JSON: ")) << repo_.Errors[0];
}

TEST(HubTextForms, MatchGo) {
  const std::vector<std::string> values = {"1e6",  "1e-5", "12",   "1.5",  "-0.25", "123456", "0.0001",
                                           "1e21", "true", "\"s\"", "[null,1]", "{\"b\":[\"x\",\"y\"],\"a\":1}",
                                           "{}",   "[]",   "2.675", "0.125", "1.005"};
  std::string input;
  for (const auto& v : values) input += v + "\n";
  // One value goes in per line and one line must come back for each, since results are matched by
  // index.
  const auto want = testkit::split_lines(testkit::go_run("hub_text.go", input));
  ASSERT_EQ(want.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const nlohmann::json v = *decodeDocument(values[i]);
    std::string got = detail::sprintf("%v", {detail::formatArg(v)});
    // Numbers carry two more fields. 2.675 is stored slightly below its decimal value, so it gives
    // 2.675|2.67|2.7, and 0.125 is an exact tie that rounds to the even digit, 0.12.
    if (v.is_number()) got += detail::sprintf("|%.2f|%.1f", {v.get<double>(), v.get<double>()});
    EXPECT_EQ(got, want[i]) << values[i];
  }
  // The text form reads null and absence as nothing; inside a list null
  // keeps Go's <nil>.
  EXPECT_EQ(textOf(nullptr), "");
  EXPECT_EQ(textOf(nlohmann::json(nullptr)), "");
  EXPECT_EQ(textOf(nlohmann::json("x y")), "x y");
  EXPECT_EQ(textOf(*decodeDocument("[null,\"a\"]")), "[<nil> a]");
}

}  // namespace
}  // namespace nexil::hub
