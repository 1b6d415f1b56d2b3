// set-bind, get-alt-tab and set-alt-tab on the sample configuration with
// the fake niri (its action list, its validate), each edit checked as the
// whole file it leaves.
#include "accel/niri/niriconfig/bind_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// The constructor calls sample(), so a test that needs an untouched configuration makes a new Env;
// most loops below do so once per run.
struct Env : Editor {
  Env() { sample(); }
  // Reads the file anew at every call, so a copy taken before a command can be compared with what
  // the command left.
  std::string binds() const { return read_file(at("config.d/70-binds.kdl")); }
};

// The expected text of an edit: only the first occurrence of `from` changes. A missing `from` is
// reported and the text comes back as it was; without that guard std::string::replace would throw
// at npos. `text` is a copy, so the caller's string stays.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The exact output of an edit that was written. The spaces after the colons are typed out because
// nlohmann's dump() puts none there; dump() is used only to quote and escape the path.
std::string success(const fs::path& file) {
  return "{\"success\": true, \"file\": " + nlohmann::json(file.string()).dump() + "}\n";
}

// The list parsed as python3 parses it with the same pattern.
TEST(NiriBindWriter, KnownActionsAsPythonReadsThem) {
  // Each text tries another edge of the line rules. The second gives a1-b and after-blank:
  // `deeper` is indented too far, `Upper` and `-h` do not begin with a small letter, and a blank
  // line does not end the list. In the third, `two-` gives two, because \b needs a word character
  // on one side, and the tab before `four` ends the list. In the fifth, U+0085 breaks the line, so
  // next and nel are both actions. The sixth gives none.
  const std::vector<std::string> helps = {
      "Usage: x\n\nActions:\n  quit   Exit\n  spawn  Run\n\nOptions:\n  -h, --help\n",
      "  before  not listed\nActions:\n  a1-b  x\n      deeper  wrapped\n  Upper  no\n  -h  no\n\n  after-blank y\n",
      "Actions: inline\n  one\n  two-\n  three--x y\n\tfour\nend\n  five\n",
      "no list at all\n  quit\n",
      "Actions:\r\n  crlf-line  x\r\n  next\xc2\x85  nel\n",
      "Actions:\n  caf\xc3\xa9  word ends at a letter\n  x_y  underscore\n  9lives  digit first\n",
      "",
  };
  // The texts hold line breaks of their own, so they travel as hex, one to a line, and each answer
  // comes back as one line of JSON.
  const std::string want = testkit::python(
      "import sys, re, json\n"
      "pat = re.compile(r'^  ([a-z][a-z0-9-]*)\\b')\n"
      "for h in sys.stdin.read().splitlines():\n"
      "    text = bytes.fromhex(h).decode()\n"
      "    out, on = [], False\n"
      "    for line in text.splitlines():\n"
      "        if not on:\n"
      "            on = line.startswith('Actions:')\n"
      "            continue\n"
      "        if line and not line.startswith(' '):\n"
      "            break\n"
      "        m = pat.search(line)\n"
      "        if m:\n"
      "            out.append(m.group(1))\n"
      "    print(json.dumps(out))\n",
      testkit::hex_lines(helps));
  const auto lines = testkit::split_lines(want);
  // Fatal, because the loop below indexes lines by the position in helps.
  ASSERT_EQ(lines.size(), helps.size());
  for (std::size_t i = 0; i < helps.size(); ++i) {
    // Both sides are compared as JSON values, so the spacing of python's output plays no part.
    EXPECT_EQ(nlohmann::json(known_actions(helps[i])), nlohmann::json::parse(lines[i])) << "help " << i;
  }
}

// The last bind of the sample, after which a new bind goes.
constexpr const char* kLast = "    Mod+Shift+P { power-off-monitors; }\n";

// Every row compares the whole file with its earlier text after a single replacement, so a stray
// change anywhere else in the file fails too.
TEST(NiriBindWriter, SetBindWritesOneLine) {
  // A new bind goes after the block's last bind and is followed by an empty line, hence the two
  // line breaks at the end of those expectations; a replaced bind adds none. An action that is not
  // on niri's list is wrapped as a shell command: `notify-send hi` becomes `spawn-sh "notify-send
  // hi"`, and with quotes and backslashes inside, both are escaped. The surplus semicolons of
  // `spawn "kitty";;` shrink to one.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string before;  // replaces kLast in the file first; empty: as it is
    std::string from, to;  // the edit the file must show
    bool checked;          // niri's action list was asked for
  } cases[] = {
      {"new bind after the last line, trimmed", {"Mod+T", "  spawn \"kitty\";; "}, "", kLast,
       std::string(kLast) + "    Mod+T { spawn \"kitty\"; }\n\n", true},
      {"replaced in place, the later --options winning",
       {"Mod+Q", "close-window", "--options", "repeat=false", "stray", "--options", "cooldown-ms=150"}, "",
       "    Mod+Q repeat=false { close-window; }\n", "    Mod+Q cooldown-ms=150 { close-window; }\n", true},
      {"a shell command", {"Mod+T", "notify-send hi"}, "", kLast,
       std::string(kLast) + "    Mod+T { spawn-sh \"notify-send hi\"; }\n\n", true},
      {"a shell command with quotes and backslashes", {"Mod+T", "echo \"a\\b\""}, "", kLast,
       std::string(kLast) + "    Mod+T { spawn-sh \"echo \\\"a\\\\b\\\"\"; }\n\n", true},
      {"niri's switcher actions are known", {"Alt+Tab", "next-window"}, "", kLast,
       std::string(kLast) + "    Alt+Tab { next-window; }\n\n", true},
      {"several actions are not checked", {"Mod+T", "spawn \"a\"; spawn \"b\""}, "", kLast,
       std::string(kLast) + "    Mod+T { spawn \"a\"; spawn \"b\"; }\n\n", false},
      {"a commented bind becomes active with its indentation",
       {"Mod+T", "spawn \"foot\""}, std::string(kLast) + "  //   Mod+T { spawn \"old\"; }\n",
       "  //   Mod+T { spawn \"old\"; }\n", "  Mod+T { spawn \"foot\"; }\n", true},
      {"an active bind wins over a commented one",
       {"Mod+T", "spawn \"foot\""}, std::string(kLast) + "    // Mod+T { spawn \"old\"; }\n\tMod+T { spawn \"x\"; }\n",
       "\tMod+T { spawn \"x\"; }\n", "\tMod+T { spawn \"foot\"; }\n", true},
      {"a bind over several lines becomes one",
       {"Mod+T", "spawn \"foot\""}, std::string(kLast) + "    Mod+T {\n        spawn \"x\";\n    }\n    Mod+U { quit; }\n",
       "    Mod+T {\n        spawn \"x\";\n    }\n", "    Mod+T { spawn \"foot\"; }\n", true},
      {"Mod+Tab is not Mod+T", {"Mod+T", "quit"}, std::string(kLast) + "    Mod+Tab { quit; }\n",
       "    Mod+Tab { quit; }\n", "    Mod+Tab { quit; }\n    Mod+T { quit; }\n\n", true},
  };
  for (const auto& c : cases) {
    Env e;
    auto niri = e.box.fake("niri");
    if (!c.before.empty()) write_file(e.at("config.d/70-binds.kdl"), replaced(e.binds(), kLast, c.before));
    // Taken after the row's own text was put in and before the command runs; `from` is looked up
    // in this text.
    const std::string before = e.binds();
    std::vector<std::string> words = {"set-bind"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    const Printed p = cli(words);
    EXPECT_EQ(p.status, 0) << c.what << ": " << p.out << p.err;
    EXPECT_EQ(p.out, success(e.at("config.d/70-binds.kdl"))) << c.what;
    EXPECT_EQ(e.binds(), replaced(before, c.from, c.to)) << c.what;
    const auto calls = niri.calls();
    // Validation makes one call, the action list another one before it. Fatal, since calls[0] and
    // calls.back() are read next.
    ASSERT_EQ(calls.size(), c.checked ? 2u : 1u) << c.what;
    if (c.checked) {
      EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"niri", "msg", "action", "--help"}));
    }
    // Holds for both counts: whether or not the list was asked for, the last thing niri is asked
    // is to validate the edit.
    EXPECT_EQ(calls.back().argv[1], "validate") << c.what;
  }
}

// Without a usable list the action is written as given: `notify-send hi` stays `notify-send hi;`
// here, where the test above gets spawn-sh. The command succeeds all the same.
TEST(NiriBindWriter, SetBindWithoutAnActionList) {
  struct Case {
    const char* what;
    std::optional<testkit::Answer> first;  // the answer to `msg action --help`; none: niri absent
  } cases[] = {
      {"niri absent", std::nullopt},
      {"no Actions: list", testkit::Answer{.out = "Usage: niri msg action\n", .scripted = true}},
      {"failing help", testkit::Answer{.exit_code = 2, .err = "error: no socket\n", .scripted = true}},
  };
  for (const auto& c : cases) {
    Env e;
    // Only the first call, the one for the help, is scripted. With no answer in the row no fake is
    // set up, which is the absent niri.
    if (c.first) e.box.fake("niri").answer_call(1, *c.first);
    const std::string before = e.binds();
    const Printed p = cli({"set-bind", "Mod+T", "notify-send hi"});
    EXPECT_EQ(p.status, 0) << c.what << p.err;
    EXPECT_EQ(e.binds(), replaced(before, kLast, std::string(kLast) + "    Mod+T { notify-send hi; }\n\n")) << c.what;
  }
}

// A hanging help call ends in the same result as a missing list, only later: the action is written
// unwrapped.
TEST(NiriBindWriter, ANiriThatNeverListsIsGivenThreeSeconds) {
  Env e;
  auto niri = e.box.fake("niri");
  niri.answer_call(1, {.hang = true});
  const std::string before = e.binds();
  // A steady clock, so that a change of the system time during the wait cannot spoil the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  const Printed p = cli({"set-bind", "Mod+T", "notify-send hi"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(e.binds(), replaced(before, kLast, std::string(kLast) + "    Mod+T { notify-send hi; }\n\n"));
  // The lower bound leaves 100 ms for timer slack and shows that the wait really took place; the
  // upper one leaves 1.9 s beyond the three seconds for validation and the rest of the command.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4900));
  // The hung call counts as one; the second shows that the command went on to niri again after
  // giving up on the list.
  EXPECT_EQ(niri.calls().size(), 2u);
}

// The rows of the table are refused on their words alone, so besides the message they check that
// the file is unchanged and niri was not called. The blocks after it fail later, on what niri or
// the files say.
TEST(NiriBindWriter, SetBindRefusesAndFails) {
  struct Case {
    const char* what;
    // The full command line with the command's name, unlike the table above, where it is added in
    // the loop. The second row's separator is U+2028, which a check for \n alone would let
    // through.
    std::vector<std::string> words;
    std::string out;
    int status;
  } cases[] = {
      {"no action", {"set-bind", "Mod+T"}, "{\"error\": \"Usage: set-bind KEY_COMBO ACTION [--options OPTIONS]\"}\n", 1},
      {"a line separator in the action", {"set-bind", "Mod+T", "quit\xe2\x80\xa8spawn-at-startup \"x\""},
       "{\"error\": \"action may not hold a line break\"}\n", 1},
      {"a control character in the options", {"set-bind", "Mod+T", "quit", "--options", "repeat=false\x01"},
       "{\"error\": \"options may not hold a control character (U+0001)\"}\n", 1},
  };
  for (const auto& c : cases) {
    Env e;
    auto niri = e.box.fake("niri");
    const std::string before = e.binds();
    const Printed p = cli(c.words);
    EXPECT_EQ(p.status, c.status) << c.what;
    EXPECT_EQ(p.out, c.out) << c.what;
    EXPECT_EQ(e.binds(), before) << c.what;
    EXPECT_TRUE(niri.calls().empty()) << c.what;
  }

  {  // niri rejects the text: nothing written
    Env e;
    e.box.fake("niri");
    const std::string before = e.binds();
    // The missing closing quote is no matter for the checks on line breaks and control characters,
    // so this text gets as far as niri's validation.
    const Printed p = cli({"set-bind", "Mod+T", "spawn \"unclosed"});
    EXPECT_EQ(p.status, 1);
    // Only the flag is compared, the wording of niri's complaint is left open. Output that is not
    // JSON makes parse() throw and fails the test.
    EXPECT_EQ(nlohmann::ordered_json::parse(p.out)["success"], false) << p.out;
    EXPECT_EQ(e.binds(), before);
  }
  {  // no configuration at all: config.d is made, then the file is missing
    Env e;
    fs::remove_all(e.dir);
    const Printed p = cli({"set-bind", "Mod+T", "quit"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": \"Binds file not found: " + e.at("config.d/70-binds.kdl").string() + "\"}\n");
    // The directory is made although the command fails, and it stays.
    EXPECT_TRUE(fs::is_directory(e.at("config.d")));
  }
  {  // a binds file without a binds block
    Env e;
    // The file exists here, so the error differs from the one for a missing file: binds_file()
    // looks for the path first and for the block second.
    write_file(e.at("config.d/70-binds.kdl"), "// nothing\n");
    const Printed p = cli({"set-bind", "Mod+T", "quit"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": \"No binds { } block found in file\"}\n");
  }
}

// A key combination is one word of letters, digits, _, + and -: anything
// else is refused before the binds file is read or niri asked, by both
// commands that take one.
TEST(NiriBindWriter, KeyCombinationsThatAreNoWordAreRefused) {
  // The complete output including the line break, shared by all rows but the empty one.
  const std::string kNoWord = "{\"error\": \"key combination may only hold letters, digits, _, + and -\"}\n";
  const std::string kEmpty = "{\"error\": \"key combination may not be empty\"}\n";
  const struct {
    const char* what;
    std::string combo;
    // A reference to one of the two strings above, which have to outlive the table.
    const std::string& out;
  } cases[] = {
      {"a node of its own with balanced braces", "Mod+T { spawn \"x\"; } spawn-at-startup \"evil\" // ", kNoWord},
      {"a brace", "Mod+{", kNoWord},
      {"a space", "Mod T", kNoWord},
      {"a semicolon", "Mod+T;", kNoWord},
      {"a double quote", "\"Mod+T\"", kNoWord},
      {"a line break", "Mod+T\nspawn-at-startup \"x\"", kNoWord},
      {"a letter beyond ASCII", "Mod+\xc3\xa9", kNoWord},
      {"empty", "", kEmpty},
  };
  for (const auto& c : cases) {
    // Eight combinations with two commands make sixteen runs, each with its own Env; words[0] in
    // the messages tells which command failed.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"set-bind", c.combo, "quit"},
                                                  std::vector<std::string>{"remove-bind", c.combo}}) {
      Env e;
      auto niri = e.box.fake("niri");
      // config.kdl is kept as well, so that a refused command is shown to leave both files alone.
      const std::string before = e.binds(), config = read_file(e.at("config.kdl"));
      const Printed p = cli(words);
      EXPECT_EQ(p.status, 1) << words[0] << ": " << c.what;
      EXPECT_EQ(p.out, c.out) << words[0] << ": " << c.what;
      EXPECT_EQ(e.binds(), before) << words[0] << ": " << c.what;
      EXPECT_EQ(read_file(e.at("config.kdl")), config) << words[0] << ": " << c.what;
      EXPECT_TRUE(niri.calls().empty()) << words[0] << ": " << c.what;
    }
  }
  {  // the words a bind's head is are taken
    Env e;
    e.box.fake("niri");
    // One word with every permitted kind of character: letters, digits, _, - and +. It guards
    // against a check that has become too strict.
    const Printed p = cli({"set-bind", "XF86Audio_Mute-2+Mod", "quit"});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
  }
}

// Compared byte for byte with what set-alt-tab writes, so a change of the block's wording has to
// be made here too. It ends without a line break; the expectations add their own around it.
constexpr const char* kManagedBlock =
    "// >>> nexil-alt-tab >>>\n"
    "// Alt+Tab opens nexil's window switcher (Settings). Delete this block for Niri's.\n"
    "binds {\n"
    "    Alt+Tab { spawn \"nexil\" \"altSwitcher\" \"next\"; }\n"
    "    Alt+Shift+Tab { spawn \"nexil\" \"altSwitcher\" \"previous\"; }\n"
    "}\n"
    "// <<< nexil-alt-tab <<<";

// The exact output of get-alt-tab, keys in this order. The two user keys depend on `file` alone:
// with an empty file name a given `bind` is left out as well.
std::string alt_tab_doc(const std::string& source, bool managed, const std::string& file = "",
                        const std::string& bind = "") {
  std::string out = "{\"source\": \"" + source + "\", \"managed\": " + (managed ? "true" : "false");
  // dump() also escapes the quotes inside a bind, as in `Alt+Tab { spawn "nexil" … }`.
  if (!file.empty()) out += ", \"userFile\": " + nlohmann::json(file).dump() + ", \"userBind\": " + nlohmann::json(bind).dump();
  return out + "}\n";
}

// The steps build on each other in one Env: nothing set, block added, added again, removed, then
// the same on a file with nothing else in it.
TEST(NiriAltTab, SetThenGet) {
  Env e;
  e.box.fake("niri");
  const fs::path extra = e.at("config.d/90-user-extra.kdl");
  const std::string original = read_file(extra);
  EXPECT_EQ(cli({"get-alt-tab"}).out, alt_tab_doc("niri", false));

  Printed p = cli({"set-alt-tab", "nexil"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, success(extra));
  // The file's last line break is cut off and two are put in its place, so exactly one empty line
  // separates the user's text from the block.
  EXPECT_EQ(read_file(extra), original.substr(0, original.size() - 1) + "\n\n" + kManagedBlock + "\n");
  // The managed block's own Alt+Tab is not the user's.
  EXPECT_EQ(cli({"get-alt-tab"}).out, alt_tab_doc("nexil", true));

  // A second run still counts as a success but reports `changed` as false, which the first run's
  // output does not mention.
  p = cli({"set-alt-tab", "nexil"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, "{\"success\": true, \"file\": " + nlohmann::json(extra.string()).dump() + ", \"changed\": false}\n");

  p = cli({"set-alt-tab", "niri"});
  EXPECT_EQ(p.out, success(extra));
  // Removal gives back the original bytes, so the empty line that was put before the block goes
  // with it.
  EXPECT_EQ(read_file(extra), original);
  EXPECT_EQ(cli({"get-alt-tab"}).out, alt_tab_doc("niri", false));

  // A file that held only the block is left empty.
  write_file(extra, std::string("\n") + kManagedBlock + "\n\n");
  p = cli({"set-alt-tab", "niri"});
  EXPECT_EQ(p.status, 0);
  // The line breaks on both sides of the block are gone too, not just the block.
  EXPECT_EQ(read_file(extra), "");
  p = cli({"set-alt-tab", "nexil"});
  // With no text before it the block starts at the first byte, without the separating empty line.
  EXPECT_EQ(read_file(extra), std::string(kManagedBlock) + "\n");
}

// `source` tells what Alt+Tab does, `managed` whether the block is there, and the two can differ:
// a bind of the user's that calls altSwitcher gives nexil with managed false. With the block
// present the source is nexil, and the user's bind is still reported beside it.
TEST(NiriAltTab, TheUsersOwnBind) {
  const std::string cfg_bind = "binds {\n    Alt+Tab { focus-window-previous; }\n}\n";
  struct Case {
    const char* what;
    std::string file;   // relative to the niri directory
    std::string text;   // appended to it
    bool managed;
    std::string source, bind;  // bind empty: none found
  } cases[] = {
      {"a bind of the user's in config.kdl", "config.kdl", cfg_bind, false, "custom",
       "Alt+Tab { focus-window-previous; }"},
      {"one that calls the switcher", "config.d/95-switch.kdl",
       "binds {\n  Alt+Tab { spawn \"nexil\" \"altSwitcher\" \"next\"; }\n}\n", false, "nexil",
       "Alt+Tab { spawn \"nexil\" \"altSwitcher\" \"next\"; }"},
      {"only a file's first binds block counts", "config.d/70-binds.kdl", "binds {\n    Alt+Tab { quit; }\n}\n",
       false, "niri", ""},
      {"the managed block beside it", "config.kdl", cfg_bind, true, "nexil", "Alt+Tab { focus-window-previous; }"},
      {"a commented bind is none", "config.kdl", "binds {\n    // Alt+Tab { quit; }\n}\n", false, "niri", ""},
      {"nested binds are none", "config.d/55-mine.kdl", "recent-windows {\n    binds {\n        Alt+Tab { quit; }\n    }\n}\n",
       false, "niri", ""},
  };
  for (const auto& c : cases) {
    Env e;
    e.box.fake("niri");
    // The block is put in through the command itself, and fatally checked, as the row means
    // nothing without it.
    if (c.managed) {
      ASSERT_EQ(cli({"set-alt-tab", "nexil"}).status, 0);
    }
    const fs::path file = e.at(c.file);
    // Appending keeps the sample's own text, which gives 70-binds.kdl its second binds block; a
    // file that does not exist yet starts out empty.
    write_file(file, (fs::exists(file) ? read_file(file) : "") + c.text);
    const Printed p = cli({"get-alt-tab"});
    EXPECT_EQ(p.status, 0) << c.what;
    // The file name is passed only if a bind is expected, because alt_tab_doc() would otherwise
    // print the two user keys.
    EXPECT_EQ(p.out, alt_tab_doc(c.source, c.managed, c.bind.empty() ? "" : file.string(), c.bind)) << c.what;
  }
}

TEST(NiriAltTab, UnreadableFilesAndUsage) {
  {  // a directory named .kdl is passed over; then the bind is found
    Env e;
    // The name sorts before 99-mine.kdl, so in name order the directory is met before the file
    // with the bind.
    fs::create_directories(e.at("config.d/00-dir.kdl"));
    write_file(e.at("config.d/99-mine.kdl"), "binds {\n    Alt+Tab { quit; }\n}\n");
    EXPECT_EQ(cli({"get-alt-tab"}).out, alt_tab_doc("custom", false, e.at("config.d/99-mine.kdl").string(),
                                                    "Alt+Tab { quit; }"));
  }
  {  // text that is not UTF-8 is a traceback
    Env e;
    // 0xff cannot occur in UTF-8, so decoding fails at the very first byte, the position 0 of the
    // message.
    write_file(e.at("config.d/55-bad.kdl"), "\xff");
    const Printed p = cli({"get-alt-tab"});
    EXPECT_EQ(p.status, 1);
    // The message goes to the error output only; a caller that reads JSON from the standard output
    // gets nothing.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\nUnicodeDecodeError: 'utf-8' codec can't "
                     "decode byte 0xff in position 0: invalid start byte\n");
  }
  // Too few words, an unknown name and too many words all end in the same usage line.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"set-alt-tab"}, {"set-alt-tab", "both"}, {"set-alt-tab", "nexil", "niri"}}) {
    Env e;
    const std::string before = read_file(e.at("config.d/90-user-extra.kdl"));
    const Printed p = cli(words);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": \"Usage: set-alt-tab nexil|niri\"}\n");
    EXPECT_EQ(read_file(e.at("config.d/90-user-extra.kdl")), before);
  }
  {  // no configuration yet: the user-extra file is made with its directory
    Env e;
    // The same state makes set-bind fail, since that command needs an existing binds file; this
    // one can start from nothing.
    fs::remove_all(e.dir);
    const Printed p = cli({"set-alt-tab", "nexil"});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(read_file(e.at("config.d/90-user-extra.kdl")), std::string(kManagedBlock) + "\n");
  }
}

}  // namespace
}  // namespace accel::niriconfig
