// `nexil hub` over local catalogue folders in a sandbox HOME: the reading
// verbs under the hub lock (held from outside by util-linux flock), their
// text and JSON forms against Go's encoder, and open and the pass-through
// against the fake shell runtime.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Three items of three kinds, in an order other than the one list prints. The summary of
// clock-face holds <, > and &, the characters that Go's encoder escapes by default, so the tests
// can tell escaped output from output that keeps them.
constexpr const char* kIndex = R"({"schema": 1, "name": "Garden hub", "items": [
  {"id": "clock-face", "kind": "widget", "version": "1.2.0", "name": "Clock face",
   "summary": "A big <analog> clock & date", "tags": ["time", "desk"], "authors": ["Ana"]},
  {"id": "night-owl", "kind": "theme", "version": "0.3.1", "name": "Night Owl",
   "summary": "Dark blues for late work", "tags": ["dark"], "authors": ["Bo"]},
  {"id": "mail-web", "kind": "webapp", "version": "2.0.0", "name": "Mail",
   "summary": "Your mail in a window", "tags": ["mail"], "authors": ["Cy"]}
]})";

// The shell's registry, with the functions open and the pass-through call.
constexpr const char* kRegistry = R"({
  "schema": 1,
  "targets": [
    {"name": "hub", "family": "shared", "description": "The hub page",
     "functions": [{"name": "refresh"}, {"name": "changed", "args": ["kind"]}]},
    {"name": "settingsNav", "family": "shared", "description": "Settings pages",
     "functions": [{"name": "open", "args": ["page"]}, {"name": "openHubItem", "args": ["id"]}]}
  ]
})";

// Only the beginning of the usage text; the test compares it as a prefix and checks the last line
// separately.
const std::string kUsageHead = "Usage: nexil hub <verb> [args] [--json]\n\n  status [--max-age SECONDS|--cached]   ";

// Gives each test its own sandbox with one local catalogue folder as the only source. Tests change
// the source list through box_.env and the offer by rewriting index.json; both take effect with
// the next command they run.
class Hub : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    testkit::write_file(catalogue_ / "index.json", kIndex);
    box_.env["NEXIL_HUB_SOURCES"] = catalogue_.string();
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  fs::path hubState() const { return box_.state / "nexil/hub"; }

  // Lets a Go program encode the input, so that the expected text comes from Go's own encoder and
  // not from a copy written by hand. The mode picks the form: "indent" for the text of info,
  // "compact" for the JSON replies.
  std::string goAnswer(const std::string& mode, const std::string& input) {
    return testkit::go_run("hub_cmd.go", input, {{"HUB_MODE", mode}});
  }

  testkit::Sandbox box_;
  // Initialised from box_.root, so it must stay declared after box_: members are constructed in
  // the order of their declaration.
  fs::path catalogue_ = box_.root / "catalogue";
};

TEST_F(Hub, UsageWithoutAVerbOrWithHelpWords) {
  // Neither a missing verb nor --json changes the answer: it is the plain usage text on standard
  // output with exit 0.
  for (const V& args : {V{"hub"}, V{"hub", "--json"}, V{"hub", "help"}, V{"hub", "--json", "-h"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_TRUE(r.out.starts_with(kUsageHead)) << r.out;
    EXPECT_TRUE(r.out.ends_with("9 permission review required.\n")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // `--help` at the end is still the entry's help page of the command.
  Result r = nexil({"hub", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.out.starts_with("Usage: nexil hub")) << r.out;
  EXPECT_NE(r.out.find("COMMANDS"), std::string::npos) << r.out;
}

TEST_F(Hub, SyncListSearchAndInfoOverALocalFolder) {
  Result r = nexil({"hub", "sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(testkit::split_lines(r.out).size(), 1u) << r.out;
  // The compared text stops after the first two digits of the year, since the time of the fetch
  // differs from run to run.
  EXPECT_TRUE(r.out.starts_with("Garden hub: 3 items, fetched 20")) << r.out;

  r = nexil({"hub", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The id column is as wide as the longest id shown, here the 10 characters of clock-face, plus
  // two spaces. A list of mail-web alone, as below, narrows it to 8. Kind and version keep fixed
  // widths of 12 and 10.
  EXPECT_EQ(r.out,
            "  night-owl   theme       0.3.1     Dark blues for late work\n"
            "  mail-web    webapp      2.0.0     Your mail in a window\n"
            "  clock-face  widget      1.2.0     A big <analog> clock & date\n");
  EXPECT_EQ(nexil({"hub", "list", "--kind", "webapp"}).out, "  mail-web  webapp      2.0.0     Your mail in a window\n");
  // An empty selection is not a failure: it prints this line, and the search for "nobody" below
  // shows exit 0 with it.
  EXPECT_EQ(nexil({"hub", "list", "--installed"}).out, "nothing here\n");
  // Letter case does not matter: "OWL" finds night-owl.
  EXPECT_EQ(nexil({"hub", "search", "OWL", "dark"}).out, "  night-owl  theme       0.3.1     Dark blues for late work\n");
  EXPECT_EQ(nexil({"hub", "search", "ana"}).out, "  clock-face  widget      1.2.0     A big <analog> clock & date\n");
  r = nexil({"hub", "search", "nobody"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nothing here\n");

  // info as text is the JSON item two-space indented, keys sorted and
  // <>& escaped, exactly as Go indents the item the JSON reply carries.
  Result json = nexil({"hub", "--json", "info", "clock-face"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto reply = nlohmann::json::parse(json.out);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["item"]["id"], "clock-face");
  // An item that is not installed still has the member, with an empty string in place of a
  // version.
  EXPECT_EQ(reply["item"]["installed"], "");
  EXPECT_NE(json.out.find("A big <analog> clock & date"), std::string::npos) << json.out;
  r = nexil({"hub", "info", "clock-face"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, goAnswer("indent", reply["item"].dump()));
  EXPECT_NE(r.out.find("\"summary\": \"A big \\u003canalog\\u003e clock \\u0026 date\""), std::string::npos) << r.out;

  // The JSON replies against Go's encoder (HTML kept) of the same maps.
  std::string lines;
  // Collects both replies, one a line. Go decodes and encodes them again and must return the same
  // bytes, which checks key order, spacing and escaping at once.
  for (const V& args : {V{"hub", "list", "--json"}, V{"hub", "search", "--json", "mail"}}) {
    Result one = nexil(args);
    EXPECT_EQ(one.status, 0) << one.err;
    lines += one.out;
  }
  EXPECT_EQ(lines, goAnswer("compact", lines));
  // The sources are records: their members keep their declared order.
  Result st = nexil({"hub", "--json", "status"});
  EXPECT_EQ(st.status, 0) << st.err;
  // Compared in the raw output, because nlohmann::json sorts the keys of an object when it parses
  // and the order would be lost.
  EXPECT_NE(st.out.find("\"sources\":[{\"source\":\"" + catalogue_.string() + "\",\"url\":\"file://"),
            std::string::npos)
      << st.out;
  // Each search starts where the previous key was found, so the loop proves the order as well as
  // the presence. If a key is missing, at becomes npos and the searches after it fail too.
  size_t at = 0;
  for (const char* key : {"{\"items\":[", "],\"nexil\":", ",\"ok\":true,\"sources\":[", "],\"updates\":0}\n"}) {
    size_t next = st.out.find(key, at);
    EXPECT_NE(next, std::string::npos) << key << " after " << at << " in " << st.out;
    at = next;
  }
  auto status = nlohmann::json::parse(st.out);
  EXPECT_EQ(status["updates"], 0);
  EXPECT_EQ(status["nexil"], "0.0.0");
  ASSERT_EQ(status["sources"].size(), 1u);
  EXPECT_EQ(status["sources"][0]["count"], 3);
  EXPECT_EQ(status["sources"][0]["error"], "");
}

TEST_F(Hub, UnknownIdExactlyAsTextAndJSON) {
  // The number in the JSON object is the exit code. The same message also goes to standard error,
  // where the quotes around the id are not escaped.
  Result r = nexil({"hub", "--json", "info", "x"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "{\"code\":7,\"error\":\"no item \\\"x\\\" in the hub; try: nexil hub search\",\"ok\":false}\n");
  EXPECT_EQ(r.err, "nexil hub: no item \"x\" in the hub; try: nexil hub search\n");
  r = nexil({"hub", "info", "x"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil hub: no item \"x\" in the hub; try: nexil hub search\n");
}

TEST_F(Hub, UsageFailures) {
  struct Case {
    V args;
    std::string message;
  };
  // An option that needs a value but has none is reported as unknown, and so is one that belongs
  // to another verb: status takes --max-age, sync does not. info wants exactly one id, so both
  // none and two give its usage line.
  for (const Case& c : std::vector<Case>{
           {{"list", "--kind", "skin"},
            "--kind is one of: widget, theme, nexil-theme, webapp, family, component, design"},
           {{"list", "--kind"}, "unknown argument --kind"},
           {{"list", "extra"}, "unknown argument extra"},
           {{"status", "--max-age", "x"}, "--max-age takes seconds"},
           {{"sync", "--max-age"}, "unknown argument --max-age"},
           {{"sources", "--fast"}, "unknown argument --fast"},
           {{"info"}, "nexil hub info ID"},
           {{"info", "a", "b"}, "nexil hub info ID"},
           {{"search"}, "nexil hub search TEXT..."},
           {{"list", "--preserve-held"}, "--preserve-held requires a prepared base update"},
       }) {
    std::string message = "nexil hub: " + c.message + " (nexil hub --help)\n";
    Result r = nexil([&] {
      V args = {"hub"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    }());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, message);
    // With --json the failure object comes first, on standard output.
    V args = {"hub"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // At the end, --json also follows options that lack a value. For "list --kind" the message
    // must stay the same, so --json is not taken as the kind.
    args.push_back("--json");
    r = nexil(args);
    EXPECT_EQ(r.status, 2) << c.message;
    auto failure = nlohmann::json::parse(r.out);
    // Compared as parsed objects, so the order of the keys plays no part here.
    EXPECT_EQ(failure, (nlohmann::json{{"code", 2}, {"error", c.message + " (nexil hub --help)"}, {"ok", false}}));
    EXPECT_EQ(r.err, message);
  }
}

TEST_F(Hub, EverySourceDownAndNoCacheExitsFive) {
  // Neither folder is created, so both sources fail. The two are separated by a comma here and by
  // a space further down; the list takes either.
  box_.env["NEXIL_HUB_SOURCES"] = (box_.root / "gone") .string() + "," + (box_.root / "also-gone").string();
  Result r = nexil({"hub", "sync"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "");
  V lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The reason in the brackets is not fixed, but it must not be empty. head already ends with
    // the opening bracket, so a line with "()" would be exactly one character longer than head;
    // the check asks for more.
    std::string head = (box_.root / (i == 0 ? "gone" : "also-gone")).string() + ": 0 items, fetched never (";
    EXPECT_TRUE(lines[i].starts_with(head) && lines[i].ends_with(")") && lines[i].size() > head.size() + 1) << lines[i];
  }
  // Without fetching, no cache: "not fetched yet", the same exit.
  r = nexil({"hub", "status", "--cached"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, (box_.root / "gone").string() + ": 0 items, fetched never (not fetched yet)\n" +
                       (box_.root / "also-gone").string() + ": 0 items, fetched never (not fetched yet)\n");
  // The report comes as JSON too, still with exit 5 and no message.
  r = nexil({"hub", "sync", "--json"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "");
  auto reply = nlohmann::json::parse(r.out);
  // ok is true although the exit code is 5: the report itself was made, and the failures stand in
  // the error of each source.
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["items"], nlohmann::json::array());
  ASSERT_EQ(reply["sources"].size(), 2u);
  EXPECT_NE(reply["sources"][0]["error"], "");

  // One usable source among failing ones is enough.
  box_.env["NEXIL_HUB_SOURCES"] = catalogue_.string() + " " + (box_.root / "gone").string();
  r = nexil({"hub", "sync"});
  EXPECT_EQ(r.status, 0);
  // The failing source keeps its line in the report even though the exit code is now 0.
  EXPECT_EQ(testkit::split_lines(r.out).size(), 2u) << r.out;
}

TEST_F(Hub, MaximumAgeDecidesBetweenCacheAndFolder) {
  // Fills the cache with the three items that the young answers below must still show.
  ASSERT_EQ(nexil({"hub", "sync"}).status, 0);
  // The folder changes after the sync: young caches still answer.
  auto index = nlohmann::json::parse(kIndex);
  // Leaves two items in the folder. From here a count of 3 means that the cache answered and 2
  // that the folder was read.
  index["items"].erase(0);
  testkit::write_file(catalogue_ / "index.json", index.dump());
  // The last of these gives --cached after an age of 0 and is answered from the cache; the run
  // after the loop gives them the other way round and fetches. So the later option wins. The age
  // may be joined with = or follow as its own word.
  for (const V& args : {V{"hub", "status"}, V{"hub", "status", "--max-age=60"}, V{"hub", "sources", "--max-age", "60"},
                        V{"hub", "status", "--max-age", "0", "--cached"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Garden hub: 3 items, fetched ")) << testing::PrintToString(args) << r.out;
  }
  // No age at all fetches again; so does sync, whatever the cache.
  Result r = nexil({"hub", "status", "--cached", "--max-age=0"});
  EXPECT_TRUE(r.out.starts_with("Garden hub: 2 items, fetched ")) << r.out;
  // Puts the third item back while the cache holds two, so a count of 3 can only come from a new
  // read.
  testkit::write_file(catalogue_ / "index.json", kIndex);
  r = nexil({"hub", "sync"});
  EXPECT_TRUE(r.out.starts_with("Garden hub: 3 items, fetched ")) << r.out;
}

TEST_F(Hub, InstalledItemsAndUpdatesAreMarked) {
  // A widget installed at an older version, and a theme at the offered one.
  testkit::write_file(hubState() / "installed.json", R"({
 "items": {
  "clock-face": {"kind": "widget", "version": "1.0.0", "sha256": "", "source": ")" + catalogue_.string() + R"(",
   "name": "Clock face", "path": "", "installed": "2026-01-02T03:04:05Z"},
  "night-owl": {"kind": "theme", "version": "0.3.1", "sha256": "", "source": ")" + catalogue_.string() + R"(",
   "name": "Night Owl", "path": "", "installed": "2026-01-02T03:04:05Z"}
 },
 "schema": 1
}
)");
  // The items are put on disk as well as in the registry: a folder for the widget, a single file
  // for the theme.
  fs::create_directories(box_.config / "nexil/widgets/clock-face");
  testkit::write_file(box_.config / "nexil/themes/night-owl.json", "{}");
  Result r = nexil({"hub", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The dot marks night-owl, installed at the offered 0.3.1, and the arrow marks clock-face,
  // installed at 1.0.0 while 1.2.0 is offered. mail-web is not installed and has a blank in that
  // place.
  EXPECT_EQ(r.out,
            "● night-owl   theme       0.3.1     Dark blues for late work\n"
            "  mail-web    webapp      2.0.0     Your mail in a window\n"
            "↑ clock-face  widget      1.2.0     A big <analog> clock & date\n");
  EXPECT_EQ(nexil({"hub", "list", "--updates"}).out, "↑ clock-face  widget      1.2.0     A big <analog> clock & date\n");
  EXPECT_EQ(nexil({"hub", "list", "--installed", "--kind", "theme"}).out,
            "● night-owl  theme       0.3.1     Dark blues for late work\n");
  r = nexil({"hub", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  V lines = testkit::split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // Only clock-face counts as an update. This line follows the one for the single source.
  EXPECT_EQ(lines[1], "1 update(s): nexil hub update");
}

TEST_F(Hub, ListWaitsForTheHubLock) {
  // flock creates the lock file but not the folder around it, so the folder must exist first.
  fs::create_directories(hubState());
  const fs::path marks = box_.root / "marks";
  fs::create_directories(marks);
  // flock holds the lock until its child has marked the release; a list
  // that did not wait would end long before that mark exists.
  const std::string script =
      "flock \"$1/.lock\" sh -c 'touch \"$1/held\"; sleep 1.5; touch \"$1/released\"' _ \"$2\" &\n"
      "while [ ! -e \"$2/held\" ]; do sleep 0.01; done\n"
      "\"$3\" hub list; echo \"status $?\"\n"
      "[ -e \"$2/released\" ] && echo after-release\n"
      "wait\n";
  // After the name "sh", the script gets the state folder as $1, the marks folder as $2 and the
  // nexil program as $3. The inner shell receives the marks folder as its own $1, since its script
  // stands in single quotes and is not expanded outside. The loop on "held" keeps list from
  // starting before the lock is taken.
  Result r = box_.run("/bin/sh", {"-c", script, "sh", hubState().string(), marks.string(),
                                  (testkit::bin_dir() / "nexil").string()});
  // This is the status of the closing wait; the one of list is in the line that the script echoes.
  EXPECT_EQ(r.status, 0) << r.err;
  V lines = testkit::split_lines(r.out);
  // Three items from list, then its status, then the mark. A list that ran before the release
  // would leave four lines.
  ASSERT_EQ(lines.size(), 5u) << r.out << r.err;
  EXPECT_EQ(lines[3], "status 0");
  EXPECT_EQ(lines[4], "after-release");
}

TEST_F(Hub, DamagedRegistryFailsWithSixAndStaysAsItWas) {
  // This parses and has the right schema, so the failure is about the record and names its id. The
  // text written further down is no JSON at all and gives the general message.
  const std::string damaged = "{\"schema\": 1, \"items\": {\"clock-face\": {\"kind\": \"widget\", \"version\": \"one\"}}}";
  testkit::write_file(hubState() / "installed.json", damaged);
  Result r = nexil({"hub", "list", "--json"});
  EXPECT_EQ(r.status, 6);
  const std::string message =
      "Hub installed.json has an invalid record for \"clock-face\"; preserved without changes";
  EXPECT_EQ(r.out, "{\"code\":6,\"error\":\"Hub installed.json has an invalid record for \\\"clock-face\\\"; "
                   "preserved without changes\",\"ok\":false}\n");
  EXPECT_EQ(r.err, "nexil hub: " + message + "\n");
  // The damaged file must keep its exact bytes, so that nothing in it is lost to a rewrite.
  EXPECT_EQ(testkit::read_file(hubState() / "installed.json"), damaged);
  testkit::write_file(hubState() / "installed.json", "{not json");
  r = nexil({"hub", "info", "clock-face"});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "nexil hub: Hub installed.json is unreadable or has an unsupported schema; preserved without changes\n");
  EXPECT_EQ(testkit::read_file(hubState() / "installed.json"), "{not json");
  // The failure let the lock go.
  Result free = box_.run("/usr/bin/flock", {"-n", (hubState() / ".lock").string(), "true"});
  // With -n flock fails at once when the lock is held, so a lock left behind shows as a failed
  // status instead of a test that hangs.
  EXPECT_EQ(free.status, 0) << free.err;
}

TEST_F(Hub, LaterVerbsSayTheyAreNotBuilt) {
  fakeqs::installPayload(box_.config / "quickshell/nexil", kRegistry);
  // Stands in for the shell's program and records its calls, so that a verb that did start it
  // would be seen at the end of the test.
  testkit::FakeProgram qs = box_.fake("qs");
  struct Case {
    V args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"counts"}, "nexil hub counts: reading community counts from the relays is not built into this nexil yet\n"},
       }) {
    V args = {"hub"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = nexil(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
  // Nothing here, nor the reading verbs, starts the shell.
  EXPECT_EQ(nexil({"hub", "list"}).status, 0);
  EXPECT_EQ(nexil({"hub", "sync"}).status, 0);
  EXPECT_TRUE(qs.calls().empty());
}

// Adds an installed shell payload and a niri session to the sandbox of Hub, for the verbs that are
// handed to a running shell.
class HubShell : public Hub {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the catalogue and its source have to be set
    // up by this explicit call.
    Hub::SetUp();
    fakeqs::installPayload(payload_, kRegistry);
    fakeqs::niriSession(box_);
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
  }

  // Builds the full command line that the runtime should have received: the program, "ipc", the
  // process id of this runtime, "call", and then target, function and arguments. For {"hub",
  // "refresh"} it ends in "call", "hub", "refresh".
  V ipcCall(const fakeqs::Runtime& qs, const V& call) {
    V argv = {fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call"};
    argv.insert(argv.end(), call.begin(), call.end());
    return argv;
  }

  // Can use box_ because the base class is fully constructed before the members of this one.
  fs::path payload_ = box_.config / "quickshell/nexil";
};

TEST_F(HubShell, OpenAndEveryOtherVerbGoToTheShell) {
  fakeqs::Runtime qs(box_, payload_);
  // The loop expects this same status and text from nexil, which shows that the runtime's result
  // is passed on unchanged.
  qs.answer({.exit_code = 4, .out = "opened\n"});
  struct Case {
    V args;
    V call;
  };
  // open has calls of its own, depending on whether an id is given, and drops --json. The other
  // verbs go to the target "hub" with their words in the order given, --json among them.
  for (const Case& c : std::vector<Case>{
           {{"open"}, {"settingsNav", "open", "hub"}},
           {{"open", "--json"}, {"settingsNav", "open", "hub"}},
           {{"open", "clock-face"}, {"settingsNav", "openHubItem", "clock-face"}},
           {{"refresh"}, {"hub", "refresh"}},
           {{"changed", "widget", "--json"}, {"hub", "changed", "widget", "--json"}},
           {{"--json", "changed", "all"}, {"hub", "--json", "changed", "all"}},
       }) {
    // The runtime serves all the cases and its list of calls keeps growing, so each case compares
    // with the count taken before it.
    size_t before = qs.calls().size();
    V args = {"hub"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = nexil(args);
    std::string where = testing::PrintToString(c.args);
    // For this case the call in the table is never made: its second word is taken as the function
    // name and refused before the shell is asked.
    if (c.call[1] == "--json") {
      // A leading --json names no function of the target.
      EXPECT_EQ(r.status, 1) << where;
      EXPECT_TRUE(r.err.starts_with("Unknown function '--json' for target 'hub'.\n\n")) << r.err;
      EXPECT_EQ(qs.calls().size(), before) << where;
      continue;
    }
    EXPECT_EQ(r.status, 4) << where << r.err;
    EXPECT_EQ(r.out, "opened\n") << where;
    // ASSERT, so that back() is not read from an empty list or from the call of an earlier case.
    ASSERT_EQ(qs.calls().size(), before + 1) << where;
    EXPECT_EQ(qs.calls().back().argv, ipcCall(qs, c.call)) << where;
  }

  // A function the shell's hub target does not list is answered here.
  size_t before = qs.calls().size();
  Result r = nexil({"hub", "frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Unknown function 'frobnicate' for target 'hub'.\n\n")) << r.err;
  // open takes at most one id. The answer is its usage line without the "nexil hub:" prefix of the
  // other failures, and exit 2.
  r = nexil({"hub", "open", "a", "b"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Usage: nexil hub open [ID]\n");
  // Covers both runs above: neither the unknown function nor the surplus id reached the shell.
  EXPECT_EQ(qs.calls().size(), before);

  // The reading verbs never call the shell.
  EXPECT_EQ(nexil({"hub", "list"}).status, 0);
  EXPECT_EQ(qs.calls().size(), before);
}

}  // namespace
