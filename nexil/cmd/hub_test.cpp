/*
 * Pins down the text, error codes and parsing rules of the hub command by calling its functions
 * directly, with items written as small JSON literals and output caught in a string writer. The
 * expected value is either spelled out in the test or fetched from a Go program that is given the
 * same input. The argument tests run through tables: a non-empty error means the call must fail
 * with that message and code 2, an empty one means the parsed result is compared. The test of
 * local times changes the time zone of the process and has to reset it before it ends.
 */
#include "nexil/cmd/hub.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "nexil/hub/catalogue.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using hub::Item;
using V = std::vector<std::string>;

Item item(const char* json) { return Item::parse(json); }

// Padding and trailing blanks stay in the returned text, so comparing a whole listing also checks
// spaces nobody sees: a row without a summary still ends in the two blanks that follow its version
// column.
std::string listing(const std::vector<Item>& items) {
  base::proc::StringWriter out;
  printItems(out, items);
  return out.text();
}

// HUB_MODE picks the kind of answer: "compact" for JSON lines, "plain" for the entries of a list,
// "lower" for lower-cased lines. One Go program serves all three, so the mode has to fit the shape
// of the input.
std::string goAnswer(const std::string& mode, const std::string& input) {
  return testkit::go_run("hub_cmd.go", input, {{"HUB_MODE", mode}});
}

// An edit to the help text has to be made here as well, down to the blanks that align the
// descriptions. The text ends without a line feed. Its exit codes have to agree with the tests
// below, where a bad argument carries code 2.
TEST(HubUsage, TextByteForByte) {
  const std::string want =
      "Usage: nexil hub <verb> [args] [--json]\n"
      "\n"
      "  status [--max-age SECONDS|--cached]   the catalogue merged with what is installed\n"
      "  sources                               where the catalogue comes from (hub.sources in config adds more)\n"
      "  sync                                  fetch every source now\n"
      "  list [--installed|--updates] [--kind KIND]\n"
      "  search TEXT...\n"
      "  info ID\n"
      "  install ID... [--accept-reach TOKEN] [--prepared TOKEN]\n"
      "  update [ID...] [--accept-reach TOKEN] every update when no id is given\n"
      "  remove ID...\n"
      "  restore-previous                      restore the previous replaced packages on the same base\n"
      "  checkpoint DIR | restore-checkpoint DIR  save or restore all managed packages and their registry\n"
      "  fetch ID... [--for VERSION]           download into the cache only, checked against that nexil version\n"
      "  link DIR...                           link a plugin folder of your own into the shell, to work on it\n"
      "  social                                publish your votes, reactions and installs (hub.social in config.json)\n"
      "  counts [--max-age SECONDS]            what everyone else did with each item, read from the relays now\n"
      "                                        (the last read when younger than SECONDS, default 300)\n"
      "  open [ID]                             the Hub page in your family's Settings, at one item if given\n"
      "  refresh | changed KIND                ask the running shell to read the hub again\n"
      "\n"
      "In a hub repo:\n"
      "  check [--base REF] [--maintainer] [--development]  what CI runs on a pull request: one item changed, valid, version raised,\n"
      "                                        IPC documented, every language whole, the added lines on the family's\n"
      "                                        tokens, families left to their maintainers, other items in their own lane\n"
      "                                        (default origin/main). Run it until it prints nothing to fix\n"
      "  validate [--fix] [ITEM_DIR...]        check every item, or the given ones (--fix writes missing qmldir files)\n"
      "  audit [ITEM_DIR...] [--markdown]      what each item may do, runs, reaches and touches, and its quality score\n"
      "  bumps [--base REF]                    changed items must raise their version (default origin/main; check does it too)\n"
      "  new KIND ID [--author GH]             start an item from templates/KIND\n"
      "  build [--out DIR] [--packages-at URL] [--base COMMIT]\n"
      "                                        index.json, packages, previews, gallery (default dist); URL: where each\n"
      "                                        package is also downloaded and counted (the packages release); COMMIT: the\n"
      "                                        nexil commit its plugins need (the prerelease catalogue)\n"
      "  stats [--repo OWNER/NAME] [--no-relays] [--out FILE]\n"
      "                                        downloads from the packages release and the relays' counts, into stats.json\n"
      "  submit ITEM_DIR [--base REF] [--dry-run]  check an item, commit it on a branch, push to your fork, open the pull request\n"
      "  preview ITEM_DIR --shot SCREENSHOT    1280x800, cropped to fill\n"
      "  preview ITEM_DIR --wallpaper IMG [--shot PNG] [--side left|right]  a widget on a wallpaper\n"
      "\n"
      "Exit codes: 0 ok, 1 error, 2 usage, 3 a local item of that name exists that the hub did not install,\n"
      "4 needs a newer nexil, 5 network, 6 package failed its checksum, 7 unknown id, 8 pulled from the hub, 9 permission review required.";
  EXPECT_EQ(hubUsage(), want);
}

// The mark comes from two fields. A true "update" gives the arrow although zeta is installed too,
// a non-empty "installed" without it gives the dot, and an empty "installed" or an "update" of
// "yes" leaves two blanks. A summary of 7 is not a text and prints as nothing.
TEST(HubItems, ColumnsMarksAndOrder) {
  // Sorted by kind, then id; the id column as wide as the longest id in
  // bytes but padded in characters, as Go's fmt counts them: "cafés" is
  // six bytes, so every id gets a column of six characters.
  std::vector<Item> items = {
      item(R"({"id":"zeta","kind":"widget","version":"1.0.0","summary":"last widget","installed":"0.9.0","update":true})"),
      item(R"({"id":"alpha","kind":"widget","version":"2.10.3","summary":"first <widget> & co","installed":"2.10.3"})"),
      item(R"({"id":"cafés","kind":"theme","version":"1.2.0","summary":"dark","installed":"","update":false})"),
      item(R"({"id":"bare","kind":"webapp"})"),
      item(R"({"id":"big-v","kind":"nexil-theme","version":"10.200.3000","summary":7,"update":"yes"})"),
  };
  // Kinds are padded to ten characters and versions to eight, each followed by two blanks. Longer
  // values are not cut: nexil-theme has eleven characters and moves the rest of its row one place
  // to the right. For bare, the missing version and summary leave 4 + 2 + 8 + 2 = 16 blanks after
  // webapp.
  EXPECT_EQ(listing(items),
            "  big-v   nexil-theme  10.200.3000  \n"
            "  cafés   theme       1.2.0     dark\n"
            "  bare    webapp                \n"
            "● alpha   widget      2.10.3    first <widget> & co\n"
            "↑ zeta    widget      1.0.0     last widget\n");
  // No items give a sentence of their own, not an empty output.
  EXPECT_EQ(listing({}), "nothing here\n");
  // The kind sorts before the id even where a prefix would decide
  // otherwise: "theme\0b" < "theme-x\0a".
  EXPECT_EQ(listing({item(R"({"id":"a","kind":"theme-x"})"), item(R"({"id":"b","kind":"theme"})")}),
            "  b  theme                 \n"
            "  a  theme-x               \n");
}

TEST(HubItems, CatalogueTextThatCouldDriveTheTerminalIsQuoted) {
  // A summary with an escape sequence and a line feed, one with a byte
  // outside UTF-8, a C1 control: each printed as Go's %q prints it, on
  // its own one line. Text that is merely not ASCII stays as it is.
  Item clear = item(R"({"id":"a","kind":"theme","version":"1.0.0","summary":"x"})");
  clear["summary"] = "\x1b[2J\nclock-face  up 999";
  Item broken = item(R"({"id":"b","kind":"theme","version":"1.0.0"})");
  // The stray byte is assigned after parsing because JSON text has to be valid UTF-8; inside the
  // literal a parser would refuse it.
  broken["summary"] = std::string("caf\xff");
  Item c1 = item(R"({"id":"c","kind":"theme","version":"1.0.0","summary":"\u009b31m"})");
  Item plain = item(R"({"id":"d","kind":"theme","version":"1.0.0","summary":"Café — 𝄞 \"quoted\""})");
  // Quote marks alone do not cause quoting: d contains them and is printed bare. In a, b and c a
  // single control character or bad byte is enough to put the whole summary in quotes, with the
  // offending bytes escaped.
  EXPECT_EQ(listing({clear, broken, c1, plain}),
            "  a  theme       1.0.0     \"\\x1b[2J\\nclock-face  up 999\"\n"
            "  b  theme       1.0.0     \"caf\\xff\"\n"
            "  c  theme       1.0.0     \"\\u009b31m\"\n"
            "  d  theme       1.0.0     Café — 𝄞 \"quoted\"\n");
}

TEST(HubJSON, CompactLinesMatchGo) {
  // A reply as the command builds one: its own keys in sorted order, the
  // items through the map encoder.
  std::string input, got;
  // Two numbers sit at the points where Go's encoding/json changes notation: it writes an exponent
  // from 1e21 upward and below 1e-6, so 1e21 gets one while 0.000001 does not. The keys of the
  // item and of the object nested in it are given out of order, so a missing sort would show.
  for (const char* json : {
           R"({"code":7,"error":"no item \"x\" in the hub; try: nexil hub search","ok":false})",
           R"({"items":[{"tags":["x","y"],"id":"a<b>&c\u2028","n":1e21,"m":0.000001,"k":12345678,"é":{"z":1,"a":[]}}],"ok":true})",
           R"({"items":[],"ok":true})",
       }) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::parse(json);
    // On an object that is not const, operator[] adds a missing key with a null value. The check
    // keeps the error reply, which has no items, from gaining such a member.
    if (reply.contains("items")) {
      nlohmann::ordered_json items = nlohmann::ordered_json::array();
      for (const auto& i : reply["items"]) items.push_back(hub::encodeItem(Item::parse(i.dump())));
      reply["items"] = items;
    }
    base::proc::StringWriter out;
    printJSON(out, reply);
    got += out.text();
    // The literals are collected one to a line for a single run of the oracle, in the same order
    // in which the printed replies are appended to the other text.
    input += std::string(json) + "\n";
  }
  EXPECT_EQ(got, goAnswer("compact", input));
}

TEST(HubStrs, PlainFormsMatchGo) {
  const std::string list =
      R"([1, 1e6, 123456, 0.0001, 0.00001, 1.5e300, -0.0, 2.5, 100, 12345678, 1e21, 5e-324, true, false, null,)"
      R"( "text", "", [1, "a", [true]], {"b": 1, "a": [2, null]}])";
  // strs looks a field up by name, so the list is stored as the tags of an otherwise empty item,
  // while the oracle gets the bare list.
  Item it = Item::object();
  it["tags"] = Item::parse(list);
  V got = strs(it, "tags");
  EXPECT_EQ(got, testkit::split_lines(goAnswer("plain", list)));
  // Whatever is not a list under that name counts as no entries: a text, null, a missing member,
  // or an item that is itself a list and has no members. None of these may fail, so callers can
  // ask without checking first.
  for (const char* bad : {R"({"tags":"one"})", R"({"tags":null})", R"({})", R"([1])"}) {
    EXPECT_TRUE(strs(item(bad), "tags").empty()) << bad;
  }
}

TEST(HubLower, EveryCodePointAndBadBytesAsGo) {
  std::string input;
  // Two groups are left out of the range. The line feed separates the lines of the input, and the
  // surrogates 0xD800 to 0xDFFF have no valid UTF-8 form.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == '\n' || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    base::utf8::append(input, cp);
    // A line ends after each multiple of 64: the first holds U+0000 alone, the second U+0001 to
    // U+0040 less the line feed. The last code point, 0x10FFFF, is not a multiple, so its line is
    // still open when the loop ends.
    if (cp % 64 == 0) input += '\n';
  }
  // Bytes that are not UTF-8 each become one U+FFFD.
  input += "\nAB\xff\xfe" "C\xc3\n\xe2\x82Z\xed\xa0\x80Q\xf4\x90\x80\x80";
  std::string want = goAnswer("lower", input);
  std::string got;
  for (const std::string& line : testkit::split_lines(input)) got += goLower(line) + "\n";
  // The loop puts a line feed after the last line too, where the input has none; left in place, it
  // would make the text one byte longer than the answer.
  got.pop_back();
  ASSERT_EQ(got.size(), want.size());
  // EXPECT_EQ would print both texts on a mismatch, and each holds over a million characters. The
  // sizes are compared first, and a difference there already ends the test.
  EXPECT_TRUE(got == want);
}

TEST(HubList, FilterArguments) {
  struct Case {
    V args;
    std::string error;  // empty: accepted
    ListFilter want;
  };
  const std::string kinds = "--kind is one of: widget, theme, nexil-theme, webapp, family, component, design";
  // A repeated --kind keeps the last value, so widget followed by design selects design. The kind
  // must match a listed name exactly, capitals included. Only a separate value is taken:
  // --kind=theme is refused as a whole, and a --kind with nothing after it is reported as unknown.
  // An unknown argument is reported ahead of a bad kind that follows it.
  for (const Case& c : std::vector<Case>{
           {{}, "", {}},
           {{"--installed", "--kind", "theme"}, "", {true, false, "theme"}},
           {{"--updates", "--kind", "widget", "--kind", "design"}, "", {false, true, "design"}},
           {{"--kind", "skin"}, kinds, {}},
           {{"--kind", "Widget"}, kinds, {}},
           {{"--kind"}, "unknown argument --kind", {}},
           {{"--installed", "--kind"}, "unknown argument --kind", {}},
           {{"--kind=theme"}, "unknown argument --kind=theme", {}},
           {{"theme"}, "unknown argument theme", {}},
           {{"--updates", "--bogus", "--kind", "skin"}, "unknown argument --bogus", {}},
       }) {
    auto r = listFilter(c.args);
    std::string where = testing::PrintToString(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << where;
      EXPECT_EQ(r.error().Msg, c.error + " (nexil hub --help)") << where;
      EXPECT_EQ(r.error().Code, 2) << where;
      continue;
    }
    ASSERT_TRUE(r) << where << ": " << r.error().Msg;
    EXPECT_EQ(r->installed, c.want.installed) << where;
    EXPECT_EQ(r->updates, c.want.updates) << where;
    EXPECT_EQ(r->kind, c.want.kind) << where;
  }

  // The filters combine; `installed` must be a non-empty text and
  // `update` the value true.
  std::vector<Item> items = {
      item(R"({"id":"a","kind":"theme","installed":"1.0.0","update":true})"),
      item(R"({"id":"b","kind":"theme","installed":"","update":true})"),
      item(R"({"id":"c","kind":"widget","installed":"1.0.0","update":"true"})"),
      item(R"({"id":"d","kind":"theme","installed":1})"),
  };
  // Joins the ids of the items that pass, so one comparison shows which were kept. Item d has a
  // number under "installed" and c a text under "update", and neither counts: the installed filter
  // gives "ac", the updates filter "ab".
  auto kept = [&](const ListFilter& f) {
    std::string ids;
    for (const Item& i : items) {
      if (f.keeps(i)) ids += i["id"].get<std::string>();
    }
    return ids;
  };
  EXPECT_EQ(kept({}), "abcd");
  EXPECT_EQ(kept({.installed = true}), "ac");
  EXPECT_EQ(kept({.updates = true}), "ab");
  EXPECT_EQ(kept({.installed = true, .updates = true, .kind = "theme"}), "a");
  EXPECT_EQ(kept({.kind = "widget"}), "c");
}

TEST(HubSearch, EveryTermInTheLowerCasedText) {
  Item it = item(R"({"id":"clock-ÉTÉ","name":"Big Clock","summary":"Shows the TIME","description":"Straße",)"
                 R"("tags":["Desk", 42, 1e6],"authors":["ÅSA"],"kind":"widget","version":"1.0.0"})");
  struct Case {
    V terms;
    bool kept;
  };
  // Terms and fields are both lower-cased, and the fields are joined by single blanks, so a term
  // may run across neighbours: "time straße" spans summary and description, "desk 42 1e+06 åsa"
  // the tags and the author. "time desk" fails because the description lies between the two. Each
  // term has to be found, so "clock" does not help when "nowhere" is missing.
  for (const Case& c : std::vector<Case>{
           {{"clock"}, true},
           {{"été"}, true},
           {{"big clock"}, true},
           {{"CLOCK", "time"}, true},
           {{"straße"}, true},
           {{"STRASSE"}, false},  // one character to one: no full folding
           {{"desk 42 1e+06 åsa"}, true},
           {{"1000000"}, false},  // numbers read as Go prints a float64
           {{"widget"}, false},   // neither kind nor version are searched
           {{"1.0.0"}, false},
           {{"clock", "nowhere"}, false},
           {{"time desk"}, false},  // summary, description, then tags
           {{"time straße"}, true},
       }) {
    EXPECT_EQ(searchKeeps(it, c.terms), c.kept) << testing::PrintToString(c.terms);
  }
  // Fields that are not texts count as empty; the id as its plain text.
  EXPECT_TRUE(searchKeeps(item(R"({"id":"x","name":5,"tags":"nope"})"), {"x  "}));
  // An empty field still brings its separating blank, which is why the id with two blanks after it
  // was found above. The 5 stored as the name is dropped, unlike a number among the tags, which is
  // searched as text.
  EXPECT_FALSE(searchKeeps(item(R"({"id":"x","name":5,"tags":"nope"})"), {"5"}));
}

TEST(HubReport, MaxAgeArguments) {
  // Ages are counted in nanoseconds, so this is one second and the expected 60 * s is
  // 60,000,000,000.
  constexpr std::int64_t s = 1'000'000'000;
  struct Case {
    std::string verb;
    V args;
    std::int64_t want;
    std::string error;
  };
  // Arguments are read from left to right and the last age wins: --cached, which gives -1,
  // followed by --max-age 5 ends at five seconds, the other order at -1. The first error stops the
  // reading, so a bad value is reported before a later --bogus. A sign is accepted, as in +7 or
  // -5, but not a blank, a unit or a number past 64 bits.
  for (const Case& c : std::vector<Case>{
           {"status", {}, 6 * 3600 * s, ""},
           {"sources", {}, 6 * 3600 * s, ""},
           {"sync", {}, 0, ""},
           {"sync", {"--cached"}, -1, ""},
           {"status", {"--max-age", "60"}, 60 * s, ""},
           {"status", {"--max-age=60"}, 60 * s, ""},
           {"status", {"--max-age=+7"}, 7 * s, ""},
           {"status", {"--max-age", "0"}, 0, ""},
           {"status", {"--cached", "--max-age", "5"}, 5 * s, ""},
           {"status", {"--max-age=5", "--cached"}, -1, ""},
           {"status", {"--max-age", "-5"}, -5 * s, ""},
           {"status", {"--max-age", "x"}, 0, "--max-age takes seconds"},
           {"status", {"--max-age="}, 0, "--max-age takes seconds"},
           {"status", {"--max-age", " 5"}, 0, "--max-age takes seconds"},
           {"status", {"--max-age", "5s"}, 0, "--max-age takes seconds"},
           {"status", {"--max-age", "99999999999999999999"}, 0, "--max-age takes seconds"},
           {"status", {"--max-age"}, 0, "unknown argument --max-age"},
           {"sync", {"--cached", "--max-age"}, 0, "unknown argument --max-age"},
           {"sources", {"--json-ish"}, 0, "unknown argument --json-ish"},
           {"status", {"--max-age", "x", "--bogus"}, 0, "--max-age takes seconds"},
       }) {
    auto r = reportMaxAge(c.verb, c.args);
    std::string where = c.verb + " " + testing::PrintToString(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << where;
      EXPECT_EQ(r.error().Msg, c.error + " (nexil hub --help)") << where;
      EXPECT_EQ(r.error().Code, 2) << where;
    } else {
      ASSERT_TRUE(r) << where << ": " << r.error().Msg;
      EXPECT_EQ(*r, c.want) << where;
    }
  }
  // A count of seconds past what a duration holds wraps as Go's does.
  auto huge = reportMaxAge("status", V{"--max-age", "9223372036854775807"});
  ASSERT_TRUE(huge);
  // The count is 2^63 - 1 seconds. Times 10^9 that is 2^63 * 10^9 - 10^9; as 10^9 is even, the
  // first part is a multiple of 2^64 and drops out, which leaves minus one second.
  EXPECT_EQ(*huge, -1'000'000'000);
}

TEST(HubReport, SourceLinesInLocalTime) {
  testkit::ScopedEnv env;
  env.set("TZ", "Europe/Berlin");
  // tzset makes the C library take up the new TZ; changing the variable alone need not reach its
  // time functions.
  tzset();
  std::vector<hub::Source> sources(4);
  // 1714548600 is 07:30:00 UTC, 09:30 in Berlin's summer time. The second source was read 59
  // seconds later and shows the same minute, so seconds are cut off, not rounded. A source without
  // a name is shown by its "source" text, a time of 0 or below reads as never, and an error is
  // added in brackets whether or not there are items.
  sources[0] = {.source = "/srv/hub", .url = "file:///srv/hub", .fetched = 1714548600, .count = 12, .name = "Main"};
  sources[1] = {.source = "https://x.example/index.json", .fetched = 1714548659, .error = "HTTP 404", .count = 3};
  sources[2] = {.source = "/nowhere", .fetched = 0, .error = "not fetched yet"};
  sources[3] = {.source = "/old", .fetched = -5};
  EXPECT_EQ(sourceLines(sources),
            "Main: 12 items, fetched 2024-05-01 09:30\n"
            "https://x.example/index.json: 3 items, fetched 2024-05-01 09:30 (HTTP 404)\n"
            "/nowhere: 0 items, fetched never (not fetched yet)\n"
            "/old: 0 items, fetched never\n");
  // A catalogue's name (and an error quoting what a server said) that
  // could drive the terminal comes quoted.
  std::vector<hub::Source> hostile(1);
  hostile[0] = {.source = "/srv/hub", .error = "bad\nline", .count = 1, .name = "Evil\x1b]0;owned\x07"};
  EXPECT_EQ(sourceLines(hostile), "\"Evil\\x1b]0;owned\\a\": 1 items, fetched never (\"bad\\nline\")\n");
  // Without this reset, Berlin time could stay in force for tests that run later in the same
  // process.
  env.set("TZ", nullptr);
  tzset();
}

TEST(HubReport, UpdatesCounted) {
  std::vector<Item> items = {
      item(R"({"update":true,"compatible":true,"conflict":false,"blocked":""})"),
      item(R"({"update":true,"compatible":true})"),
      item(R"({"update":true,"compatible":true,"blocked":3})"),
      item(R"({"update":true,"compatible":true,"conflict":"yes"})"),
      item(R"({"update":true,"compatible":true,"blocked":"withdrawn"})"),
      item(R"({"update":true,"compatible":false})"),
      item(R"({"update":true,"compatible":true,"conflict":true})"),
      item(R"({"update":"true","compatible":true})"),
      item(R"({"compatible":true})"),
  };
  // The first four items count. "update" and "compatible" must be true, "conflict" must not be
  // true, and "blocked" must not be a non-empty text. A value of another type is taken as unset: a
  // "blocked" of 3 holds nothing back, and an "update" given as the text "true" is no update.
  EXPECT_EQ(countUpdates(items), 4);
}

TEST(HubClient, CommonOptions) {
  const std::string token(64, 'a');
  struct Case {
    std::string verb;
    V args;
    V left;
    std::string expected;
    bool held;
    std::string error;
  };
  // Only the first occurrence of an option is taken out; a second one stays among the arguments.
  // install accepts --preserve-held only beside --prepared, which is itself left in place, while
  // fetch accepts it alone. The value of --expect is the word absent or a token like the 64
  // characters above, so "abc" and a missing value are refused.
  for (const Case& c : std::vector<Case>{
           {"list", {"--installed"}, {"--installed"}, "", false, ""},
           {"list", {"--preserve-held"}, {}, "", false, "--preserve-held requires a prepared base update"},
           {"install", {"a", "--preserve-held"}, {}, "", false, "--preserve-held requires a prepared base update"},
           {"install", {"a", "--preserve-held", "--prepared", token}, {"a", "--prepared", token}, "", true, ""},
           {"fetch", {"--preserve-held", "a", "--preserve-held"}, {"a", "--preserve-held"}, "", true, ""},
           {"update", {"--expect", "absent", "a"}, {"a"}, "absent", false, ""},
           {"checkpoint", {"d", "--expect", token, "--expect", "x"}, {"d", "--expect", "x"}, token, false, ""},
           {"restore-checkpoint", {"d", "--expect", "abc"}, {}, "", false, "--expect requires a Hub registry token"},
           {"fetch", {"a", "--expect"}, {}, "", false, "--expect requires a Hub registry token"},
           // Only the verbs that change the registry take --expect.
           {"list", {"--expect", "absent"}, {"--expect", "absent"}, "", false, ""},
           {"remove", {"--expect", "absent"}, {"--expect", "absent"}, "", false, ""},
       }) {
    hub::Env env;
    // takeCommonOptions removes what it takes from the list it is given, so it works on a copy and
    // the case keeps the full arguments for the failure message.
    V args = c.args;
    auto r = takeCommonOptions(c.verb, args, env);
    std::string where = c.verb + " " + testing::PrintToString(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << where;
      EXPECT_EQ(r.error().Msg, c.error + " (nexil hub --help)") << where;
      EXPECT_EQ(r.error().Code, 2) << where;
      continue;
    }
    ASSERT_TRUE(r) << where << ": " << r.error().Msg;
    EXPECT_EQ(args, c.left) << where;
    EXPECT_EQ(env.ExpectedRegistry, c.expected) << where;
    EXPECT_EQ(env.PreserveHeld, c.held) << where;
  }
}

}  // namespace
}  // namespace nexil::cmd
