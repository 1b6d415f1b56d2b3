// `validate` against the fake niri, and `detect-customizations` on the
// sample configuration against the shipped defaults of the fixture shell
// root, its previews held against python3's difflib.
#include "accel/niri/niriconfig/customizations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;
using Lines = std::vector<std::string>;

// The sample configuration in a sandbox HOME, the fixture shell root as
// the installed shell, and on PATH only the fakes a test makes.
struct Env : Editor {
  Env() {
    env.set("NEXIL_SHELL", testkit::fixture("niri-shell").c_str());
    sample();
  }
  // Replaces the first `from` of a file with `to`.
  void edit(const std::string& rel, const std::string& from, const std::string& to) const {
    std::string text = read_file(at(rel));
    const std::size_t at_ = text.find(from);
    // A fatal assertion returns from this function alone, with the file unchanged. A caller that
    // must stop as well has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(at_, std::string::npos) << rel << " lacks " << from;
    text.replace(at_, from.size(), to);
    write_file(at(rel), text);
  }
};

// For runs that must succeed: checks status 0 and a silent stderr, then parses the report. Tests
// that expect a failure or compare the exact text call cli themselves.
nlohmann::ordered_json detect() {
  const Printed p = cli({"detect-customizations"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  return nlohmann::ordered_json::parse(p.out);
}

// Spells out keys, order and spacing by hand so that the printed text is compared exactly; the
// JSON library is used just to quote and escape the two strings.
std::string validate_doc(bool valid, const std::string& path, const std::string& output) {
  return std::string("{\"valid\": ") + (valid ? "true" : "false") + ", \"config_path\": " + nlohmann::json(path).dump() +
         ", \"output\": " + nlohmann::json(output).dump() + "}\n";
}

// The verdict is in the document and not in the exit status: a rejection, a missing niri and a
// missing config.kdl all exit 0. In the case with two streams, "  out\n" and "err \n" come back as
// "out\nerr", standard output first and the outer white space gone.
TEST(NiriValidateCommand, EveryOutcomeExitsZero) {
  struct Case {
    const char* what;
    bool config, niri;
    std::optional<testkit::Answer> answer;
    const char* extra;  // appended to config.kdl
    bool valid;
    std::string output;  // empty: niri's own rejection, looked at below
  } cases[] = {
      {"accepted", true, true, std::nullopt, "", true, "config is valid"},
      {"both streams, stripped", true, true, testkit::Answer{.exit_code = 0, .out = "  out\n", .err = "err \n",
                                                              .scripted = true},
       "", true, "out\nerr"},
      {"rejected", true, true, std::nullopt, "binds {\n", false, ""},
      {"non-zero without output", true, true, testkit::Answer{.exit_code = 3, .scripted = true}, "", false, ""},
      {"niri absent", true, false, std::nullopt, "", false, "[Errno 2] No such file or directory: 'niri'"},
      {"no config.kdl", false, true, std::nullopt, "", false, "config.kdl not found"},
  };
  for (const auto& c : cases) {
    Env e;
    const std::string path = e.at("config.kdl").string();
    if (!c.config) fs::remove(path);
    // Appending "binds {" leaves a block open, which gives the fake niri a real reason to reject
    // the file.
    if (*c.extra) write_file(path, read_file(path) + c.extra);
    // PATH holds just the fakes a test makes, so leaving this one out is what makes niri absent.
    // Without a set answer the fake judges the configuration itself.
    if (c.niri) {
      auto niri = e.box.fake("niri");
      if (c.answer) niri.answer(*c.answer);
    }
    // The surplus words must change nothing in the result.
    const Printed p = cli({"validate", "ignored", "words"});
    EXPECT_EQ(p.status, 0) << c.what;
    // An exact comparison is possible when the case states its output, is valid or has no niri.
    // That leaves the two rejections whose output is empty in the table, and they are checked
    // field by field.
    if (!c.output.empty() || c.valid || !c.niri) {
      EXPECT_EQ(p.out, validate_doc(c.valid, path, c.output)) << c.what;
    } else {
      const auto doc = nlohmann::ordered_json::parse(p.out);
      EXPECT_EQ(doc["valid"], false) << c.what;
      EXPECT_EQ(doc["config_path"], path) << c.what;
      // Empty `extra` singles out the scripted non-zero exit, where a silent niri must give an
      // empty output. The other case must name the unclosed block.
      if (std::string(c.extra).empty()) EXPECT_EQ(doc["output"], "") << c.what;
      else EXPECT_NE(doc["output"].get<std::string>().find("never closed"), std::string::npos) << p.out;
    }
    // Where niri could run, it must have been started exactly once, on the full path of config.kdl
    // and without the surplus words.
    if (c.niri && c.config) {
      const auto calls = e.box.fake("niri").calls();
      ASSERT_EQ(calls.size(), 1u) << c.what;
      EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"niri", "validate", "-c", path})) << c.what;
    }
  }
}

// A niri that hangs is reported like any other rejection, with valid false and exit 0, and the
// output carries the wording of Python's timeout exception, command list included.
TEST(NiriValidateCommand, NiriThatNeverAnswersIsCutAtFiveSeconds) {
  Env e;
  e.box.fake("niri").answer({.hang = true});
  const std::string path = e.at("config.kdl").string();
  const Printed p = cli({"validate"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, validate_doc(false, path,
                                "Command '['niri', 'validate', '-c', '" + path + "']' timed out after 5 seconds"));
}

TEST(NiriCustomizations, MeaningfulLines) {
  // The inputs follow Python's idea of lines and white space, which is wider than ASCII. A lone
  // carriage return, form feed, 0x1E, U+2028 and U+0085 all end a line; a line holding just a
  // no-break space is blank, and a trailing ideographic space is trimmed. The literals are split
  // after a hex escape because a following b or c would otherwise be read as another hex digit.
  const struct {
    std::string text;
    Lines want;
  } cases[] = {
      {"", {}},
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"  // note\n//x\n\n   \t\n\xc2\xa0\nkeep // after code\n", {"keep // after code"}},
      {"    gaps 8   \t\n", {"    gaps 8"}},
      {"/* block */\n", {"/* block */"}},
      {"a\x0c" "b\x1e" "c\xe2\x80\xa8" "d\xc2\x85" "e", {"a", "b", "c", "d", "e"}},
      {"x\xe3\x80\x80\n", {"x"}},
  };
  // The input is shown in hex on failure, since most of what sets these cases apart is invisible
  // in print.
  for (const auto& c : cases) EXPECT_EQ(meaningful_lines(c.text), c.want) << testkit::hex(c.text);
}

// The preview of every generated pair as python3 builds it from difflib's
// opcodes, lines reading as a diff header left out, the user's first
// lines when nothing is left.
TEST(NiriCustomizations, PreviewEqualsPythonsDifflib) {
  // A fixed seed and plain remainders, in place of a library distribution, give the same pairs on
  // every run and with every standard library, so a failing pair number can be found again.
  std::mt19937 rng(38);
  // Chosen around the header rule: a removed "--x" becomes "---x" and an added "++z" becomes
  // "+++z", and both are dropped, while "-y" and "+w" give at most two signs and stay. So few
  // distinct lines also means many repeats, which makes the choice of matching blocks harder.
  const Lines alphabet = {"a", "b", "    c", "}", "--x", "-y", "++z", "+w", "layout {"};
  auto random_lines = [&](std::size_t n) {
    Lines out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[rng() % alphabet.size()]);
    return out;
  };
  std::vector<std::pair<Lines, Lines>> pairs;
  for (int i = 0; i < 250; ++i) {
    Lines a = random_lines(rng() % 25);
    Lines b = a;
    // Up to four random edits keep the two sides close enough to have long common runs.
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
      // The position may equal the size, which is valid for inserting at the end but not for
      // replacing, hence the bound check before the replacement.
      const std::size_t at = rng() % (b.size() + 1);
      if (at < b.size() && rng() % 2) b[at] = alphabet[rng() % alphabet.size()];
      else b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]);
    }
    pairs.emplace_back(std::move(a), std::move(b));
  }
  // The lengths fall on both sides of 200, where difflib starts to set aside lines that are too
  // frequent as match anchors. At 220 lines a line counts as too frequent above 3 occurrences, and
  // "}" occurs 74 times in the unedited side; at 150 lines the rule is not applied.
  for (std::size_t n : {150u, 220u, 600u, 2000u}) {
    Lines a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(i % 3 ? "    key-" + std::to_string(i % 97) : "}");
    Lines b = a;
    // Overwrites up to a tenth of the lines; the same position may be drawn twice, so the number
    // of changes can be lower.
    for (std::size_t i = 0; i < n / 10; ++i) b[rng() % n] = alphabet[rng() % alphabet.size()];
    pairs.emplace_back(a, b);
  }
  // "--gone" and "++new" turn into "---gone" and "+++new", both are left out, and the expected
  // preview is the user's own two lines.
  pairs.push_back({{"--gone", "same"}, {"++new", "same"}});  // only headers: the fallback
  // Equal sides have no changed region either, so this pair takes the same fallback.
  pairs.push_back({{"a", "b"}, {"a", "b"}});

  // All pairs go to one Python process as a single JSON array, and one line comes back per pair in
  // the same order.
  nlohmann::json corpus = nlohmann::json::array();
  for (const auto& [a, b] : pairs) {
    nlohmann::json pair = nlohmann::json::array();
    pair.push_back(a);
    pair.push_back(b);
    corpus.push_back(std::move(pair));
  }
  const std::string want = testkit::python(
      "import sys, json, difflib\n"
      "for a, b in json.load(sys.stdin):\n"
      "    out = []\n"
      "    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b).get_opcodes():\n"
      "        if tag == 'equal':\n"
      "            continue\n"
      "        for line in ['-' + x for x in a[i1:i2]] + ['+' + x for x in b[j1:j2]]:\n"
      "            if not line.startswith(('---', '+++')):\n"
      "                out.append(line)\n"
      "    print(json.dumps(out[:8] or b[:8]))\n",
      corpus.dump());
  const auto want_lines = testkit::split_lines(want);
  // Has to be fatal: the loop below indexes both lists with the same number.
  ASSERT_EQ(want_lines.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Lines got = diff_preview(pairs[i].first, pairs[i].second);
    EXPECT_EQ(nlohmann::json(got), nlohmann::json::parse(want_lines[i])) << "pair " << i;
  }
}

// Compares the full text, so key order and spacing are held too. The extension adds to total but
// not to actionable, and customized stays false although one file is listed.
TEST(NiriCustomizations, TheSampleAsShippedHasOnlyItsOwnExtension) {
  Env e;
  const Printed p = cli({"detect-customizations"});
  EXPECT_EQ(p.status, 0);
  const std::string dir = e.dir.string();
  EXPECT_EQ(p.out,
            "{\"customized\": false, \"config_dir\": \"" + dir +
                "\", \"summary\": {\"managed_override\": 0, \"extra_file\": 0, \"expected_generated\": 0, "
                "\"user_extra\": 1, \"actionable\": 0, \"total\": 1}, \"files\": [{\"path\": "
                "\"config.d/90-user-extra.kdl\", \"kind\": \"user-extra\", \"reason\": \"User-owned extension "
                "file for personal Niri rules.\", \"preview\": [\"gestures {\", \"    hot-corners {\", \"        "
                "off\", \"    }\", \"}\"], \"line_count\": 5}]}\n");
}

// One change at a time to the sample; what the report then says of the
// managed file, besides the sample's own extension entry.
TEST(NiriCustomizations, ManagedFileChanges) {
  // The first two cases change the bytes of the file but none of its meaningful lines, so no
  // report may follow. Indentation does count as a change. In the last case the added line would
  // read "+++gaps 16" and is left out, so just the removed line remains in the preview.
  const std::string layout = "config.d/20-layout-and-overview.kdl";
  const struct Case {
    const char* what;
    std::function<void(Env&)> change;
    std::optional<Lines> preview;  // none: the file is not reported
  } cases[] = {
      {"comments, blank lines and trailing blanks",
       [&](Env& e) {
         const std::string text = read_file(e.at(layout));
         std::string out = "// mine\n\n";
         // Each line gains trailing blanks and is followed by an indented comment line, so nothing
         // but ignorable text is added.
         for (const auto& line : testkit::split_lines(text)) out += line + "  \t\n    // more\n";
         write_file(e.at(layout), out);
       },
       std::nullopt},
      {"CRLF line ends",
       [&](Env& e) {
         std::string out;
         for (const auto& line : testkit::split_lines(read_file(e.at(layout)))) out += line + "\r\n";
         write_file(e.at(layout), out);
       },
       std::nullopt},
      {"one line changed", [&](Env& e) { e.edit(layout, "    gaps 16\n", "    gaps 8\n"); },
       Lines{"-    gaps 16", "+    gaps 8"}},
      {"indentation changed", [&](Env& e) { e.edit(layout, "    gaps 16\n", "  gaps 16\n"); },
       Lines{"-    gaps 16", "+  gaps 16"}},
      {"a line added", [&](Env& e) { e.edit(layout, "    gaps 16\n", "    gaps 16\n    always-center-single-column\n"); },
       Lines{"+    always-center-single-column"}},
      {"a line removed", [&](Env& e) { e.edit(layout, "    gaps 16\n", ""); }, Lines{"-    gaps 16"}},
      {"a header-like line added", [&](Env& e) { e.edit(layout, "    gaps 16\n", "++gaps 16\n"); },
       Lines{"-    gaps 16"}},
  };
  for (const auto& c : cases) {
    Env e;
    // The edit helper asserts inside its own function; without this wrapper a text it did not find
    // would let the loop go on with an unchanged file.
    ASSERT_NO_FATAL_FAILURE(c.change(e)) << c.what;
    const auto doc = detect();
    const auto& files = doc["files"];
    // The one entry still expected here is the sample's own extension.
    if (!c.preview) {
      EXPECT_EQ(files.size(), 1u) << c.what << ": " << doc.dump();
      EXPECT_EQ(doc["customized"], false) << c.what;
      continue;
    }
    ASSERT_EQ(files.size(), 2u) << c.what << ": " << doc.dump();
    // The managed file is listed ahead of the extension, so index 0 is the file under test.
    const auto& f = files[0];
    EXPECT_EQ(f["path"], layout);
    EXPECT_EQ(f["kind"], "managed-override");
    EXPECT_EQ(f["reason"], "This managed Niri file differs from the shipped nexil default.");
    EXPECT_EQ(doc["customized"], true);
    EXPECT_EQ(doc["summary"]["managed_override"], 1);
    EXPECT_EQ(doc["summary"]["actionable"], 1);
    EXPECT_EQ(doc["summary"]["total"], 2);
    // The count covers the user's whole file after filtering, not the changed lines: a single
    // changed line still reports the full number.
    const Lines ours = meaningful_lines(read_file(e.at(layout)));
    EXPECT_EQ(f["line_count"], ours.size()) << c.what;
    EXPECT_EQ(f["preview"], nlohmann::json(*c.preview)) << c.what;
  }
}

TEST(NiriCustomizations, PreviewKeepsEightLinesAndFallsBack) {
  Env e;
  const std::string binds = "config.d/70-binds.kdl";
  // Every line re-indented: far more than eight changed lines.
  std::string out;
  // A leading tab makes each line differ from its shipped form.
  for (const auto& line : testkit::split_lines(read_file(e.at(binds)))) out += "\t" + line + "\n";
  write_file(e.at(binds), out);
  const auto doc = detect();
  ASSERT_EQ(doc["files"].size(), 2u) << doc.dump();
  const auto& f = doc["files"][0];
  EXPECT_EQ(f["path"], binds);
  EXPECT_EQ(f["preview"].size(), 8u);
  EXPECT_EQ(f["line_count"], meaningful_lines(out).size());
  EXPECT_GT(f["line_count"].get<std::size_t>(), 8u);
  // With nothing in common the file is one changed region, and its shipped lines come first. They
  // use up all eight places, so no "+" line is reached.
  for (const auto& line : f["preview"]) EXPECT_TRUE(line.get<std::string>().starts_with("-")) << line;
}

TEST(NiriCustomizations, HeaderLikeLinesOnlyGiveTheUsersFirstLines) {
  Env e;
  // A shipped root of our own where the startup default holds a line
  // starting "--" that the user replaced by one starting "++".
  const fs::path shell = e.box.root / "shell";
  // This root ships a single default. The expected count of one also shows that the sample's other
  // files, its extension included, are not reported when the root holds no counterpart.
  fs::create_directories(shell / "defaults/niri/config.d");
  write_file(shell / "defaults/niri/config.d/50-startup.kdl", "--flag\nspawn-at-startup \"a\"\n");
  write_file(e.at("config.d/50-startup.kdl"), "++flag\nspawn-at-startup \"a\"\n");
  e.env.set("NEXIL_SHELL", shell.c_str());
  const auto doc = detect();
  ASSERT_EQ(doc["files"].size(), 1u) << doc.dump();
  // The removed "--flag" and the added "++flag" both read as diff headers, so nothing is left of
  // the diff and the preview shows the user's lines without signs.
  EXPECT_EQ(doc["files"][0]["preview"], nlohmann::json(Lines{"++flag", "spawn-at-startup \"a\""}));
  EXPECT_EQ(doc["files"][0]["line_count"], 2);
}

// Which files of config.d are reported and under which kind. Outputs are listed but do not make
// the configuration customized, an extra file does, and files without meaningful lines or with
// another ending are passed over.
TEST(NiriCustomizations, FurtherFilesAndTheUserExtension) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // under config.d
    bool customized;
    std::vector<std::pair<std::string, std::string>> want;  // path, kind (besides nothing else)
  } cases[] = {
      {"outputs are expected", {{"15-outputs.kdl", "output \"DP-1\" {\n    scale 1.25\n}\n"}}, false,
       {{"config.d/15-outputs.kdl", "expected-generated"}}},
      {"an extra file", {{"55-mine.kdl", "spawn-at-startup \"x\"\n"}}, true, {{"config.d/55-mine.kdl", "extra-file"}}},
      {"empty and comment-only extras", {{"55-mine.kdl", ""}, {"56-notes.kdl", "// only a note\n\n"}}, false, {}},
      {"extension holding only comments", {{"90-user-extra.kdl", "// nothing yet\n"}}, false, {}},
      {"not .kdl", {{"55-mine.conf", "x\n"}, {"55-mine.kdl.bak", "x\n"}}, false, {}},
  };
  for (const auto& c : cases) {
    Env e;
    fs::remove(e.at("config.d/90-user-extra.kdl"));  // the sample's own entry out of the way
    for (const auto& [name, text] : c.files) write_file(e.at("config.d/" + name), text);
    const auto doc = detect();
    EXPECT_EQ(doc["customized"], c.customized) << c.what;
    std::vector<std::pair<std::string, std::string>> got;
    // Path and kind are gathered in report order, so the comparison holds the order as well.
    for (const auto& f : doc["files"]) got.emplace_back(f["path"], f["kind"]);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(doc["summary"]["total"], c.want.size()) << c.what;
  }

  // An extra file's preview is its first eight lines, its count all.
  Env e;
  std::string text;
  // Twelve code lines alternate with twelve comment lines. The preview must skip the comments and
  // end at "    line-7", while the count is 12 and not 24.
  for (int i = 0; i < 12; ++i) text += "    line-" + std::to_string(i) + "\n// c\n";
  write_file(e.at("config.d/95-mine.kdl"), text);
  // The extension is reported even when it holds exactly the default.
  write_file(e.at("config.d/90-user-extra.kdl"), "window-rule {\n}\n");
  const auto doc = detect();
  ASSERT_EQ(doc["files"].size(), 2u) << doc.dump();
  EXPECT_EQ(doc["files"][0]["kind"], "user-extra");
  EXPECT_EQ(doc["files"][0]["preview"], nlohmann::json(Lines{"window-rule {", "}"}));
  EXPECT_EQ(doc["files"][1]["path"], "config.d/95-mine.kdl");
  EXPECT_EQ(doc["files"][1]["preview"].size(), 8u);
  EXPECT_EQ(doc["files"][1]["preview"][7], "    line-7");
  EXPECT_EQ(doc["files"][1]["line_count"], 12);
  // One extra file and one extension give actionable 1 and total 2: the extension is counted but
  // asks for no action.
  EXPECT_EQ(doc["summary"], nlohmann::ordered_json::parse(
                                R"({"managed_override": 0, "extra_file": 1, "expected_generated": 0,
                                    "user_extra": 1, "actionable": 1, "total": 2})"));
}

// A managed file is compared when both the user's copy and the shipped one exist. Each block has
// its own environment, so the sandbox and the variables of one are gone before the next begins.
TEST(NiriCustomizations, MissingFilesOnEitherSideAreNotReported) {
  {
    Env e;  // the user deleted the managed files of config.d
    fs::remove_all(e.at("config.d"));
    // This edit gives the report one entry to show, so the deleted files are seen to be left out
    // of a list that is not empty.
    e.edit("config.kdl", "prefer-no-csd\n", "");
    const auto doc = detect();
    ASSERT_EQ(doc["files"].size(), 1u) << doc.dump();
    EXPECT_EQ(doc["files"][0]["path"], "config.kdl");
    EXPECT_EQ(doc["files"][0]["preview"], nlohmann::json(Lines{"-prefer-no-csd"}));
  }
  {
    Env e;  // the shell is not installed: only further files count
    e.env.set("NEXIL_SHELL", (e.box.root / "absent").c_str());
    // The same edit as above now goes unreported, because there is no shipped config.kdl to
    // compare it with; the extra file needs no default and still appears.
    e.edit("config.kdl", "prefer-no-csd\n", "");
    write_file(e.at("config.d/55-mine.kdl"), "x\n");
    const auto doc = detect();
    ASSERT_EQ(doc["files"].size(), 1u) << doc.dump();
    EXPECT_EQ(doc["files"][0]["path"], "config.d/55-mine.kdl");
  }
  {
    Env e;  // no niri directory at all
    // A missing configuration directory gives a complete report with zero counts, and config_dir
    // still names the path.
    fs::remove_all(e.dir);
    const Printed p = cli({"detect-customizations"});
    EXPECT_EQ(p.out, "{\"customized\": false, \"config_dir\": \"" + e.dir.string() +
                         "\", \"summary\": {\"managed_override\": 0, \"extra_file\": 0, \"expected_generated\": 0, "
                         "\"user_extra\": 0, \"actionable\": 0, \"total\": 0}, \"files\": []}\n");
  }
}

// Absence is tolerated, but a file that is there and cannot be read ends the command. This holds
// for the user's side and the shipped side alike.
TEST(NiriCustomizations, AFileThatCannotBeReadIsATraceback) {
  struct Case {
    const char* what;
    // Prepares the damage and returns the expected exception line together, because the path in
    // the message depends on the sandbox.
    std::function<std::string(Env&)> make;  // gives the expected last line
  } cases[] = {
      {"a directory named .kdl",
       [](Env& e) {
         // The name ends in .kdl, so the directory is taken for an extra file and fails when it is
         // read.
         fs::create_directories(e.at("config.d/55-dir.kdl"));
         return "IsADirectoryError: [Errno 21] Is a directory: '" + e.at("config.d/55-dir.kdl").string() + "'";
       }},
      {"not UTF-8",
       [](Env& e) {
         // Position 8 is the length of "binds {" with its line break, the text in front of the bad
         // byte.
         write_file(e.at("config.d/70-binds.kdl"), "binds {\n\xff\n}\n");
         return std::string("UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 8: invalid start byte");
       }},
      {"a shipped default that is not UTF-8",
       [](Env& e) {
         const fs::path shell = e.box.root / "shell";
         // The fixture is shared by other tests, so a copy in the sandbox is damaged instead.
         fs::copy(testkit::fixture("niri-shell"), shell, fs::copy_options::recursive);
         write_file(shell / "defaults/niri/config.kdl", "\xfe");
         e.env.set("NEXIL_SHELL", shell.c_str());
         return std::string("UnicodeDecodeError: 'utf-8' codec can't decode byte 0xfe in position 0: invalid start byte");
       }},
  };
  for (const auto& c : cases) {
    Env e;
    const std::string last = c.make(e);
    const Printed p = cli({"detect-customizations"});
    EXPECT_EQ(p.status, 1) << c.what;
    // Nothing may be printed before the failure: the report comes out whole or not at all.
    EXPECT_EQ(p.out, "") << c.what;
    EXPECT_EQ(p.err, "Traceback (most recent call last):\n  (nexil-accel)\n" + last + "\n") << c.what;
  }
  // Root may read a file whatever its mode, so the refusal can be provoked just as an ordinary
  // user.
  if (::geteuid() != 0) {
    Env e;
    ::chmod(e.at("config.d/60-animations.kdl").c_str(), 0);
    const Printed p = cli({"detect-customizations"});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("PermissionError: [Errno 13] Permission denied: '"), std::string::npos) << p.err;
  }
}

}  // namespace
}  // namespace accel::niriconfig
