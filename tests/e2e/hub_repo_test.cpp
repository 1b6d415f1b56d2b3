// The maintainer verbs of `nexil hub` as the program runs them: the hub
// repository looked for from the working directory, the options taken
// before anything else, and the authoring operations this build lacks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Lays out a bare hub repository and a folder beside it. Tests run the program from one or the
// other and compare exit status, standard output and standard error exactly, so a change of
// wording in the program shows up here.
class HubRepoVerbs : public testing::Test {
 protected:
  // The repository is recognised by schema/hub.schema.json, for which an empty object is enough
  // here. The second folder is a sibling of the hub, so a search upwards from it does not pass
  // through the hub; a schema folder written straight into the sandbox root would break that.
  void SetUp() override {
    root_ = box_.root / "hub";
    testkit::write_file(root_ / "schema/hub.schema.json", "{}");
    fs::create_directories(root_ / "widgets/clock");
    outside_ = box_.root / "elsewhere";
    fs::create_directories(outside_);
  }

  // Sets only the working directory. Tests that also need an environment variable or a timeout
  // call box_.run themselves.
  Result nexil(const V& args, const fs::path& cwd) { return box_.run("nexil", args, {.cwd = cwd}); }

  testkit::Sandbox box_;
  // Both paths derive from the sandbox root and stay empty until SetUp has run.
  fs::path root_;
  fs::path outside_;
};

// The lookup comes before the verb's own arguments are judged: a bare `new` gets the repository
// message here, not its usage line. One case puts --json ahead of the verb to show that it is
// still read as an option.
TEST_F(HubRepoVerbs, OutsideARepository) {
  // The message holds the resolved path, so the expectation is resolved too; otherwise a sandbox
  // reached through a symbolic link would fail the comparison. canonical needs an existing folder,
  // which SetUp made.
  const std::string where = fs::canonical(outside_).string();
  for (const V& args : std::vector<V>{{"hub", "build", "--out", "dist"}, {"hub", "--json", "audit"}, {"hub", "new"}}) {
    Result r = nexil(args, outside_);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil hub: not inside a hub repo (no schema/hub.schema.json above " + where + ")\n");
  }
}

TEST_F(HubRepoVerbs, InsideARepository) {
  // Two levels below the repository root, so each case has to find the root by searching upwards.
  // The reported paths are relative to that root and not to this folder.
  const fs::path clock = root_ / "widgets/clock";
  struct Case {
    V args;
    int status;
    std::string err;
  };
  // Status 1 is for faults in the items, here a clock folder with nothing in it, and status 2 for
  // a command line that is not accepted.
  for (const Case& c : std::vector<Case>{
           {{"hub", "build", "--out", "dist"}, 1,
            "error    widgets/clock/hub.json: missing\nerror    widgets/clock/widget.json: missing\n"
            "build stopped: 2 error(s)\n"},
           {{"hub", "build", "--packages-at", "http://example.org/p"}, 2,
            "nexil hub: --packages-at takes an https:// address\n"},
           {{"hub", "new", "widget", "clock", "extra"}, 2, "usage: nexil hub new KIND ID [--author GH]\n"},
       }) {
    Result r = nexil(c.args, clock);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // A relative --out could be taken from the repository root or from the working directory, so
  // both places are checked for output of the stopped build.
  EXPECT_FALSE(fs::exists(root_ / "dist"));
  EXPECT_FALSE(fs::exists(clock / "dist"));
}

// A fixture hub with one sound widget, a plugin whose qmldir is missing
// and a widget that breaks rules, validated and audited by the program.
class HubRepoChecks : public HubRepoVerbs {
 protected:
  void SetUp() override {
    // Has to come first, since it sets root_. With root_ still empty, the paths below would be
    // relative and land in the test's own working directory.
    HubRepoVerbs::SetUp();
    // The length is given because the bytes contain NULs; without it the string would end after
    // the 8-byte PNG signature. What follows is the start of the IHDR chunk with a width of 0x0500
    // and a height of 0x0320, that is 1280 by 800.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\0\0\0\x03\x20", 24);
    for (const char* id : {"clock", "alarm"}) {
      const fs::path dir = root_ / "widgets" / id;
      testkit::write_file(dir / "hub.json", std::string(R"({"version":"1.0.0","summary":"Shows the time, nicely","authors":["tarn"],)") +
                                                R"("license":"MIT","preview":"preview.png"})");
      testkit::write_file(dir / "widget.json", R"({"name":"Clock","version":"1.0.0"})");
      const std::string type = std::string(id) == "clock" ? "Clock" : "Alarm";
      testkit::write_file(dir / (type + ".qml"), std::string("Item { property string n: \"custom.") + id + "\" }\n");
      testkit::write_file(dir / "preview.png", png);
      testkit::write_file(dir / "README.md", "# x\n");
    }
    // The alarm reaches the internet without declaring it.
    testkit::write_file(root_ / "widgets/alarm/a,b.js", "var r = new XMLHttpRequest(); // 100% sure\n");
    const fs::path dock = root_ / "components/dock";
    // The dock has no qmldir on purpose. `provides` is what the module line is expected to follow:
    // modules/dock becomes qs.modules.dock.
    testkit::write_file(dock / "hub.json", R"({"version":"1.0.0","summary":"A dock for the shell","authors":["tarn"],)"
                                           R"("license":"MIT","preview":"preview.png","provides":"modules/dock"})");
    testkit::write_file(dock / "plugin.json", R"({"id":"dock","name":"Dock","version":"1.0.0"})");
    testkit::write_file(dock / "Dock.qml", "Item {}\n");
    testkit::write_file(dock / "preview.png", png);
    testkit::write_file(dock / "README.md", "# x\n");
  }
};

// The order matters: the first run must see the dock without its qmldir, and the second writes it.
// The alarm is left out of the second run, so that one can succeed while the alarm's fault remains
// for the third.
TEST_F(HubRepoChecks, ValidateReportsFixesAndAnnotates) {
  Result r = nexil({"hub", "validate"}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error    widgets/alarm/hub.json: the code talks to the internet: declare \"network\" in \"permissions\"\n"
            "error    components/dock: has no qmldir, so Quickshell can't find its types (nexil hub validate --fix "
            "writes it)\n"
            "2 error(s)\n");

  r = box_.run("nexil", {"hub", "validate", "--fix", "../../components/dock", "."},
               {.env = {{"GITHUB_ACTIONS", "true"}}, .cwd = root_ / "widgets/clock"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote components/dock/qmldir\n2 item(s) ok\n");
  EXPECT_EQ(testkit::read_file(root_ / "components/dock/qmldir"), "module qs.modules.dock\nDock 1.0 Dock.qml\n");

  // With GITHUB_ACTIONS set, the same fault is expected on standard output as a workflow command,
  // where the first run had it on standard error.
  r = box_.run("nexil", {"hub", "validate", "widgets/alarm"}, {.env = {{"GITHUB_ACTIONS", "true"}}, .cwd = root_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "::error file=widgets/alarm/hub.json::the code talks to the internet: declare \"network\" in "
            "\"permissions\"\n");
}

// What an item holds can neither hold validate up (git waits on a FIFO
// named .gitignore) nor forge a line of its report (a line feed in a
// file's name).
TEST_F(HubRepoChecks, ValidateNeitherWaitsNorTakesForgedLines) {
  // HOME points into the sandbox, so git looks there for the user's configuration.
  testkit::Result git = testkit::run_process("/usr/bin/git", {"git", "-C", root_.string(), "init", "-q"},
                                             {{"PATH", "/usr/bin:/bin"}, {"HOME", box_.home.string()}}, {});
  ASSERT_EQ(git.status, 0) << git.err;
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  ASSERT_EQ(::mkfifo((root_ / "widgets/clock/.gitignore").c_str(), 0644), 0);
  // The slash inside the forged text splits it: the line feed ends up in the name of a folder,
  // "a\nerror    widgets", which holds "clock: fine.exe". The .exe ending gets the path reported,
  // and the report must quote it with the line feed escaped.
  testkit::write_file(root_ / "widgets/clock/a\nerror    widgets/clock: fine.exe", "x");
  // The timeout turns a hang into a failed check instead of a stuck test run.
  Result r = box_.run("nexil", {"hub", "validate", "widgets/clock"}, {.timeout = std::chrono::seconds(20), .cwd = root_});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error    widgets/clock/.gitignore: only plain files are accepted\n"
            "error    \"widgets/clock/a\\nerror    widgets/clock: fine.exe\": .exe files are not accepted: send source, "
            "pictures, fonts or sounds\n"
            "2 error(s)\n");
}

TEST_F(HubRepoChecks, AuditCards) {
  // One refused item is enough for status 1, yet both cards go to standard output. The alarm's
  // card still says "nothing beyond drawing"; its undeclared network use shows in the error line.
  // It counts one file and two lines more than the clock, both from a,b.js.
  Result r = nexil({"hub", "audit", "widgets/alarm", "widgets/clock"}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "alarm 1.0.0 (widget): refused, 1 problem(s)\n"
            "  may      nothing beyond drawing\n"
            "  runs     no programs\n"
            "  reaches  no hosts\n"
            "  touches  no paths\n"
            "  size     6 files, 4 lines of code\n"
            "  quality  nothing generated-looking\n"
            "  error    widgets/alarm/hub.json: the code talks to the internet: declare \"network\" in \"permissions\"\n"
            "\n"
            "clock 1.0.0 (widget): passes\n"
            "  may      nothing beyond drawing\n"
            "  runs     no programs\n"
            "  reaches  no hosts\n"
            "  touches  no paths\n"
            "  size     5 files, 2 lines of code\n"
            "  quality  nothing generated-looking\n"
            "\n");
  r = nexil({"hub", "audit", "--markdown", "widgets/clock"}, root_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "### `clock` 1.0.0 (widget): passes\n\n| | |\n|---|---|\n| may | nothing beyond drawing |\n"
            "| runs | no programs |\n| reaches | no hosts |\n| touches | no paths |\n"
            "| size | 5 files, 2 lines of code |\n| quality | nothing generated-looking |\n\n\n");
  r = nexil({"hub", "--json", "audit", "widgets/clock"}, root_);
  EXPECT_EQ(r.status, 0);
  auto cards = nlohmann::json::parse(r.out);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["id"], "clock");
  EXPECT_EQ(cards[0]["files"], 5);
  // The json object is not const, so [] on a missing key yields null: this passes whether the key
  // is absent or null.
  EXPECT_TRUE(cards[0]["errors"].is_null());
}

TEST_F(HubRepoChecks, BuildAndNew) {
  // This file and the network permission below repair the fixture's two faults, which would
  // otherwise stop the build.
  testkit::write_file(root_ / "components/dock/qmldir", "module qs.modules.dock\nDock 1.0 Dock.qml\n");
  testkit::write_file(root_ / "widgets/alarm/hub.json",
                      R"({"version":"1.0.0","summary":"Shows the time, nicely","authors":["tarn"],"license":"MIT",)"
                      R"("preview":"preview.png","permissions":["network"]})");
  const fs::path site = box_.root / "site";
  Result r = nexil({"hub", "build", "--out", site.string(), "--packages-at", "https://cdn.example.org/"}, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "built 3 item(s) into " + site.string() + "\n");
  auto index = nlohmann::json::parse(testkit::read_file(site / "index.json"));
  // The address given ends in a slash and the result must not double it. The dock is expected
  // first in the index, although validate reports the alarm ahead of it.
  EXPECT_EQ(index["items"][0]["download"], "https://cdn.example.org/dock-1.0.0.tar.gz");
  EXPECT_TRUE(fs::exists(site / "packages/alarm-1.0.0.tar.gz"));

  // Placeholders are filled in file names as well as contents: for world-clock, __PASCAL__ becomes
  // WorldClock and __NAME__ becomes World Clock.
  testkit::write_file(root_ / "templates/widget/__PASCAL__.qml", "// __NAME__\n");
  r = nexil({"hub", "new", "widget", "world-clock", "--author", "tarn"}, root_ / "widgets");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created widgets/world-clock\nnext: edit it, add preview.webp, then: nexil hub validate widgets/world-clock\n");
  EXPECT_EQ(testkit::read_file(root_ / "widgets/world-clock/WorldClock.qml"), "// World Clock\n");
  // The mask drops the file type bits and keeps the permission and special bits. The expected mode
  // follows the umask: 0755 under 027 is 0750.
  EXPECT_EQ(testkit::lstat_of(root_ / "widgets/world-clock").st_mode & 07777, testkit::under_umask(0755));
  r = nexil({"hub", "new", "widget", "world-clock"}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil hub: \"world-clock\" is taken by widgets/world-clock\n");
}

// A build killed part-way leaves its folder beside the output; the next
// build removes it, and leaves alone the folder of a build still running.
TEST_F(HubRepoChecks, ABuildClearsWhatKilledBuildsLeft) {
  testkit::write_file(root_ / "components/dock/qmldir", "module qs.modules.dock\nDock 1.0 Dock.qml\n");
  testkit::write_file(root_ / "widgets/alarm/hub.json",
                      R"({"version":"1.0.0","summary":"Shows the time, nicely","authors":["tarn"],"license":"MIT",)"
                      R"("preview":"preview.png","permissions":["network"]})");
  const fs::path site = box_.root / "site";
  // Lists the build and set-aside folders next to the output. Directory order is unspecified,
  // hence the sort, which puts ".site-build-" names before ".site-old-" ones.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(box_.root))
      if (e.path().filename().string().starts_with(".site-")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const V build = {"hub", "build", "--out", site.string()};
  Result r = box_.run("nexil", build, {.env = {{"NEXIL_TEST_FAULT", "hub_build_packed:1"}}, .cwd = root_});
  // SIGKILL cannot be caught, so the build had no chance to tidy up. It dies with the alarm packed
  // and the output not yet in place.
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  const std::vector<std::string> killed = leftovers();
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_TRUE(killed[0].starts_with(".site-build-")) << killed[0];
  EXPECT_TRUE(fs::exists(box_.root / killed[0] / "packages/alarm-1.0.0.tar.gz"));
  EXPECT_FALSE(fs::exists(site));

  // This test's own process stands for a build still running; the killed
  // build's pid for one that died after it set the old catalogue aside.
  const std::string pid = killed[0].substr(std::string(".site-build-").size(), killed[0].size() - 19);
  // The 19 taken off above is 12 for ".site-build-" and 7 for the dash and six-character suffix:
  // ".site-build-4321-Ab12Cd" gives "4321".
  const std::string running = ".site-build-" + std::to_string(::getpid()) + "-Ab12Cd";
  const std::string aside = ".site-old-" + pid + "-Qq1Ww2";
  testkit::write_file(box_.root / running / "packages/x.tar.gz", "partial");
  testkit::write_file(box_.root / aside / "index.json", "{}");
  r = nexil(build, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(site / "index.json"));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{running, aside})) << "no catalogue was in place: the old one stays";

  // With a catalogue in place the old one goes, even for a build that is
  // killed itself; the build after that removes what this one left.
  r = box_.run("nexil", build, {.env = {{"NEXIL_TEST_FAULT", "hub_build_packed:1"}}, .cwd = root_});
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  const std::vector<std::string> again = leftovers();
  // These are the running build's folder and the one just left by the killed build, whose name is
  // not known beforehand. That the set-aside folder is gone shows the clearing happens before the
  // point where the fault strikes.
  ASSERT_EQ(again.size(), 2u) << testing::PrintToString(again);
  EXPECT_NE(std::find(again.begin(), again.end(), running), again.end());
  EXPECT_EQ(std::find(again.begin(), again.end(), aside), again.end());
  r = nexil(build, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{running});
  // The folder must survive with its contents, not just its name.
  EXPECT_EQ(testkit::read_file(box_.root / running / "packages/x.tar.gz"), "partial");
}

}  // namespace
