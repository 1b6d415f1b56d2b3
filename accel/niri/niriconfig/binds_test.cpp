// get-binds on the binds fixture against its frozen document (nexil's
// compositor synchronisation reads it), the line rules on small files, the
// errors, the lookups the writing commands share, and the places where the
// listing's description must differ from the cheatsheet's comment.
#include "accel/niri/niriconfig/binds.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accel/niri/keybinds/comments.h"
#include "accel/runtime/py/json.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// The expected values go through the JSON writer as well, so a path that needs escaping in the
// temporary directory compares equal to the printed one.
std::string json_text(std::string_view text) {
  std::string out;
  py::json_str(text, out);
  return out;
}

TEST(NiriBinds, GoldenDocumentOfTheBindsFixture) {
  Editor e;
  // The whole fixture tree is copied first, since its config.kdl decides which file holds the
  // binds; the binds fixture then replaces whatever section file came with it.
  fs::copy(testkit::fixture("niri"), e.dir, fs::copy_options::recursive);
  fs::copy_file(testkit::fixture("niri/binds.kdl"), e.dir / "config.d/70-binds.kdl",
                fs::copy_options::overwrite_existing);
  // The extra words must change nothing: get-binds still exits with 0 and prints the same
  // document.
  const Printed p = cli({"get-binds", "extra", "words"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  std::string golden = testkit::read_file(testkit::fixture("niri/binds.get-binds.json"));
  const std::string placeholder = "\"@BINDS_FILE@\"";
  // The path differs on each run, so the golden file holds a placeholder. It is searched for with
  // its quotes, because json_text() brings quotes of its own.
  golden.replace(golden.find(placeholder), placeholder.size(), json_text(e.at("config.d/70-binds.kdl").string()));
  EXPECT_EQ(p.out, golden);
  // The text is json.dumps' own: reading it and writing it again in Python
  // gives the same bytes.
  EXPECT_EQ(testkit::python("import json, sys\nprint(json.dumps(json.loads(sys.stdin.read())))", p.out), p.out);
}

// One bind as a line of its fields, for compact tables.
std::string fields(const nlohmann::ordered_json& b) {
  // An empty field leaves two spaces between its bars, as in "Mod+A |  | quit". The suffix for
  // commented appears only when it is true, so most rows of the table can leave it out.
  return b["key_combo"].get<std::string>() + " | " + b["options"].get<std::string>() + " | " +
         b["action"].get<std::string>() + " | " + b["action_raw"].get<std::string>() + " | " +
         b["description"].get<std::string>() + " | " + b["category"].get<std::string>() + " | " +
         std::to_string(b["line_number"].get<int>()) + (b["commented"].get<bool>() ? " | commented" : "");
}

TEST(NiriBinds, LinesOfTheBindsBlock) {
  struct Case {
    std::string name, text;
    std::vector<std::string> binds;
  };
  // The table pins how a line is cut up. Taking out a title also takes the white space before it:
  // "cooldown-ms=150   hotkey-overlay-title="X" repeat=false" leaves "cooldown-ms=150
  // repeat=false", while the unquoted title null stays an option. The key pattern stops at the
  // first character outside its set, so Mod-C becomes key Mod with option -C. Over several lines,
  // comments and blank lines drop out and the rest is joined by one space. The action loses the
  // semicolons that end an inner line, action_raw keeps them.
  const std::vector<Case> cases = {
      {"title removed from options",
       "binds {\n    Mod+Return hotkey-overlay-title=\"Open a Terminal\" { spawn \"kitty\"; }\n}\n",
       {"Mod+Return |  | spawn \"kitty\" | spawn \"kitty\"; | Terminal | Applications | 2"}},
      {"options around a title",
       "binds {\n  Mod+A  cooldown-ms=150   hotkey-overlay-title=\"X\" repeat=false { quit;; }\n"
       "  Mod+B hotkey-overlay-title=null { spawn \"pavucontrol\"; }\n}",
       {"Mod+A | cooldown-ms=150 repeat=false | quit | quit;; | Quit Niri | System | 2",
        "Mod+B | hotkey-overlay-title=null | spawn \"pavucontrol\" | spawn \"pavucontrol\"; | pavucontrol | Other | 3"}},
      {"repeat option",
       "binds {\n    Mod+Q repeat=false { close-window; }\n}",
       {"Mod+Q | repeat=false | close-window | close-window; | Close window | Window Management | 2"}},
      {"commented bind and a note",
       "binds {\n    // Mod+T { spawn \"foot\"; }\n    // just a note\n    //\n    /\n}",
       {"Mod+T |  | spawn \"foot\" | spawn \"foot\"; | Terminal | Applications | 2 | commented"}},
      {"several lines with a comment inside",
       "binds {\n    Mod+X {\n        spawn \"a\";\n        // b\n\n        spawn \"b\";\n    }\n    Mod+Y { quit; }\n}",
       {"Mod+X |  | spawn \"a\" spawn \"b\" | spawn \"a\"; spawn \"b\"; | a | Other | 2",
        "Mod+Y |  | quit | quit; | Quit Niri | System | 8"}},
      {"without a line that is only the brace the action takes the rest",
       "binds {\n    Mod+X {\n        quit;\n    } // end\n    Mod+Y { quit; }\n}",
       {"Mod+X |  | quit } // end Mod+Y { quit; } | quit; } // end Mod+Y { quit; } | quit } // end Mod+Y { quit; } | "
        "Other | 2"}},
      {"text on the opening and closing lines",
       "// binds\n\nbinds { Mod+A { quit; }\n    Mod+B { screenshot; } }\n",
       {"Mod+A |  | quit | quit; | Quit Niri | System | 3",
        "Mod+B |  | screenshot | screenshot; | Screenshot | Screenshots | 4"}},
      // Braces count inside strings too, so the block also ends there.
      {"a quoted brace ends the action",
       "binds {\n    Mod+A { spawn-sh \"echo }\"; }\n    Mod+B { quit; }\n}",
       {"Mod+A |  | spawn-sh \"echo | spawn-sh \"echo | spawn-sh \"echo | Other | 2"}},
      {"empty action", "binds {\n    Mod+B { }\n}", {"Mod+B |  |  |  |  | Other | 2"}},
      {"what is not a bind",
       "binds {\n    -Mod+A { quit; }\n    Mod+A quit;\n    \"Mod+B\" { quit; }\n    Mod-C { quit; }\n}",
       {"Mod | -C | quit | quit; | Quit Niri | System | 5"}},
      {"Python's separators are stripped",
       "binds {\n\x1c    Mod+A { \x1cquit; }\x1f\n}",
       {"Mod+A |  | quit | quit; | Quit Niri | System | 2"}},
      {"empty block", "binds {\n}\n", {}},
  };
  for (const auto& c : cases) {
    // A new directory for each case. It has no section file, so config.kdl itself is read as the
    // binds file.
    Editor e;
    write_file(e.dir / "config.kdl", c.text);
    const Printed p = cli({"get-binds"});
    // This must stop the test, because the parse below throws on output that is not JSON.
    ASSERT_EQ(p.status, 0) << c.name << "\n" << p.out << p.err;
    const auto doc = nlohmann::ordered_json::parse(p.out);
    std::vector<std::string> got;
    for (const auto& b : doc["binds"]) got.push_back(fields(b));
    EXPECT_EQ(got, c.binds) << c.name;
    EXPECT_EQ(doc["config_file"], e.at("config.kdl").string()) << c.name;
  }
}

TEST(NiriBinds, CategoriesInTheirFixedOrder) {
  Editor e;
  // The file order A to E differs from the category order on purpose. B and E are both System but
  // lie apart in the file, which shows that the grouping gathers them and keeps file order within
  // a category.
  write_file(e.dir / "config.kdl",
             "binds {\n  A { spawn \"grim\"; }\n  B { quit; }\n  C { spawn \"kitty\"; }\n  D { focus-column-left; }\n"
             "  E { power-off-monitors; }\n}\n");
  const Printed p = cli({"get-binds"});
  const auto doc = nlohmann::ordered_json::parse(p.out);
  std::vector<std::string> names;
  for (const auto& c : doc["categories"]) {
    std::string keys;
    for (const auto& b : c["binds"]) keys += b["key_combo"].get<std::string>();
    names.push_back(c["name"].get<std::string>() + ":" + keys);
  }
  // Categories without a bind are left out: there is no entry for Screenshots or Window Management
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{"System:BE", "Applications:C", "Focus:D", "Other:A"}));
  // Looking up fields by name cannot see their order, so the order of the keys in the document is
  // checked on the raw text.
  EXPECT_EQ(p.out.substr(0, 10), "{\"binds\": ");
  EXPECT_NE(p.out.find("], \"categories\": [{\"name\": \"System\", \"binds\": [{\"key_combo\": \"B\""), std::string::npos);
}

TEST(NiriBinds, FileErrors) {
  {
    // With neither file present the message names the section file, the place where the binds are
    // expected. The error is a JSON document on standard output, and the status is 1.
    Editor e;
    const Printed p = cli({"get-binds"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": " + json_text("Binds file not found: " + e.at("config.d/70-binds.kdl").string()) + "}\n");
  }
  {
    // config.kdl does not include the section file, so it is the binds file.
    Editor e;
    // The binds block inside x does not count, since only a top-level one does.
    write_file(e.dir / "config.kdl", "layout {\n}\nx { binds {\n} }\n");
    // This file has a good block, so the error below also proves that config.kdl was the file
    // read.
    write_file(e.dir / "config.d/70-binds.kdl", "binds {\n}\n");
    const Printed p = cli({"get-binds"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "{\"error\": \"No binds { } block found in file\"}\n");
  }
  {
    Editor e;
    // A directory under the file's name exists but cannot be read. That is a traceback on standard
    // error with nothing on standard output, unlike the two error documents above.
    fs::create_directories(e.dir / "config.d/70-binds.kdl");
    const Printed p = cli({"get-binds"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\nIsADirectoryError: [Errno 21] Is a directory: '" +
                         e.at("config.d/70-binds.kdl").string() + "'\n");
  }
  {
    Editor e;
    // The position in the message is a byte offset from 0 in the file: 8 bytes for the first line,
    // 4 spaces, 8 for "Mod+A { ", 6 for "spawn " and the quote at 26 put the bad byte at 27.
    write_file(e.dir / "config.kdl", "binds {\n    Mod+A { spawn \"\xff\"; }\n}\n");
    const Printed p = cli({"get-binds"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\n"
                     "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 27: invalid start byte\n");
  }
}

TEST(NiriBinds, BindsFileGivesTheBlock) {
  Editor e;
  // The include line is what makes the section file the binds file; without it config.kdl would be
  // taken.
  const std::string text = "include \"config.d/70-binds.kdl\"\n";
  write_file(e.dir / "config.kdl", text);
  const std::string binds = "// keys\nbinds {\n    Mod+A { quit; }\n}\n";
  write_file(e.dir / "config.d/70-binds.kdl", binds);
  // binds_file() prints the error document itself, so a successful call must be seen to print
  // nothing, or it would spoil the output of the command that uses it.
  testing::internal::CaptureStdout();
  auto f = binds_file();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->path, e.at("config.d/70-binds.kdl"));
  EXPECT_EQ(f->text, binds);
  // The head starts at the newline before the word binds, not at the word, and runs through the
  // opening brace.
  EXPECT_EQ(binds.substr(f->block.head_start, f->block.body_start - f->block.head_start), "\nbinds {");
  EXPECT_EQ(binds.substr(f->block.body_start, f->block.body_end - f->block.body_start), "\n    Mod+A { quit; }\n");
  // The end lies one past the closing brace, so only the file's last newline is left.
  EXPECT_EQ(binds.substr(f->block.end), "\n");
}

TEST(NiriBinds, FindInBlock) {
  const std::vector<std::string_view> lines = {
      "",
      "    Mod+T { spawn \"foot\"; }",
      "    Mod+Tab { focus-column-left; }",
      "    // Mod+T { spawn \"a\"; }",
      "    Mod+X {",
      "        spawn \"a\";",
      "    }",
      "\tMod+T{ quit; }",
      "    //Mod+P{",
      "    //   quit;",
      "    Mod+Z {",
      "        a {",
      "        }",
  };
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::string key;
    bool commented;
    Range want;
  };
  const std::vector<Case> cases = {
      {"Mod+T", false, std::pair<std::size_t, std::size_t>{1, 2}},
      {"Mod+T", true, std::pair<std::size_t, std::size_t>{3, 4}},
      {"Mod+Tab", false, std::pair<std::size_t, std::size_t>{2, 3}},
      {"Mod+X", false, std::pair<std::size_t, std::size_t>{4, 7}},
      {"Mod+X", true, std::nullopt},
      // The whole rest of the lines when the closing brace never comes.
      {"Mod+Z", false, std::pair<std::size_t, std::size_t>{10, 13}},
      {"Mod+P", true, std::pair<std::size_t, std::size_t>{8, 13}},
      {"Mod+.", false, std::nullopt},
      {"Mod", false, std::nullopt},
      {"Mod+Y", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_in_block(lines, c.key, c.commented), c.want) << c.key << " " << c.commented;
  const std::vector<std::string_view> brace_first = {"Mod+T{ quit; }"};
  EXPECT_EQ(find_in_block(brace_first, "Mod+T", false), (Range{std::pair<std::size_t, std::size_t>{0, 1}}));
  // There is always one line more than there are newlines: three give four lines, and an empty
  // body gives one empty line, not none.
  EXPECT_EQ(body_lines("\n  a\n\nb"), (std::vector<std::string_view>{"", "  a", "", "b"}));
  EXPECT_EQ(body_lines(""), (std::vector<std::string_view>{""}));
}

TEST(NiriBinds, Lead) {
  struct Case {
    std::string_view line, lead;
  };
  // Only spaces and tabs count. A vertical tab or a no-break space ends the lead, even where other
  // white space follows it.
  const Case cases[] = {{"  \tMod+A { }", "  \t"}, {"Mod+A", ""}, {"\x0b  Mod", ""}, {" \x0b Mod", " "},
                        {"   ", "   "},           {"", ""},         {"\xc2\xa0Mod", ""}};
  // The bytes are shown in hex on failure, because most of these differences are invisible in
  // print.
  for (const auto& c : cases) EXPECT_EQ(lead(c.line), c.lead) << testkit::hex(c.line);
}

TEST(NiriBinds, DescriptionDiffersFromTheCheatsheetComment) {
  struct Case {
    std::string action, listing, cheatsheet;
  };
  // Where no rule fits, the listing shows the action itself, cut to 30 characters with three dots
  // after it: the previous-window action has 31, so it loses its closing quote. The cheatsheet
  // names the same actions by rules the listing lacks.
  const std::vector<Case> cases = {
      // No recent-windows rule in the listing.
      {"next-window", "next-window", "Next window"},
      {"previous-window filter=\"app-id\"", "previous-window filter=\"app-id...", "Previous window of this app"},
      // ASCII digits only in the listing.
      {"focus-workspace \xd9\xa3", "focus-workspace \xd9\xa3", "Focus workspace \xd9\xa3"},
      {"set-column-width \"+\xd9\xa5%\"", "set-column-width \"+\xd9\xa5%\"", "Grow column \xd9\xa5%"},
      // Any wpctl without set-volume mutes in the listing.
      {"spawn \"wpctl\" \"status\"", "Mute audio", "wpctl"},
      {"spawn \"wpctl\" \"set-mute\" \"@DEFAULT_AUDIO_SINK@\" \"1\"", "Mute audio", "Mute audio"},
      // Python's white space against White_Space.
      {"\x1cquit\x1f", "Quit Niri", "\x1cquit\x1f"},
      // Alike: the table, the shell's calls with the joined fallback, resizes.
      {"focus-workspace 2", "Focus workspace 2", "Focus workspace 2"},
      {"spawn \"nexil\" \"foo\" \"bar\"", "foo bar", "foo bar"},
      {"spawn \"qs\" \"ipc\" \"call\" \"x\" \"y\"", "x y", "x y"},
      {"set-window-height \"-50\"", "Shrink window 50 px", "Shrink window 50 px"},
      {"toggle-overview", "Niri overview", "Niri overview"},
  };
  // Both functions get the same action, so a change that makes the two agree fails here as surely
  // as one that breaks either.
  for (const auto& c : cases) {
    EXPECT_EQ(bind_description(c.action), c.listing) << c.action;
    EXPECT_EQ(keybinds::generate_comment(c.action), c.cheatsheet) << c.action;
  }
  // A known target and function give the table's text. The lookup minds case, so OCR falls back to
  // the two words joined.
  EXPECT_EQ(ipc_name("region", "ocr"), "Read text in a region");
  EXPECT_EQ(ipc_name("region", "OCR"), "region OCR");
}

}  // namespace
}  // namespace accel::niriconfig
