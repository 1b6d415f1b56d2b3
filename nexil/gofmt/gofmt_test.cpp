/*
 * Compares the C++ ports of Go's text and JSON formatting with fixed expected strings and with the
 * output of small Go programs. The fixed tables pin single rules, and the oracle tests send a
 * batch of requests to one Go process and match its answers by line number, so request order and
 * answer order must agree. Texts travel as hex, because a raw line break or ill-formed byte would
 * upset the line protocol. The larger comparisons stop after twenty mismatches, which keeps one
 * broken rule from flooding the log.
 */
#include "nexil/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/fixtures/go/oracle.h"

namespace nexil::gofmt {
namespace {

using json = nlohmann::ordered_json;

std::string utf8(char32_t c) {
  std::string s;
  base::utf8::append(s, c);
  return s;
}

// Two lower-case digits per byte, so 0xC3 gives "c3". The loop variable is unsigned because a
// negative char would index before the digit table.
std::string hex(std::string_view bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Undoes hex two digits at a time: "c3a9" gives the bytes C3 and A9. Testing i + 1 against the
// size keeps the empty text valid, where size() - 1 would wrap around, and it also drops an odd
// last digit. Digits that are not hex make stoi throw.
std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

// Texts that cross every branch: escapes, controls, HTML characters, the
// line and paragraph separators, unprintable and astral characters and
// each kind of ill-formed UTF-8 (lone continuation, truncated sequence,
// overlong form, encoded surrogate, past U+10FFFF).
std::vector<std::string> edgeTexts() {
  // The NUL entry needs its explicit length, since a plain literal would end at the zero byte and
  // repeat the empty text. Both oracle comparisons of strings depend on ill-formed bytes staying
  // exactly as written here.
  return {
      "",
      std::string("\0", 1),
      "plain text",
      "\"\\'`",
      "\a\b\f\n\r\t\v\x1b\x7f",
      "<a href=\"x&y\">",
      utf8(0x2028) + utf8(0x2029) + utf8(0x2027) + utf8(0x202A),
      utf8(0xA0) + utf8(0xAD) + utf8(0x85) + utf8(0x200B) + utf8(0xFEFF) + utf8(0x3000),
      utf8(0xE9) + utf8(0x4E2D) + utf8(0x1F600) + utf8(0x301) + "e" + utf8(0x301),
      utf8(0xE000) + utf8(0xF8FF) + utf8(0xF0000) + utf8(0x10FFFF) + utf8(0xE0001),
      utf8(0xFFFD) + utf8(0xFFFE) + utf8(0x0378) + utf8(0x1FFFF),
      "a\x80z",
      "\xC3",
      "x\xE2\x82",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xFF\xFE",
  };
}

TEST(Quote, Forms) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {utf8(0x85) + utf8(0xA0) + utf8(0x2028), R"("\u0085\u00a0\u2028")"},
      {utf8(0xE0001) + utf8(0x10FFFF), R"("\U000e0001\U0010ffff")"},
      {"caf" + utf8(0xE9) + " " + utf8(0x1F600), "\"caf" + utf8(0xE9) + " " + utf8(0x1F600) + "\""},
      {"a\xFF"
       "b\xC3",
       R"("a\xffb\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is printable
  };
  // The failing text is printed as hex, since control characters in it could garble the report.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.want) << hex(c.text);
}

// Quoted only when a terminal could be driven by the text or a line
// started in it; printable text of every script stays as it is.
TEST(Shown, QuotesOnlyWhatATerminalWouldObey) {
  struct Case {
    std::string text, want;
  };
  // U+2028 and inner quotes pass unchanged here although Quote escapes them. Once one control
  // character forces quoting, the whole text takes Quote's form. U+009B counts as a control even
  // though it is two valid UTF-8 bytes.
  const Case cases[] = {
      {"widgets/clock/Clock.qml", "widgets/clock/Clock.qml"},
      {"say \"hi\" caf" + utf8(0xE9) + " " + utf8(0x2028), "say \"hi\" caf" + utf8(0xE9) + " " + utf8(0x2028)},
      {"", ""},
      {"a\nerror    b", R"("a\nerror    b")"},
      {"\x1b]0;x\x07", R"("\x1b]0;x\a")"},
      {"tab\there", R"("tab\there")"},
      {"del\x7f", R"("del\x7f")"},
      {"c1" + utf8(0x9B) + "2J", R"("c1\u009b2J")"},
      {"bad\xFF", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.text), c.want) << hex(c.text);
}

TEST(Marshal, Forms) {
  struct Case {
    json value;
    std::string want;
  };
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "true"},
      {json("<a&b>"), R"("\u003ca\u0026b\u003e")"},
      {json("\b\f\n\r\t\x01\x1f\x7f"), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {json(utf8(0x2028) + utf8(0x2029) + utf8(0xE9)), "\"\\u2028\\u2029" + utf8(0xE9) + "\""},
      {json("a\xFF\xC3z"), R"("a\ufffd\ufffdz")"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json(1.0), "1"},
      {json(-0.0), "-0"},
      {json(1e-7), "1e-7"},
      {json(1e21), "1e+21"},
      {json(1e20), "100000000000000000000"},
      {json(0.000001), "0.000001"},
      {json(1.5e-300), "1.5e-300"},
      {json::array(), "[]"},
      {json::object(), "{}"},
      {json::parse(R"({"z":1,"a":[true,{"":null}],"m":{}})"), R"({"z":1,"a":[true,{"":null}],"m":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.value), c.want) << c.value.dump();
}

TEST(MarshalIndent, Forms) {
  // The prefix follows each line break but does not precede the first line, so a caller that wants
  // it there must write it. Empty arrays and objects stay closed on one line.
  const json v = json::parse(R"({"b":[1,[],{}],"a":{"k":"v"},"e":[]})");
  EXPECT_EQ(MarshalIndent(v, ">", "\t"),
            "{\n>\t\"b\": [\n>\t\t1,\n>\t\t[],\n>\t\t{}\n>\t],\n>\t\"a\": "
            "{\n>\t\t\"k\": \"v\"\n>\t},\n>\t\"e\": []\n>}");
  EXPECT_EQ(MarshalIndent(json("x"), "  ", "  "), R"("x")");
  // Empty prefix and indent still break the lines, so this layout differs from what Marshal gives.
  EXPECT_EQ(MarshalIndent(json::array({1}), "", ""), "[\n1\n]");
}

TEST(Marshal, RefusesWhatJSONCannotHold) {
  // The bad number sits two levels down for Marshal and at the top for MarshalIndent, so the
  // refusal has to come out of nested values as well as plain ones.
  for (double x : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(Marshal(json::array({1, json::object({{"x", x}})})), std::domain_error) << x;
    EXPECT_THROW(MarshalIndent(json(x), "", " "), std::domain_error) << x;
  }
  // A binary value is a kind of the JSON library's own that has no JSON text, so it is refused
  // like a NaN.
  EXPECT_THROW(Marshal(json::binary({1, 2})), std::domain_error);
}

// Every code point alone, against Go's own tables. A code point this Go
// leaves unassigned may be one the system's newer tables give a printable
// category; it is then written as it is, and otherwise escaped as Go does.
TEST(Quote, MatchesGoForEveryCodePoint) {
  // The line's index is the code point, so the count must be exact before the loop may index by
  // it. A line holds a one-letter mark, a separator and Go's quoted form.
  const auto lines = testkit::split_lines(testkit::go_run("quote.go", ""));
  ASSERT_EQ(lines.size(), 0x110000u);
  int shown = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    const std::string& line = lines[c];
    // Lines marked s are left out of the comparison.
    if (line[0] == 's') continue;
    const std::string ours = Quote(utf8(c));
    const std::string theirs = line.substr(2);
    // Only a line marked u may differ from Go, and then in one way: the bare character between
    // quotes. Any other difference is a failure.
    const bool ok = ours == theirs || (line[0] == 'u' && ours == "\"" + utf8(c) + "\"");
    if (!ok) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << ": " << ours << ", Go: " << theirs;
      if (++shown == 20) return;
    }
  }
}

TEST(GoOracle, StringsNumbersAndTrees) {
  // The fixed seed makes a failing text come back on the next run.
  std::mt19937_64 rng(20);
  std::vector<std::string> texts = edgeTexts();
  // Random bytes, biased towards the interesting ones, so ill-formed and
  // well-formed sequences meet in every order.
  const std::string pieces[] = {"\x80", "\xC3", "\xA9", "\xE2\x80", "\xA8", "\xF0\x9F", "\x98\x80", "\xED", "\xFF",
                                "<",    "&",    "\\",   "\"",       "\n",   "\x01",     "a",        " ",    "\x7f"};
  // A text has zero to eleven parts, about a third of them raw bytes. Joined pieces can complete
  // each other, as "\xE2\x80" followed by "\xA8" makes U+2028, or leave a sequence cut short.
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0)
        s += static_cast<char>(rng() & 0xFF);
      else
        s += pieces[rng() % std::size(pieces)];
    }
    texts.push_back(s);
  }
  std::vector<double> floats = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1e-6,
                                9.99999e-7,
                                1e21,
                                9.999999999999999e20,
                                5e-324,
                                1.7976931348623157e308,
                                123456789.125,
                                -1e-7,
                                1e100,
                                2.5e-10,
                                100};
  for (int i = 0; i < 3000; ++i) {
    double x = std::bit_cast<double>(rng());
    // Raw bit patterns spread over the whole exponent range and seldom land where numbers are
    // written out. Even rounds therefore use k/7 scaled by a power of two from -80 to 79, which
    // falls on both sides of the switches at 1e-6 and 1e21.
    if (i % 2 == 0) x = std::ldexp(static_cast<double>(rng() % 100000) / 7, static_cast<int>(rng() % 160) - 80);
    // Marshal throws on NaN and infinities, which would end this test early, so those patterns are
    // dropped.
    if (std::isfinite(x)) floats.push_back(x);
  }
  const std::vector<std::string> trees = {
      R"(null)",
      R"([])",
      R"({})",
      R"([1,2.5,-0.000001,1e22,"<&>",[[]],{},{"a":{"b":[null,true,false]}}])",
      R"({"a":[],"b":{},"c":[{"d":"\u2028\u0000\u00e9"}],"d":1.5e-9})",
      R"({"":{"":[{"":""}]}})",
  };
  // Pairs of prefix and indent. A line break or plain text in them checks that both are copied as
  // they are and not taken for blanks.
  const std::pair<std::string, std::string> layouts[] = {{"", "  "}, {"# ", "\t"}, {"", ""}, {"\n", "<>"}};

  // A request is one letter, a blank and its arguments on a single line. The letter picks the
  // formatter both here and in the switch below, so a new kind needs a branch in both programs.
  std::string requests;
  for (const auto& t : texts) requests += "q " + hex(t) + "\ns " + hex(t) + "\nk " + hex(t) + "\n";
  for (double x : floats) {
    char bits[17];
    // Sixteen hex digits and the closing NUL fill the 17 characters. Sending the bits keeps the
    // sign of -0 and avoids any rounding through decimal text.
    std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    requests += std::string("f ") + bits + "\n";
  }
  for (const auto& t : trees) {
    // Trees go out unencoded, so they must not contain a line break.
    requests += "c " + t + "\n";
    for (const auto& [p, i] : layouts) requests += "i " + hex(p) + " " + hex(i) + " " + t + "\n";
  }
  const auto answers = testkit::split_lines(testkit::go_run("gofmt.go", requests));
  // Splitting the requests again gives a list that runs in step with the answers, and a failure
  // can print the request itself.
  const auto asked = testkit::split_lines(requests);
  ASSERT_EQ(answers.size(), asked.size());

  int shown = 0;
  // Each request is worked out again from its own line, so this side formats exactly what was sent
  // to Go.
  for (std::size_t n = 0; n < asked.size(); ++n) {
    const std::string& line = asked[n];
    const std::string arg = line.substr(2);
    std::string ours;
    switch (line[0]) {
      case 'q':
        ours = Quote(unhex(arg));
        break;
      case 's':
        ours = Marshal(json(unhex(arg)));
        break;
      case 'k':
        ours = Marshal(json(unhex(arg)), HTML::Keep);
        break;
      case 'f':
        // The digits are read back as the bit pattern: 3ff0000000000000 becomes 1.0.
        ours = Marshal(json(std::bit_cast<double>(std::stoull(arg, nullptr, 16))));
        break;
      case 'c':
        ours = Marshal(json::parse(arg));
        break;
      case 'i': {
        // Only the first two blanks separate, so a tree could hold blanks itself. For "2320 09
        // [1]" they are at 4 and 7, giving the prefix "# ", a tab as indent and the tree from
        // position 8. An empty prefix puts the first blank at 0.
        const auto sp1 = arg.find(' '), sp2 = arg.find(' ', sp1 + 1);
        // Indented output spans several lines, so it is compared as hex to keep one answer per
        // line.
        ours = hex(MarshalIndent(json::parse(arg.substr(sp2 + 1)), unhex(arg.substr(0, sp1)),
                                 unhex(arg.substr(sp1 + 1, sp2 - sp1 - 1))));
        break;
      }
    }
    if (ours != answers[n]) {
      ADD_FAILURE() << line << "\n ours: " << ours << "\n Go:   " << answers[n];
      if (++shown == 20) return;
    }
  }
}

// The last two fixed documents stand on either side of the nesting limit: 10000 open arrays are
// accepted by Go and 10001 are not.
TEST(Compact, AgainstGoRawMessages) {
  // Valid and broken documents of every token kind, with the bytes Go
  // copies as they are (ill-formed UTF-8) and those it escapes.
  std::vector<std::string> docs = {
      "",
      " ",
      "null",
      " \t\r\n{ \"a\" : [ 1 , 2.5e-3 , -0 , true , false , null ] , \"b\" : { } }\n",
      "[ ]",
      "\"<a href='x'>&amp;</a>\"",
      "{\"\xE2\x80\xA8\":\"\xE2\x80\xA9\xE2\x80\xAA\"}",
      "[\"a\x80z\", \"\xC3\", \"\xED\xA0\x80\", \"\xFF\"]",
      "\"\\u00e9\\n\\\"\\\\\\/\\b\\f\\r\\t\"",
      "\"\\u2028\"",
      "123",
      "-0.5E+10",
      "1e5 ",
      "01",
      "1.",
      "-",
      "1e",
      ".5",
      "[1,]",
      "{\"a\"}",
      "{\"a\":1,}",
      "{1:2}",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"tab\there\"",
      "\"open",
      "[1] [2]",
      "truex",
      "nul",
      "\xEF\xBB\xBF{}",
      "{}\x00",
      "[\"<\" , \">\" , \"&\"]",
      "\xE2\x80\xA8",
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(10001, '[') + std::string(10001, ']'),
  };
  std::mt19937_64 rng(32);
  const std::string tokens[] = {"{", "}", "[", "]", ",", ":", " ", "\n", "\"k\"", "\"<&>\"", "1", "-2.5e3", "true",
                                "null", "\"\xE2\x80\xA8\"", "\"\x80\"", "{\"a\":", "[1,", "\"x\\\"y\""};
  // One to ten tokens in random order give broken documents as well as valid ones, so the point at
  // which an error is noticed varies.
  for (int n = 0; n < 1500; ++n) {
    std::string d;
    const int k = 1 + static_cast<int>(rng() % 10);
    for (int j = 0; j < k; ++j) d += tokens[rng() % std::size(tokens)];
    docs.push_back(d);
  }
  std::string requests;
  // Each document takes two answers in a row, first with HTML characters escaped and then with
  // them kept. Document n therefore owns answers 2n and 2n + 1, which the inner loop reaches by
  // adding keep.
  for (const auto& d : docs) requests += "m " + hex(d) + "\nr " + hex(d) + "\n";
  const auto answers = testkit::split_lines(testkit::go_run("gofmt.go", requests));
  ASSERT_EQ(answers.size(), 2 * docs.size());
  int shown = 0;
  for (std::size_t n = 0; n < docs.size(); ++n) {
    for (int keep = 0; keep < 2; ++keep) {
      const auto ours = Compact(docs[n], keep ? HTML::Keep : HTML::Escape);
      // A refused document is the word "error", which cannot be mistaken for output because hex
      // has no r or o.
      const std::string text = ours ? hex(*ours) : "error";
      if (text != answers[2 * n + keep]) {
        // Cut to 200 characters because the deepest documents run to some 40000 hex digits.
        ADD_FAILURE() << (keep ? "kept " : "escaped ") << hex(docs[n]).substr(0, 200) << "\n ours: " << text.substr(0, 200)
                      << "\n Go:   " << answers[2 * n + keep].substr(0, 200);
        if (++shown == 20) return;
      }
    }
  }
}

TEST(RFC3339, MatchesGoInEveryKindOfZone) {
  // Whole, half and odd offsets, both signs, summer time, and a local mean
  // time whose offset has seconds (Go drops them).
  const std::vector<std::pair<long long, long>> instants = {
      {0, 0}, {1735689599, 999999999}, {1719835200, 500000000}, {1704067200, 1000},
      {-2208988800, 0}, {1234567890, 120}, {-1, 999999999},
  };
  // Nanoseconds count forward from the second even before the epoch, so the pair -1 and 999999999
  // is one nanosecond before it.
  std::string input;
  for (const auto& [s, ns] : instants) input += std::to_string(s) + " " + std::to_string(ns) + "\n";
  {
    // The block ends the changed environment before the last tzset, so that call reads the TZ in
    // force afterwards and later tests do not inherit a cached zone.
    testkit::ScopedEnv env;
    for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kolkata", "Europe/Amsterdam"}) {
      SCOPED_TRACE(zone);
      // Go runs as its own process and is given the zone through its environment; this process has
      // to set TZ and call tzset, as the C library caches the zone.
      const auto want = testkit::split_lines(testkit::go_run("rfc3339.go", input, {{"TZ", zone}}));
      ASSERT_EQ(want.size(), instants.size() * 3);
      env.set("TZ", zone);
      ::tzset();
      for (std::size_t i = 0; i < instants.size(); ++i) {
        const auto [s, ns] = instants[i];
        // Three answers belong to an instant, in this order: local time in whole seconds, local
        // time with nanoseconds, and UTC with nanoseconds.
        EXPECT_EQ(RFC3339(static_cast<std::time_t>(s)), want[3 * i]);
        EXPECT_EQ(RFC3339Nano(static_cast<std::time_t>(s), ns), want[3 * i + 1]);
        EXPECT_EQ(RFC3339Nano(static_cast<std::time_t>(s), ns, Zone::UTC), want[3 * i + 2]);
      }
    }
  }
  ::tzset();
}

// Go's limit counts arrays and objects alike, and brackets inside strings
// not at all.
TEST(TooDeep, CountsTheNestingGoRefuses) {
  auto nest = [](std::size_t n, std::string_view open, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += open;
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_FALSE(TooDeep(nest(10000, "[", "]")));
  EXPECT_TRUE(TooDeep(nest(10001, "[", "]")));
  EXPECT_FALSE(TooDeep(nest(10000, "{\"k\":", "}")));
  EXPECT_TRUE(TooDeep(nest(10001, "{\"k\":", "}")));
  // Each round opens an array and an object, so 5000 rounds make exactly 10000 levels and 5001
  // make 10002.
  EXPECT_FALSE(TooDeep(nest(5000, "[{\"a\":", "}]")));
  EXPECT_TRUE(TooDeep(nest(5001, "[{\"a\":", "}]")));
  // The closing brackets are missing, yet the depth alone settles the answer.
  EXPECT_TRUE(TooDeep(std::string(200000, '[')));
  // The escaped quote in the middle must not end the string, or the braces after it would count as
  // 20000 levels.
  EXPECT_FALSE(TooDeep("[\"" + std::string(20000, '[') + "\\\"" + std::string(20000, '{') + "\"]"));
  // Closed levels do not add up.
  std::string flat;
  // 40000 arrays are opened in total, but the depth never passes two.
  for (int i = 0; i < 20000; ++i) flat += "[[]]";
  EXPECT_FALSE(TooDeep(flat));
}

}  // namespace
}  // namespace nexil::gofmt
