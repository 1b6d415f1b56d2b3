/*
 * Checks the colour code mainly against a Python fixture: each request is sent as a line of JSON,
 * and the fixture's answers are compared as text with those built here from the C++ results.
 * Values and exceptions share one answer form, so error types and messages are compared as
 * strictly as numbers. Further tests pin fixed results, the handling of missing and malformed
 * files, and the characters that check_colours refuses.
 */
#include "accel/theming/terminals/colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/text.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::terminals {
namespace {

namespace fs = std::filesystem;

std::string dump(const Json& v) {
  std::string s;
  py::dumps_into(v, s);
  return s;
}

// One answer in the oracle's form: ["ok", value] or ["exc", type, message].
template <class T>
std::string answer(const std::expected<T, Exc>& r, auto to_json) {
  if (!r) return dump(Json(Json::List{Json("exc"), Json(r.error().type), Json(r.error().message)}));
  return dump(Json(Json::List{Json("ok"), to_json(*r)}));
}

// Lists of pairs rather than an object, so that the order of the keys is part of the comparison.
Json pairs(const Dict& d) {
  Json::List out;
  for (const auto& e : d.entries()) out.push_back(Json(Json::List{Json(e.key), e.value}));
  return Json(std::move(out));
}

// Runs the script's own arithmetic over the requests, one answer a line.
std::vector<std::string> oracle(const std::vector<Json>& requests) {
  std::string input;
  for (const auto& r : requests) input += dump(r) + "\n";
  testkit::RunOptions opts;
  opts.stdin_text = input;
  auto r = testkit::python_fixture("terminals/derive.py", {}, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, opts);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // one. The callers check the number of answers before using them.
  EXPECT_EQ(r.status, 0) << r.err;
  return testkit::split_lines(r.out);
}

// Dereferenced without a check, so the argument must be a JSON object.
Dict dict_of(const Json& obj) { return *Dict::from_json(obj); }

Json obj(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

TEST(TerminalColours, ArithmeticAgreesWithThePythonScript) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Json> requests;
  std::vector<std::string> ours;
  // Each helper appends one request and one answer, which keeps the two vectors in step for the
  // comparison by index at the end.
  auto blend = [&](Json a, Json b, double t) {
    // JSON has no number for NaN, so it travels as the string "nan".
    requests.push_back(Json(Json::List{Json("blend"), a, b, std::isnan(t) ? Json("nan") : Json(t)}));
    ours.push_back(answer(blend_hex(a, b, t), [](const std::string& s) { return Json(s); }));
  };
  auto luminance = [&](Json c) {
    requests.push_back(Json(Json::List{Json("lum"), c}));
    ours.push_back(answer(lum(c), [](double d) { return Json(d); }));
  };
  auto derived = [&](Json d) {
    requests.push_back(Json(Json::List{Json("derive"), d}));
    auto dict = dict_of(d);
    // derive works in place, so the dictionary itself is the answer unless an error replaces it.
    auto done = derive(dict);
    std::expected<Dict, Exc> r = dict;
    if (!done) r = std::unexpected(done.error());
    ours.push_back(answer(r, pairs));
  };
  auto hex = [&](std::int64_t n) {
    requests.push_back(Json(Json::List{Json("hex2"), Json(n)}));
    ours.push_back(dump(Json(Json::List{Json("ok"), Json(hex2(n))})));
  };

  blend("#000000", "#FFFFFF", 0.5);
  // Ratios outside the range: 2 ends at white, -1 stays at black, and NaN ends at white.
  blend("#000000", "#FFFFFF", 2);
  blend("#000000", "#FFFFFF", -1);
  blend("#000000", "#FFFFFF", nan);
  blend("#282828", "#458588", 0.35);
  // Too few digits: after the "#" signs the pieces are "ab", "c" and an empty one.
  blend("##abc", "#FFFFFF", 0.5);
  blend("#ff", "#FFFFFF", 0.5);
  // Pieces that are not two plain digits: "-f" is -15, "0x" is a prefix with nothing after it, and
  // " 1" in the next case has a leading space.
  blend("#-f-f-f", "#0x10ff", 0.3);
  blend(" 1 2 3", "#FFFFFF", 0.7);
  // Pieces are counted in characters, so the first is "éé", four bytes long, and not a single "é".
  blend("#ééé000", "#FFFFFF", 0.5);
  blend(Json(5), "#FFFFFF", 0.5);
  blend("#FFFFFF", Json(nullptr), 0.5);
  blend("red", Json(1.5), 0.5);
  luminance("#FFFFFF");
  luminance("#000000");
  // Channels 10, 11 and 12 lie on both sides of the 0.04045 threshold: 10 / 255 is 0.0392 and 11 /
  // 255 is 0.0431.
  luminance("#0a0b0c");
  luminance("###A89984");
  luminance("#EBDBB2");
  luminance(Json(5));
  luminance(Json::list());
  luminance("##abc");
  luminance("");
  hex(10);
  hex(255);
  hex(256);
  hex(-5);
  hex(0);
  hex(-300);
  derived(Json::object());
  // Even on pure black #404040 has a contrast of only about 2, so the search runs down to its
  // lower limit.
  derived(obj({{"term0", "#000000"}, {"term15", "#404040"}, {"primary", "#FFFFFF"}}));
  // Here the search has to step: at 0.17 the grey channel is 43 and the contrast about 4.43, at
  // 0.14 it is 35 and the contrast about 4.9.
  derived(obj({{"term0", "#000000"}, {"term15", "#909090"}, {"primary", "#FFFFFF"}}));
  derived(obj({{"selectionBg", "#123456"}, {"term0", "#1d2021"}}));
  // A selectionBg that is already there does not hide a bad term0, since the blend is computed
  // anyway.
  derived(obj({{"selectionBg", "#123456"}, {"term0", "red"}}));
  derived(obj({{"term15", "nope"}}));
  // A light background, and a tabInactiveBg that is no colour: it is kept without being parsed.
  derived(obj({{"term0", "#fafafa"}, {"term15", "#101010"}, {"primary", "#3366ff"}, {"tabInactiveBg", "x"}}));

  auto theirs = oracle(requests);
  // ASSERT, so that a short reply stops the test before the loop indexes past its end.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << dump(requests[i]);
}

TEST(TerminalColours, FallbacksAndContrast) {
  Dict d;
  ASSERT_TRUE(derive(d));
  // The first ratio, 0.35, already passes: 40 + 29 * 0.35 = 50.15 gives 32, and the other channels
  // give 48 and 49. The tab colour goes 0.06 of the way from 40, 40, 40 to 235, 219, 178, which
  // truncates to 51, 50, 48.
  EXPECT_EQ(pyrt::str_of(pairs(d)), "[['selectionBg', '#324849'], ['tabInactiveBg', '#333230']]");
  EXPECT_EQ(*lum(Json("#FFFFFF")), 1.0);
  EXPECT_EQ(*lum(Json("#000000")), 0.0);
  EXPECT_EQ(contrast(1.0, 0.0), 21.0);
  EXPECT_EQ(contrast(0.0, 1.0), 21.0);
}

TEST(TerminalColours, ScssScanAgreesWithTheScript) {
  // Lines that differ in one respect each: no semicolon, three digits, a non-ASCII name, a hyphen
  // that \w does not match, trailing text, and no final newline. The bytes 1c and 1f count as
  // whitespace for Python's strip.
  const std::string text =
      "$primary: #AbCdEf;\n"
      "   $surface:#101010; // comment\n"
      "$noSemi: #123456\n"
      "$short: #abc;\n"
      "$café: #010203;\n"
      "$primary: #111111;\n"
      "\x1c$fs: #222222;\x1f\n"
      "$a-b: #333333;\n"
      "$spaced:   \t#444444;trailing\n"
      "$last: #555555;";
  testkit::Sandbox box;
  fs::path scss = box.root / "colors.scss";
  testkit::write_file(scss, text);
  auto ours = scss_colors(scss.string());
  ASSERT_TRUE(ours);
  auto theirs = oracle({Json(Json::List{Json("scss"), Json(text)})});
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(dump(Json(Json::List{Json("ok"), pairs(*ours)})), theirs[0]);
  // The repeated variable keeps its first place but takes its last value.
  EXPECT_EQ(ours->entries().front().key, "primary");
  EXPECT_EQ(ours->get("primary")->str(), "#111111");
}

TEST(TerminalColours, MissingScssEndsTheRunWithOneLine) {
  testkit::Sandbox box;
  std::string path = (box.root / "nope.scss").string();
  testing::internal::CaptureStderr();
  auto r = scss_colors(path);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type, "SystemExit");
  EXPECT_EQ(r.error().message, "1");
  EXPECT_EQ(err, "Error: Could not find " + path + "\n");

  // Only a missing file becomes SystemExit; a directory keeps its own error type.
  fs::create_directories(box.root / "dir.scss");
  auto dir = scss_colors((box.root / "dir.scss").string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().type, "IsADirectoryError");
}

TEST(TerminalColours, JsonColourFiles) {
  testkit::Sandbox box;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string type;                    // the exception, or "" for the pairs
    std::string pairs;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "", "[]"},
      {"empty object", "{}", "", "[]"},
      {"numbers dropped, order kept", R"({"b":"#1","n":1,"a":"#2","z":null,"l":["#3"],"b":"#4"})", "",
       "[['b', '#4'], ['a', '#2']]"},
      {"a list", "[1]", "AttributeError", ""},
      {"null", "null", "AttributeError", ""},
      {"invalid", "{", "json.decoder.JSONDecodeError", ""},
      {"not UTF-8", "{\"a\":\"\xff\"}", "UnicodeDecodeError", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = box.root / "palette.json";
    // Each case starts without a file, so one with no content really tests absence.
    fs::remove(p);
    if (c.content) testkit::write_file(p, *c.content);
    auto r = load_json_colors(p.string());
    if (c.type.empty()) {
      ASSERT_TRUE(r) << r.error().type << ": " << r.error().message;
      EXPECT_EQ(pyrt::str_of(pairs(*r)), c.pairs);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().type, c.type);
    }
  }
  auto list = load_json_colors(box.root.string() + "/list.json");
  testkit::write_file(box.root / "list.json", "[]");
  list = load_json_colors((box.root / "list.json").string());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "'list' object has no attribute 'items'");
}

TEST(TerminalColours, UnsafeTextsAreRefusedByKey) {
  Dict d = dict_of(obj({{"term1", "\nshell /bin/sh"}, {"term2", "#FFF"}, {"x", "a'b"}, {"y", Json(3)}}));
  // Keys are checked in the order given: "#FFF" and the number 3, checked as the text "3", pass
  // before term1 fails.
  auto bad = check_colours(d, {"term2", "y", "term1"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().type, "ValueError");
  EXPECT_EQ(bad.error().message, "unsafe colour value for term1: '\\nshell /bin/sh'");
  EXPECT_EQ(check_colours(d, {"x"}).error().message, "unsafe colour value for x: \"a'b\"");
  // One refused character in each text: backslash, tab, DEL and double quote.
  for (const char* text : {"#fff\\", "\t#fff", "#fff\x7f", "#\"fff"}) {
    Dict one = dict_of(obj({{"term4", text}}));
    EXPECT_FALSE(check_terminal_colours(one, {})) << text;
  }
  EXPECT_TRUE(check_colours(d, {"term2", "y", "absent"}));
  // Spaces, parentheses and non-ASCII letters pass, as does the absent selectionBg.
  EXPECT_TRUE(check_terminal_colours(dict_of(obj({{"term3", "rgb(1 2 3) éx"}})), {"selectionBg"}));
}

}  // namespace
}  // namespace accel::terminals
