/*
 * Compares the text functions with a real Python interpreter. The typical test builds a corpus,
 * sends it to a small script as one hex line per text, and checks the answers by index against the
 * C++ results. Hex keeps line breaks and quotes inside a text from upsetting that line-by-line
 * exchange. Fixed expectations cover single examples, the error messages of as_str and the places
 * where the result differs from Python's.
 */
#include "accel/runtime/pyrt/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"

namespace accel::pyrt {
namespace {

using py::Json;

std::string utf8(char32_t cp) {
  std::string out;
  py::append_utf8(out, cp);
  return out;
}

// The characters repr() escapes, as the ports know them.
bool listed_non_printable(char32_t c) {
  // Must stay in step with the ranges repr_str escapes. A range missing here would be skipped by
  // the test below instead of compared. Surrogates are left out because the corpus holds none.
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) || c == 0x3000 ||
         (c >= 0xE000 && c <= 0xF8FF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0x100000;
}

TEST(ReprStr, MatchesPythonOverTheSpecialRanges) {
  // Every character of the BMP up to the CJK block, samples above, and the
  // whole of each listed range; Python decides the expected text.
  std::vector<char32_t> cps;
  for (char32_t c = 0; c < 0x3100; ++c) cps.push_back(c);
  // The step of 97 samples the rest of Unicode instead of visiting all of it. Surrogates are
  // skipped because Python's strict decode() would raise on them and end the script.
  for (char32_t c = 0x3100; c < 0x110000; c += 97)
    if (c < 0xD800 || c > 0xDFFF) cps.push_back(c);
  for (char32_t c = 0xE000; c <= 0xF8FF; c += 13) cps.push_back(c);
  for (char32_t c : {0xFEFFu, 0xFFF9u, 0xFFFAu, 0xFFFBu, 0xFFFCu, 0xFFFDu, 0x100000u, 0x10FFFDu, 0x10FFFFu,
                     0x1F600u, 0x4E2Du, 0x20000u})
    cps.push_back(c);
  std::vector<std::string> texts;
  // The single characters come first and in the order of `cps`, so texts[k] is cps[k] for every k
  // below cps.size(). The loop at the end relies on that.
  for (char32_t c : cps) texts.push_back(utf8(c));
  texts.insert(texts.end(), {"", "it's", "say \"hi\"", "both ' and \"", "\\", "a\tb\nc\rd", "'\"'",
                             "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"});
  // Each answer is a flag, a space and the hex of repr(). The flag is 1 when the whole text is
  // printable, with tab, line feed and carriage return counted as printable although isprintable()
  // refuses them.
  auto lines = testkit::split_lines(testkit::python(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    s = bytes.fromhex(line).decode()
    print(("1 " if all(c.isprintable() or c in "\t\n\r" for c in s) else "0 ") + repr(s).encode().hex())
)",
                                                    testkit::hex_lines(texts)));
  // The loop indexes `lines` by `k`, so a script that stopped early has to end the test here.
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    bool printable = lines[k][0] == '1';
    // Python also escapes unassigned and other non-printable code points;
    // only the listed ranges are escaped here, so compare the rest where
    // Python agrees they print.
    bool single = k < cps.size();
    // U+0378, for example, is unassigned: Python escapes it and repr_str copies it, so the pair is
    // not compared.
    if (single && !printable && !listed_non_printable(cps[k])) continue;
    EXPECT_EQ(testkit::hex(repr_str(texts[k])), lines[k].substr(2)) << "text [" << texts[k] << "]";
  }
}

// Fixed expectations that need no interpreter, one for each escape width and for the choice of
// quote.
TEST(ReprStr, Examples) {
  EXPECT_EQ(repr_str(""), "''");
  EXPECT_EQ(repr_str("\xc2\xa0"), "'\\xa0'");
  EXPECT_EQ(repr_str("\xe2\x80\x8b"), "'\\u200b'");
  EXPECT_EQ(repr_str("\xee\x80\x80"), "'\\ue000'");
  EXPECT_EQ(repr_str("\xf4\x8f\xbf\xbd"), "'\\U0010fffd'");
  EXPECT_EQ(repr_str("\\"), "'\\\\'");
  EXPECT_EQ(repr_str("it's"), "\"it's\"");
  EXPECT_EQ(repr_str("\t"), "'\\t'");
  EXPECT_EQ(repr_str("a\xff"), "'a\xef\xbf\xbd'");  // not UTF-8: U+FFFD stands in
}

// The values reach Python as JSON: dumps_into writes them, json.loads reads them back and str()
// gives the expected text. NAN and infinity can take part because json.loads accepts NaN and
// -Infinity.
TEST(StrOf, MatchesPythonStr) {
  std::vector<Json> values = {Json(nullptr), Json(true), Json(false), Json(-12), Json(1.0), Json(NAN),
                              Json(-INFINITY), Json(1e16), Json("it's \"x\"\n"), Json::list(), Json::object()};
  Json list = Json::list();
  list.push(Json(1));
  list.push(Json("a"));
  list.push(Json(nullptr));
  list.push(Json(0.5));
  // A list inside a list, holding a string with a quote and an empty object, checks that the
  // quoted form is used at depth too.
  list.push(Json(Json::List{Json("it's"), Json::object()}));
  values.push_back(list);
  Json obj = Json::object();
  obj.set("a", Json(true));
  obj.set("b'", list);
  obj.set("\xc3\xa9", Json(Json::Object{{"x", Json(nullptr)}}));
  values.push_back(obj);
  std::vector<std::string> docs;
  for (const auto& v : values) {
    std::string s;
    py::dumps_into(v, s);
    docs.push_back(s);
  }
  auto lines = testkit::split_lines(testkit::python(R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    print(str(json.loads(bytes.fromhex(line).decode())).encode().hex())
)",
                                                    testkit::hex_lines(docs)));
  ASSERT_EQ(lines.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(testkit::hex(str_of(values[k])), lines[k]) << docs[k];
}

TEST(AsStr, AttributeErrorNamesTheKind) {
  EXPECT_EQ(*as_str(Json("x"), "lower"), "x");
  // One case for each kind other than a string, with the type name Python uses for it.
  const std::pair<Json, const char*> cases[] = {
      {Json(1), "'int' object has no attribute 'lower'"},
      {Json(nullptr), "'NoneType' object has no attribute 'lower'"},
      {Json(true), "'bool' object has no attribute 'lower'"},
      {Json(1.5), "'float' object has no attribute 'lower'"},
      {Json::list(), "'list' object has no attribute 'lower'"},
      {Json::object(), "'dict' object has no attribute 'lower'"},
  };
  for (const auto& [v, msg] : cases) {
    auto r = as_str(v, "lower");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type, "AttributeError");
    EXPECT_EQ(r.error().message, msg);
  }
}

TEST(Splitlines, MatchesPython) {
  // The last three are not single boundaries: 0x1F lies just past the range that ends at 0x1E,
  // U+00A0 shares its first byte with U+0085, and "\n\r" is two boundaries, unlike "\r\n".
  const char* boundaries[] = {"\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\xc2\x85",
                              "\xe2\x80\xa8", "\xe2\x80\xa9", "\x1f", "\xc2\xa0", "\n\r"};
  std::vector<std::string> corpus = {"", "a", "a\n\nb", "a\r\nb", "\x0c", "\n", "a\n", "a\r", "\r\n\r\n", "\n\r"};
  // Every ordered pair is tried, so "\r" followed by "\n" also meets the case where two entries
  // merge into one boundary. The `a` at the end checks text that stops right after a boundary.
  for (const char* a : boundaries)
    for (const char* b : boundaries) corpus.push_back(std::string("x") + a + b + "y" + a);
  auto lines = testkit::split_lines(testkit::python(R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    print(json.dumps(bytes.fromhex(line).decode().splitlines()))
)",
                                                    testkit::hex_lines(corpus)));
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    // Pieces are compared as JSON text, so the number of lines and any empty ones count as well as
    // their contents.
    Json list = Json::list();
    for (auto piece : splitlines(corpus[k])) list.push(Json(piece));
    std::string got;
    py::dumps_into(list, got);
    EXPECT_EQ(got, lines[k]) << testkit::hex(corpus[k]);
  }
}

TEST(Int16, MatchesIntBase16) {
  // Covers prefixes, signs, underscores, and ASCII and wider white space around the digits. "0b1"
  // is a valid number here, 177, because b is a hex digit. One literal is split before its "a",
  // since a hex escape takes every hex digit that follows it.
  const std::vector<std::string> corpus = {
      "0x_ff", "0x", "1__0", "-FF", "ff", " ff ", "+0XfF", "0x__f", "_f", "f_", "1_0", "0x_", "", "  ", "g",
      "7fffffffffffffff", "-7fffffffffffffff", "0000000000000000000007fffffffffffffff", "\xc2\xa0" "a\xe3\x80\x80",
      "0b1", "--1", "+-1", "0x-1", "it's", "1 2", "\t-0x1_A\n", "0xg", "0X_0"};
  auto lines = testkit::split_lines(testkit::python(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    s = bytes.fromhex(line).decode()
    try: print(int(s, 16))
    except ValueError as e: print("ValueError: " + str(e))
)",
                                                    testkit::hex_lines(corpus)));
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    auto r = int16(corpus[k]);
    // A value is printed in decimal and an error as its type and message, the same two forms the
    // script prints.
    EXPECT_EQ(r ? std::to_string(*r) : r.error().type + ": " + r.error().message, lines[k]) << corpus[k];
  }
  // Beyond 63 bits of magnitude the ports refuse what Python would take.
  auto big = int16("8000000000000000");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "invalid literal for int() with base 16: '8000000000000000'");
  // -2^63 would fit in std::int64_t, but its magnitude needs 64 bits, so it is refused like the
  // positive one.
  EXPECT_FALSE(int16("-8000000000000000"));
}

TEST(NowStrftime, SixFieldsOnly) {
  // The same clock as the function's: time() reads a coarser one that can
  // still be in the previous second when the precise one has moved on.
  auto stamp = [](const char* fmt) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf);
  };
  // The clock is read on both sides of the call, so when the second changes in between, the result
  // still equals one of the two stamps.
  std::string before = stamp("%Y-%m-%d %H:%M:%S");
  std::string got = now_strftime("%Y-%m-%d %H:%M:%S");
  std::string after = stamp("%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(got.size(), 19u);
  EXPECT_TRUE(got == before || got == after) << got;
  // strftime() itself would turn this into a single "%".
  EXPECT_EQ(now_strftime("%%"), "%%");
  EXPECT_EQ(now_strftime("%a %j %"), "%a %j %");
  EXPECT_EQ(now_strftime("%%Y").substr(0, 1), "%");
  // One "%" stays and the year adds four digits.
  EXPECT_EQ(now_strftime("%%Y").size(), 5u);
}

TEST(PyrtText, ExpandvarsAgreesWithPython) {
  testkit::ScopedEnv env;
  env.set("NX_A", "alpha");
  env.set("NX_DOLLAR", "$NX_A");
  env.set("NX_EMPTY", "");
  env.set("NX_BAD", "\xff");
  env.set("NX_UNSET", nullptr);
  // os.path.expandvars agrees on all of these; it differs only on braces
  // holding "/" and on doubled braces, which it leaves alone.
  const std::vector<std::string> cases = {
      "$NX_A/x", "${NX_A}/x", "$NX_A$NX_A", "$NX_Ab", "${NX_A}b", "$NX_UNSET/x", "${NX_UNSET}", "$", "${", "${}",
      "$$NX_A", "$NX_DOLLAR", "a$NX_EMPTY.b", "$NX-A", "x ${NX_A y", "$NX_A}", "",
  };
  std::string input;
  for (const auto& c : cases) input += c + "\n";
  // Python gets its variables through the last argument. NX_BAD is not among them, as none of the
  // shared cases refers to it.
  const auto want = testkit::split_lines(testkit::python(
      "import os, sys\nfor line in sys.stdin.read().split('\\n')[:-1]: print(os.path.expandvars(line))", input,
      {{"NX_A", "alpha"}, {"NX_DOLLAR", "$NX_A"}, {"NX_EMPTY", ""}}));
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(expandvars(cases[i]), want[i]) << cases[i];
  // Not UTF-8: kept as written, as an unset one is.
  EXPECT_EQ(expandvars("$NX_BAD/${NX_BAD}"), "$NX_BAD/${NX_BAD}");
  // The pattern matches up to the first closing brace, and both opening braces are stripped from
  // the name, which leaves NX_A.
  EXPECT_EQ(expandvars("${{NX_A}"), "alpha");
  // The explicit length carries the text past its NUL, where a conversion from const char* would
  // stop. Handed to getenv(), the name would read as NX_A and wrongly give "alpha".
  EXPECT_EQ(expandvars(std::string("${NX_A\0x}", 10)), std::string("${NX_A\0x}", 10));
}

}  // namespace
}  // namespace accel::pyrt
