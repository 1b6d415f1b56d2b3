#include "nexil/cmd/hub_repo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Flattens a word list so that one string comparison also shows where the list begins and ends:
// {"a", "b"} gives "[a,b]" and an empty list gives "[]". The comma depends on whether text has
// been gathered yet, not on the position, so an empty leading word leaves no trace.
std::string joined(const V& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
  return "[" + out + "]";
}

// What the injected operations collect and answer.
struct Script {
  // Errors and warnings are appended to the repository by `collect`. They are independent of
  // `failure`: an operation can report errors and still return normally, or do both at once.
  V errors;
  V warnings;
  V entries;  // the folders of the checked or valid entries
  std::vector<hub::Card> cards;
  // Carries both the message and the code, since the tests check how the code becomes the exit
  // status.
  std::optional<hub::Error> failure;        // of the operation that can fail
  std::optional<hub::Error> writeFailure;   // of WriteStats
  std::int64_t built = 0;
  StatsByID stats;
  // Handed over before `failure` is looked at, so a failing submission can still have printed
  // progress.
  V said;                 // the lines Submit hands its printer
  std::string written;    // what New and Preview return
};

// googletest builds a new fixture for each test, so `script_` and `calls_` start empty. Within one
// test they persist from one `run` to the next.
class HubRepo : public testing::Test {
 protected:
  // Makes the smallest tree that counts as a hub repository. What marks the root is the presence
  // of `schema/hub.schema.json`, so an empty JSON object is enough. The nested `sub` folder gives
  // the upward search several levels to climb.
  void SetUp() override {
    root_ = box_.root / "hub";
    testkit::write_file(root_ / "schema/hub.schema.json", "{}");
    fs::create_directories(root_ / "widgets/clock/sub");
  }

  // Serves the operations that answer with entries. It fills in the folder alone and leaves the
  // other fields at their defaults, so the expected closing lines can depend on nothing but the
  // folder and the number of entries.
  std::vector<hub::entry> entries(hub::Repo& repo) {
    collect(repo);
    std::vector<hub::entry> out;
    for (const std::string& folder : script_.entries) out.push_back(hub::entry{.folder = folder});
    return out;
  }

  // Appends instead of assigning, so anything the repository already holds stays in front. It must
  // act on the very `Repo` passed to the operation, because that is the object the verb reports
  // from.
  void collect(hub::Repo& repo) {
    repo.Errors.insert(repo.Errors.end(), script_.errors.begin(), script_.errors.end());
    repo.Warnings.insert(repo.Warnings.end(), script_.warnings.begin(), script_.warnings.end());
  }

  template <class T>
  hub::Result<T> answer(T value) {
    // A scripted failure wins over the value, so a case may set both, or leave the value at its
    // default.
    if (script_.failure) return std::unexpected(*script_.failure);
    return value;
  }

  // Every operation records what it was given.
  RepoOps ops() {
    // The lambdas capture `this`, so the returned set must not outlive the fixture. `run` uses it
    // as a temporary within a single call.
    RepoOps o;
    o.Check = [this](hub::Repo& r, const std::string& base, bool maintainer) {
      // The missing flag is written as "-" so that the record always has three words: "Check
      // origin/main -" against "Check origin/main maintainer".
      calls_.push_back("Check " + base + " " + (maintainer ? "maintainer" : "-"));
      return entries(r);
    };
    o.CheckDevelopment = [this](hub::Repo& r, const std::string& base, bool maintainer) {
      calls_.push_back("CheckDevelopment " + base + " " + (maintainer ? "maintainer" : "-"));
      return entries(r);
    };
    o.Validate = [this](hub::Repo& r, const V& folders) {
      // `--fix` reaches the operation as a field of the repository, not as an argument, so it has
      // to be read from `r` at the time of the call.
      calls_.push_back("Validate " + joined(folders) + (r.Fix ? " fix" : ""));
      return entries(r);
    };
    o.Audit = [this](hub::Repo& r, const V& folders) {
      calls_.push_back("Audit " + joined(folders));
      collect(r);
      return script_.cards;
    };
    // The two renderers end differently on purpose of the test: text ends in one newline and
    // Markdown in two. The audit cases expect "card a\n\n" and "## a\n\n", which shows that the
    // verb adds a blank line after text and nothing after Markdown.
    o.Text = [](const hub::Card& c) { return "card " + c.ID + "\n"; };
    o.Markdown = [](const hub::Card& c) { return "## " + c.ID + "\n\n"; };
    // Returns nothing, so errors collected in the repository are its one way to make the verb
    // fail.
    o.Bumps = [this](hub::Repo& r, const std::string& base, const V& baselines) {
      calls_.push_back("Bumps " + base + " " + joined(baselines));
      collect(r);
    };
    o.New = [this](hub::Repo&, const std::string& kind, const std::string& id, const std::string& author) {
      calls_.push_back("New " + kind + " " + id + " " + author);
      return answer(script_.written);
    };
    o.Build = [this](hub::Repo& r, const std::string& dir) {
      // The package address and base are also passed as repository fields. When both are empty the
      // record ends in two spaces, which is why the expected default reads "Build " + dist + "  ".
      calls_.push_back("Build " + dir + " " + r.PackagesAt + " " + r.Base);
      // Collecting comes before the answer, so a build that fails still leaves its errors behind
      // for the report.
      collect(r);
      return answer(script_.built);
    };
    o.GitHubFromEnv = [this] {
      calls_.push_back("GitHubFromEnv");
      // The token is a marker: finding it again in the `Gather` record proves that the client made
      // here is the one passed on.
      return hub::GitHub{.Token = "t0k"};
    };
    o.Gather = [this](hub::Repo& r, const hub::GitHub& gh, const std::string& name, const V& relays) {
      calls_.push_back("Gather " + gh.Token + " " + name + " " + joined(relays));
      collect(r);
      return answer(script_.stats);
    };
    o.WriteStats = [this](const std::string& path, const StatsByID& stats) -> hub::Result<> {
      // Recorded before the failure is returned, so a refused write still shows up in `calls_`. Of
      // the counts, just their number is kept.
      calls_.push_back("WriteStats " + path + " " + std::to_string(stats.size()));
      if (script_.writeFailure) return std::unexpected(*script_.writeFailure);
      return {};
    };
    o.Submit = [this](hub::Repo& r, const std::string& folder, const std::string& base, bool dryRun,
                      const std::function<void(const std::string&)>& say) -> hub::Result<> {
      calls_.push_back("Submit " + folder + " " + base + (dryRun ? " dry-run" : ""));
      // Progress lines go through the verb's own printer, so a test sees them in the verb's output
      // and not in `calls_`.
      for (const std::string& line : script_.said) say(line);
      collect(r);
      if (script_.failure) return std::unexpected(*script_.failure);
      return {};
    };
    o.Preview = [this](hub::Repo&, const std::string& folder, const std::string& wallpaper, const std::string& shot,
                       const std::string& side) {
      // The two images are labelled because either may be empty. "wallpaper= shot=s.png" shows
      // which one was left out.
      calls_.push_back("Preview " + folder + " wallpaper=" + wallpaper + " shot=" + shot + " " + side);
      return answer(script_.written);
    };
    return o;
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };

  // The first word is the verb and the rest are its arguments; an empty list makes `at(0)` throw.
  // Without `dir` the verb starts in `widgets/clock`, two levels below the root, so each such run
  // also depends on the upward search and shows whether a default path hangs off the root or off
  // the starting folder.
  Outcome run(const V& words, bool json = false, const fs::path& dir = {}) {
    base::proc::StringWriter out, err;
    const std::string verb = words.at(0);
    V args(words.begin() + 1, words.end());
    int status = runHubRepo(verb, args, json, ops(), (dir.empty() ? root_ / "widgets/clock" : dir).string(), out, err);
    return {status, out.text(), err.text()};
  }

  std::string rootPath(const std::string& rel) const { return (root_ / rel).string(); }

  testkit::Sandbox box_;
  fs::path root_;
  Script script_;
  // In call order. Nothing clears it between runs, so a test that loops over cases and compares
  // exact calls has to do so itself.
  V calls_;
};

TEST_F(HubRepo, FindRepoWalksUpToTheSchema) {
  auto repo = hub::FindRepo(rootPath("widgets/clock/sub"));
  ASSERT_TRUE(repo) << repo.error().Msg;
  EXPECT_EQ(repo->Root, root_.string());
  EXPECT_TRUE(repo->Errors.empty());

  // A relative start is taken from the working directory, and a link to a
  // schema that is not there still marks the root.
  fs::path other = box_.root / "other";
  fs::create_directories(other / "schema");
  fs::create_directories(other / "a/b");
  // The link target does not exist, so a search that followed the link would miss this root. The
  // entry itself has to count.
  fs::create_symlink("/nowhere/hub.schema.json", other / "schema/hub.schema.json");
  fs::path saved = fs::current_path();
  // The working directory belongs to the whole process. It is restored before the next ASSERT,
  // because a failing ASSERT returns from the test at once and would leave later tests running in
  // `other/a`.
  fs::current_path(other / "a");
  // Resolves to `other/a/b`, so the search has to clean the path and then climb two levels to
  // reach `other`.
  repo = hub::FindRepo("b/../b");
  fs::current_path(saved);
  ASSERT_TRUE(repo) << repo.error().Msg;
  EXPECT_EQ(repo->Root, other.string());

  fs::path outside = box_.root / "plain/dir";
  fs::create_directories(outside);
  // The trailing "/./" must be gone from the message, which names the cleaned starting folder. The
  // case relies on no folder above the sandbox holding a hub schema.
  repo = hub::FindRepo(outside.string() + "/./");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().Code, 2);
  EXPECT_EQ(repo.error().Msg, "not inside a hub repo (no schema/hub.schema.json above " + outside.string() + ")");
}

TEST_F(HubRepo, RelKeepsWhatLiesOutsideTheRoot) {
  hub::Repo repo{.Root = root_.string()};
  struct Case {
    std::string path, want;
  };
  // The "-sibling" path shares the root's leading characters without lying beneath it, so a bare
  // prefix comparison would wrongly shorten it. The `dock` path shows that ".." is resolved even
  // though SetUp makes no such folder. Relative and empty paths come back as given instead of
  // being resolved against the working directory.
  for (const Case& c : std::vector<Case>{
           {root_.string(), "."},
           {root_.string() + "/", "."},
           {rootPath("widgets/clock"), "widgets/clock"},
           {rootPath("widgets/clock/../dock/hub.json"), "widgets/dock/hub.json"},
           {"/etc/passwd", "/etc/passwd"},
           {root_.string() + "-sibling/x", root_.string() + "-sibling/x"},
           {box_.root.string(), box_.root.string()},
           {"widgets/clock", "widgets/clock"},
           {"", ""},
       }) {
    EXPECT_EQ(repo.rel(c.path), c.want) << c.path;
  }
}

TEST_F(HubRepo, ReportPutsWarningsBeforeErrors) {
  hub::Repo repo{.Root = "/r", .Errors = {"a.json: missing", "b: bad"}, .Warnings = {"c: odd"}};
  base::proc::StringWriter err;
  repo.Report(err);
  // Warnings come first although the errors were set first, so the errors end up nearest the
  // closing line. Both labels are padded to nine characters, which lines up the messages.
  EXPECT_EQ(err.text(), "warning  c: odd\nerror    a.json: missing\nerror    b: bad\n");
  // Reporting does not empty the lists, so a caller can still count the errors afterwards.
  EXPECT_EQ(repo.Errors.size(), 2u);
}

TEST_F(HubRepo, OutsideARepositoryEveryVerbStopsWithCodeTwo) {
  fs::path outside = box_.root / "elsewhere";
  fs::create_directories(outside);
  // `new`, `submit` and `preview` have no arguments here, which inside a repository would bring up
  // their usage line. Getting the repository message instead shows that the search comes before
  // the arguments are judged.
  for (const char* verb : {"new", "check", "validate", "audit", "bumps", "build", "stats", "submit", "preview"}) {
    Outcome r = run({verb}, false, outside);
    EXPECT_EQ(r.status, 2) << verb;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil hub: not inside a hub repo (no schema/hub.schema.json above " + outside.string() + ")\n");
  }
  EXPECT_TRUE(calls_.empty());
}

// What each verb hands the operations, its options taken in their order.
TEST_F(HubRepo, OptionsAndDefaults) {
  script_.written = rootPath("widgets/clock/preview.webp");
  // The closing line of `preview` states the size of the written file, so the file has to exist
  // for those cases.
  testkit::write_file(script_.written, "x");
  struct Case {
    V words;
    V calls;
  };
  // Both default outputs hang off the repository root, although `run` starts in `widgets/clock`.
  const std::string dist = rootPath("dist");
  const std::string statsFile = rootPath("stats.json");
  // Asked of the hub library instead of being spelled out, so the expectations follow whatever it
  // answers.
  const std::string upstream = hub::hubUpstream();
  const std::string relays = joined(hub::relays());
  // With a repeated valued option the first one counts: "--base up/prerelease --base x" checks
  // against up/prerelease, and `check` ignores the words left over. `submit` must take out both of
  // its `--dry-run` words, since a leftover one would count as a second folder and end in the
  // usage line.
  for (const Case& c : std::vector<Case>{
           {{"check"}, {"Check origin/main -"}},
           // As the last word a valued option keeps its default.
           {{"check", "--base"}, {"Check origin/main -"}},
           {{"check", "--maintainer", "--base", "up/prerelease", "--base", "x"}, {"Check up/prerelease maintainer"}},
           {{"check", "--development", "--maintainer"}, {"CheckDevelopment origin/main maintainer"}},
           {{"check", "--development"}, {"CheckDevelopment origin/main -"}},
           {{"validate"}, {"Validate []"}},
           // --fix is taken once; a second one is a folder.
           {{"validate", "--fix", "--fix", "a"}, {"Validate [--fix,a] fix"}},
           {{"validate", "a", "--fix"}, {"Validate [a] fix"}},
           {{"audit", "--markdown", "a", "--markdown", "b"}, {"Audit [a,b]"}},
           {{"bumps"}, {"Bumps origin/main []"}},
           {{"bumps", "--published", "v1.2", "--base", "b"}, {"Bumps b [v1.2]"}},
           // The base swallows --published, and a revision beginning with
           // "-" is refused before git runs.
           {{"bumps", "--base", "--published"}, {}},
           {{"new", "widget", "clock2"}, {"New widget clock2 "}},
           {{"new", "--author", "ana", "widget", "clock2"}, {"New widget clock2 ana"}},
           {{"build"}, {"Build " + dist + "  "}},
           {{"build", "--out", "o", "--base", "abc123", "--packages-at", "https://h/p"}, {"Build o https://h/p abc123"}},
           // Without a value there is no address to check.
           {{"build", "--packages-at"}, {"Build " + dist + "  "}},
           {{"stats"}, {"GitHubFromEnv", "Gather t0k " + upstream + " " + relays, "WriteStats " + statsFile + " 0"}},
           {{"stats", "--no-relays", "--repo", "me/nexil-hub", "--out", "s.json"},
            {"GitHubFromEnv", "Gather t0k me/nexil-hub []", "WriteStats s.json 0"}},
           // --repo is taken first, so it swallows --out.
           {{"stats", "--repo", "--out", "s.json"},
            {"GitHubFromEnv", "Gather t0k --out " + relays, "WriteStats " + statsFile + " 0"}},
           {{"submit", "widgets/clock"}, {"Submit widgets/clock origin/main"}},
           {{"submit", "--dry-run", "widgets/clock", "--base", "origin/prerelease", "--dry-run"},
            {"Submit widgets/clock origin/prerelease dry-run"}},
           {{"preview", "d", "--shot", "s.png"}, {"Preview d wallpaper= shot=s.png left"}},
           {{"preview", "--side", "right", "--wallpaper", "w.jpg", "d"}, {"Preview d wallpaper=w.jpg shot= right"}},
       }) {
    // The comparison below is against the complete list, so calls from the previous case have to
    // go.
    calls_.clear();
    Outcome r = run(c.words);
    EXPECT_EQ(calls_, c.calls) << joined(c.words) << "\n" << r.err;
  }
}

// Revisions go to git as bare arguments: one that begins with "-" would
// be an option (git diff --output=FILE writes a file).
TEST_F(HubRepo, RevisionsThatLookLikeOptionsAreRefused) {
  for (const V& words : std::vector<V>{{"check", "--base", "--output=x"},
                                       {"bumps", "--base", "-x"},
                                       {"bumps", "--published", "--output=x"},
                                       {"submit", "widgets/clock", "--base", "-p"}}) {
    calls_.clear();
    Outcome r = run(words);
    EXPECT_EQ(r.status, 2) << joined(words);
    EXPECT_TRUE(calls_.empty()) << joined(words);
    // Each refused value starts with "-", so testing the two ends of the message covers all four
    // cases without repeating the value.
    EXPECT_TRUE(r.err.starts_with("nexil hub: -") && r.err.ends_with(" is not a git revision\n")) << r.err;
  }
}

TEST_F(HubRepo, UsageLinesCallNothing) {
  struct Case {
    V words;
    std::string err;
  };
  const std::string newUsage = "usage: nexil hub new KIND ID [--author GH]\n";
  const std::string submitUsage = "usage: nexil hub submit ITEM_DIR [--base REF] [--dry-run]\n";
  const std::string previewUsage =
      "usage: nexil hub preview ITEM_DIR --shot SCREENSHOT | --wallpaper IMG [--shot PNG] [--side left|right]\n";
  // The counts are taken after the options are removed. "new --author widget clock" leaves the
  // single argument "clock" where two are needed. `preview` needs exactly one folder, at least one
  // image, and a side that is left or right. The address cases show that `--packages-at` is judged
  // before the build starts, even with a valid `--out` beside it.
  for (const Case& c : std::vector<Case>{
           {{"new", "widget", "clock", "extra"}, newUsage},
           {{"new", "widget"}, newUsage},
           // --author takes "widget" as its value.
           {{"new", "--author", "widget", "clock"}, newUsage},
           {{"submit"}, submitUsage},
           {{"submit", "a", "b"}, submitUsage},
           {{"preview", "dir", "--side", "top", "--shot", "s.png"}, previewUsage},
           {{"preview", "dir"}, previewUsage},
           {{"preview", "--shot", "s.png"}, previewUsage},
           {{"preview", "a", "b", "--shot", "s.png"}, previewUsage},
           // A valued option as the last word stays among the arguments.
           {{"preview", "d", "--shot", "s.png", "--side"}, previewUsage},
           // --wallpaper swallows --shot, which leaves two folders.
           {{"preview", "--wallpaper", "--shot", "s.png", "d"}, previewUsage},
           {{"build", "--packages-at", "http://example.org/p"}, "nexil hub: --packages-at takes an https:// address\n"},
           {{"build", "--out", "o", "--packages-at", "ftp://x"}, "nexil hub: --packages-at takes an https:// address\n"},
       }) {
    Outcome r = run(c.words);
    EXPECT_EQ(r.status, 2) << joined(c.words);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << joined(c.words);
  }
  // One check after the loop is enough, because `calls_` is not cleared between the cases.
  EXPECT_TRUE(calls_.empty()) << joined(calls_);
}

// The report, the closing line and the status of each verb.
TEST_F(HubRepo, ClosingLinesAndStatus) {
  const std::string clock = rootPath("widgets/clock");
  const std::string shot = rootPath("widgets/clock/preview.webp");
  // The size is 6143 bytes, one short of 6 KB. The expected "5 KB" therefore pins division that
  // drops the remainder; rounding to the nearest would print 6.
  testkit::write_file(shot, std::string(5 * 1024 + 1023, 'x'));
  auto card = [](std::string id) { return hub::Card{.ID = std::move(id), .Kind = "widget"}; };
  // The counts themselves stay at their defaults, since the closing line gives just the number of
  // items.
  StatsByID two = {{"clock", {}}, {"dock", {}}};
  struct Case {
    std::string name;
    V words;
    Script script;
    int status;
    std::string out, err;
  };
  // Errors in the repository give status 1 even when the operation returns normally. A returned
  // failure gives its own code, such as 5 when no relay answered, except for `build`, where code 2
  // still ends as 1. Warnings alone leave the status at 0. Where an operation both collects
  // problems and fails, the report is printed before the failure's message. Closing lines of
  // success go to `out`, and those that count errors go to `err`.
  for (const Case& c : std::vector<Case>{
           {"one item checked", {"check"}, {.entries = {clock}}, 0, "widgets/clock: nothing to fix\n", ""},
           {"an item outside the root", {"check"}, {.entries = {"/elsewhere/x"}}, 0, "/elsewhere/x: nothing to fix\n", ""},
           {"two items and a warning",
            {"check"},
            {.warnings = {"widgets/a: old"}, .entries = {clock, clock}},
            0,
            "nothing to fix (1 warning(s))\n",
            "warning  widgets/a: old\n"},
           {"errors to fix",
            {"check"},
            {.errors = {"a: x", "b: y"}, .warnings = {"c: z"}, .entries = {clock}},
            1,
            "",
            "warning  c: z\nerror    a: x\nerror    b: y\n2 to fix\n"},
           {"development needs a maintainer",
            {"check", "--development"},
            {.errors = {"--development requires --maintainer"}},
            1,
            "",
            "error    --development requires --maintainer\n1 to fix\n"},
           {"valid items", {"validate"}, {.entries = {clock, clock}}, 0, "2 item(s) ok\n", ""},
           {"valid with warnings",
            {"validate"},
            {.warnings = {"w: 1", "w: 2"}, .entries = {clock}},
            0,
            "1 item(s) ok, 2 warning(s)\n",
            "warning  w: 1\nwarning  w: 2\n"},
           {"invalid items",
            {"validate"},
            {.errors = {"e: 1"}, .entries = {clock}},
            1,
            "",
            "error    e: 1\n1 error(s)\n"},
           {"cards as text", {"audit"}, {.cards = {card("a"), card("b")}}, 0, "card a\n\ncard b\n\n", ""},
           {"cards as markdown", {"audit", "--markdown"}, {.cards = {card("a"), card("b")}}, 0, "## a\n\n## b\n\n", ""},
           // The audit prints no report: the problems are on the cards.
           {"an audit with errors", {"audit"}, {.errors = {"e: 1"}, .cards = {card("a")}}, 1, "card a\n\n", ""},
           {"no cards", {"audit"}, {}, 0, "", ""},
           {"bumps clean", {"bumps"}, {}, 0, "", ""},
           {"bumps missing", {"bumps"}, {.errors = {"widgets/clock: raise version"}}, 1, "",
            "error    widgets/clock: raise version\n"},
           {"created",
            {"new", "widget", "dock"},
            {.written = "/r/widgets/dock"},
            0,
            "created /r/widgets/dock\nnext: edit it, add preview.webp, then: nexil hub validate /r/widgets/dock\n",
            ""},
           {"id taken",
            {"new", "widget", "clock"},
            {.failure = hub::Error{"\"clock\" is taken by widgets/clock", 1}},
            1,
            "",
            "nexil hub: \"clock\" is taken by widgets/clock\n"},
           {"kind unknown",
            {"new", "skin", "dock"},
            {.failure = hub::Error{"kind is one of the templates: widget", 2}},
            2,
            "",
            "nexil hub: kind is one of the templates: widget\n"},
           {"built", {"build", "--out", "/tmp/o"}, {.warnings = {"w: 1"}, .built = 3}, 0, "built 3 item(s) into /tmp/o\n",
            "warning  w: 1\n"},
           // The build's failure comes bare and always as 1.
           {"build stopped",
            {"build"},
            {.errors = {"e: 1"}, .failure = hub::Error{"build stopped: 1 error(s)", 2}},
            1,
            "",
            "error    e: 1\nbuild stopped: 1 error(s)\n"},
           {"stats written", {"stats", "--out", "s.json"}, {.stats = two}, 0, "stats for 2 item(s) into s.json\n", ""},
           {"no relay answered",
            {"stats"},
            {.warnings = {"w: 1"}, .failure = hub::Error{"no relay answered: votes and installs were not counted", 5}},
            5,
            "",
            "warning  w: 1\nnexil hub: no relay answered: votes and installs were not counted\n"},
           {"stats not written",
            {"stats"},
            {.writeFailure = hub::Error{"open s.json: permission denied", 1}, .stats = two},
            1,
            "",
            "nexil hub: open s.json: permission denied\n"},
           {"submitted",
            {"submit", "widgets/clock", "--dry-run"},
            {.warnings = {"w: 1"}, .said = {"would push clock", "would open a pull request"}},
            0,
            "would push clock\nwould open a pull request\n",
            "warning  w: 1\n"},
           {"submission refused",
            {"submit", "widgets/clock"},
            {.errors = {"e: 1"}, .failure = hub::Error{"1 error(s): fix them before submitting", 1}},
            1,
            "",
            "error    e: 1\nnexil hub: 1 error(s): fix them before submitting\n"},
           {"preview written",
            {"preview", "widgets/clock", "--shot", "s.png"},
            {.written = shot},
            0,
            "wrote " + shot + " (5 KB): look at it at card size before you commit it\n",
            ""},
           {"preview failed",
            {"preview", "widgets/clock", "--shot", "s.png"},
            {.failure = hub::Error{"preview needs ImageMagick (the magick command)", 2}},
            2,
            "",
            "nexil hub: preview needs ImageMagick (the magick command)\n"},
       }) {
    // The whole script is replaced, so fields a case does not name fall back to empty and nothing
    // carries over from the case before.
    script_ = c.script;
    Outcome r = run(c.words);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(HubRepo, AuditJSON) {
  // No card at all: a null list.
  Outcome r = run({"audit"}, true);
  EXPECT_EQ(r.status, 0);
  // An audit without cards must print "null" and not "[]", so a reader of this output has to
  // accept both a list and null.
  EXPECT_EQ(r.out, "null\n");

  // --json wins over --markdown; lists left empty are null.
  script_.cards = {hub::Card{.ID = "clock",
                             .Kind = "widget",
                             .Permissions = {"process", "network"},
                             .Commands = {"date"},
                             .Hosts = {"a.example"},
                             .Files = 4,
                             .Lines = 120,
                             .Slop = 3,
                             .SlopWhy = {"debug prints (+3)"},
                             .Reviewed = true,
                             .Version = "1.2.0",
                             .Warnings = {"widgets/clock/a.qml: <odd> & so"}}};
  // This error is set on the repository and not on the card. It turns the status into 1, while the
  // card's own "errors" stays null in the output.
  script_.errors = {"widgets/clock: bad"};
  r = run({"audit", "--markdown"}, true);
  EXPECT_EQ(r.status, 1);
  // The collected error is not printed here either, so the JSON is all that the verb writes.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"j([{"id":"clock","kind":"widget","permissions":["process","network"],"commands":["date"],)j"
            R"j("hosts":["a.example"],"paths":null,"files":4,"lines":120,"slop":3,"slopWhy":["debug prints (+3)"],)j"
            R"j("reviewed":true,"version":"1.2.0","errors":null,"warnings":["widgets/clock/a.qml: <odd> & so"]}])j"
            "\n");
}

// The pull-request verbs run for real: outside git the base is not there,
// and the verb says so before anything else is judged.
TEST_F(HubRepo, CheckAndSubmitWithoutTheBase) {
  struct Case {
    V words;
    int status;
    std::string err;
  };
  // For `check` a missing base is an error collected in the repository, so it is counted and gives
  // 1, while `submit` returns a failure with code 2. The `--development` case lacks the base as
  // well but names the maintainer rule alone, so that rule is tested first. Likewise `submit`
  // objects to the base name without mentioning that folder "d" does not exist.
  for (const Case& c : std::vector<Case>{
           {{"check"}, 1, "error    .: origin/main is not here: run `git fetch origin main` (or pass --base REF)\n1 to fix\n"},
           {{"check", "--development"}, 1, "error    .: --development requires --maintainer\n1 to fix\n"},
           {{"submit", "d", "--base", "origin/v2"}, 2,
            "nexil hub: submit --base must name main or prerelease (for example origin/prerelease); use hub check for "
            "an arbitrary revision\n"},
       }) {
    base::proc::StringWriter out, err;
    V args(c.words.begin() + 1, c.words.end());
    // Bypasses `run`, which would put the scripted operations in, and starts at the root itself.
    int status = runHubRepo(c.words[0], args, false, RepoOps{}, root_.string(), out, err);
    EXPECT_EQ(status, c.status) << c.err;
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), c.err);
  }
  // Options are still checked first.
  base::proc::StringWriter out, err;
  V args = {"widget"};
  // One argument where `new` needs two: the verb must stop with 2 even though the real operations
  // are in place.
  EXPECT_EQ(runHubRepo("new", args, false, RepoOps{}, root_.string(), out, err), 2);
}

}  // namespace
}  // namespace nexil::cmd
