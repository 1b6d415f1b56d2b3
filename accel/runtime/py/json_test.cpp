/*
 * Checks the reader and writers against Python's own json module, run through testkit::python, and
 * against fixed expectations where the two differ by design. The comparison tests send a corpus as
 * lines of hex, let a script decode and rewrite each document, and match its lines one by one with
 * the results here. Hex keeps documents that contain line feeds or control characters on one line
 * each. The remaining tests pin down layouts, cursor positions, duplicate keys, the depth limit
 * and copying without running Python.
 */
#include "accel/runtime/py/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

#include "tests/testkit/python.h"

namespace accel::py {
namespace {

using testkit::python;

std::string compact(const Json& v) {
  std::string out;
  dumps_into(v, out);
  return out;
}

std::string indented(const Json& v) {
  std::string out;
  dump_into(v, 0, out);
  return out;
}

// What our reader and both writers make of a document; "ERR" when it is
// refused.
std::string round_trip(std::string_view text) {
  // The result must have the shape of the script's print below: OK, the compact text in hex, then
  // the indented text in hex, with one space between them.
  auto v = parse_document(text);
  if (!v) return "ERR";
  return "OK " + testkit::hex(compact(*v)) + " " + testkit::hex(indented(*v));
}

// The slice [:-1] drops the empty piece after the final line feed. JSONDecodeError is a
// ValueError, so one clause covers both malformed JSON and bytes that do not decode as UTF-8.
const char* kPythonRoundTrip = R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        v = json.loads(bytes.fromhex(line).decode())
    except (ValueError, RecursionError):
        print("ERR"); continue
    print("OK", json.dumps(v).encode().hex(), json.dumps(v, indent=2).encode().hex())
)";

TEST(JsonReader, AcceptsAndRefusesAsJsonLoads) {
  const std::vector<std::string> corpus = {
      "10", "10.0", "1E2", "-0", "-0.0", "0", "01", "-", "-x", "-NaN", "+1", ".5", "1.", "1.e5", "1e", "1e+",
      "1e5", "1E-5", "1e400", "-1e400", "1e-400", "2.5e-7", "123456789012345678901234567890.5",
      "170141183460469231731687303715884105727", "-170141183460469231731687303715884105728",
      "NaN", "Infinity", "-Infinity", "nan", "infinity", "-infinity", "Infinit", "NaNx", "true", "false",
      "null", "truex", "tru", "nul", "True", "None", "[]", "{}", "[ ]", "{ }", " \t\n\r[ ]\r\n", "\x0c[]",
      "[]\x0c", "\xc2\xa0[]", "[1,]", "[,1]", "[1 2]", "[1,,2]", "[", "]", "[1", "{\"a\"}", "{\"a\":}",
      "{\"a\":1,}", "{,}", "{\"a\" 1}", "{'a': 1}", "{a: 1}", "{\"a\":1 \"b\":2}", "{\"k\": 1, \"k\": 2}",
      "{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\": {\"x\": 1}, \"a\": []}", "[[], {}, [[]], {\"\": {}}]",
      "\"\"", "\"abc\"", "\"a\tb\"", "\"a\\tb\"", "\"\\u00E9\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"",
      "\"\\u12\"", "\"\\u12g4\"", "\"\\x41\"", "\"\\'\"", "\"\\/\\\\\\\"\\b\\f\\n\\r\\t\"", "\"\\",
      "\"abc", "\"\x7f\"", "\"\x01\"", "\"\n\"", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
      "{\"\xc3\xbc\": \"\xc3\xbc\"}", "[1, 2.5, \"x\", null, true, false, {}, []]",
      "{\"a\": [1, 2], \"b\": {}}", "{\"x\": []}", "  {\"a\" :\t1 ,\n\"b\"\r:[ 1 , 2 ] }  ", "1 2", "[] []",
      "\"\\u0000\"", "\"\\u001f\\u007f\\u0080\\u2028\"", "[1e2, 1E+2, 1e-2, 0.5e1, -0e0]", "-01", "0x10",
      "[-Infinity, NaN, Infinity]", "{\"nan\": NaN}", "[1.7976931348623157e308, 5e-324, 4.9e-324]",
      "[0.1, 0.2, 0.30000000000000004, 1e16, 1e15, 1e-05, 0.0001]", "\xef\xbb\xbf{}",
  };
  const std::string out = python(kPythonRoundTrip, testkit::hex_lines(corpus));
  auto lines = testkit::split_lines(out);
  // Fatal on purpose: with fewer lines than documents, the loop below would index past the end.
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k)
    EXPECT_EQ(round_trip(corpus[k]), lines[k]) << "document [" << corpus[k] << "]";
}

// Documents Python writes from random values, with and without
// ensure_ascii, read back by us and written again.
TEST(JsonReader, RandomDocumentsRoundTripAsPython) {
  // The fixed seed makes a failure repeatable. Strings skip the surrogate range and integers stay
  // within 128 bits, so each value has an exact counterpart here. Most floats come from 64 random
  // bits, which also reaches subnormals, huge exponents and NaNs. Lists and objects stop after
  // five levels, because a depth above 4 yields a scalar.
  const std::string docs = python(R"(
import json, math, random, struct
random.seed(99)
def rstr():
    out = []
    for _ in range(random.randint(0, 12)):
        r = random.random()
        if r < 0.5: out.append(chr(random.randint(0x20, 0x7e)))
        elif r < 0.6: out.append(chr(random.randint(0, 0x1f)))
        elif r < 0.75: out.append(chr(random.randint(0x7f, 0x7ff)))
        elif r < 0.9: out.append(chr(random.choice([random.randint(0x800, 0xd7ff), random.randint(0xe000, 0xffff)])))
        else: out.append(chr(random.randint(0x10000, 0x10ffff)))
    return "".join(out)
def rnum():
    r = random.random()
    if r < 0.3: return random.randint(-2**127, 2**127 - 1)
    if r < 0.5: return random.randint(-1000, 1000)
    if r < 0.9: return struct.unpack('<d', struct.pack('<Q', random.getrandbits(64)))[0]
    return random.choice([0.0, -0.0, 1e16, 1e-5, float('inf'), float('-inf'), float('nan')])
def rval(d):
    r = random.random()
    if d > 4 or r < 0.5:
        return random.choice([None, True, False, rnum(), rnum(), rstr(), rstr()])
    if r < 0.75:
        return [rval(d + 1) for _ in range(random.randint(0, 5))]
    return {rstr(): rval(d + 1) for _ in range(random.randint(0, 5))}
for _ in range(1500):
    v = rval(0)
    print(json.dumps(v).encode().hex())
    print(json.dumps(v, ensure_ascii=False, indent=random.choice([None, 1, 4])).encode().hex())
)");
  std::vector<std::string> corpus;
  for (const auto& line : testkit::split_lines(docs)) {
    std::string bytes;
    // Two hex digits make one byte: "c3" is parsed in base 16 as 195 and stored as a char.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    corpus.push_back(bytes);
  }
  // Two lines for each of the 1500 values, one escaped to ASCII and one with raw UTF-8 and a
  // varying indent.
  ASSERT_EQ(corpus.size(), 3000u);
  auto lines = testkit::split_lines(python(kPythonRoundTrip, testkit::hex_lines(corpus)));
  ASSERT_EQ(lines.size(), corpus.size());
  // Every mismatch is counted, but only the first nine are printed, so that a broad failure stays
  // readable.
  int failures = 0;
  for (std::size_t k = 0; k < corpus.size(); ++k)
    if (round_trip(corpus[k]) != lines[k] && ++failures < 10) ADD_FAILURE() << "document [" << corpus[k] << "]";
  EXPECT_EQ(failures, 0);
}

// Values made by program code: Python must read our text back to the same
// value and write exactly our text again.
TEST(JsonWriter, OutputIsPythonsOwn) {
  // Shifted as unsigned, since 2^127 itself is outside the signed range. The lowest value is then
  // written as -max - 1 further down.
  const Json::Int max = static_cast<Json::Int>((static_cast<unsigned __int128>(1) << 127) - 1);
  std::vector<Json> values;
  values.push_back(Json::object());
  values.push_back(Json::list());
  values.push_back(Json(Json::List{Json::list(), Json::object(), Json(Json::List{Json::list()})}));
  Json nested = Json::object();
  nested.set("a", Json(Json::List{Json(1), Json(2.5), Json("x")}));
  nested.set("b", Json::object());
  nested.set("c", Json(nullptr));
  nested.set("\xc3\xbc", Json(Json::List{Json(Json::Object{{"", Json::list()}})}));
  values.push_back(nested);
  values.push_back(Json(Json::List{Json(max), Json(-max - 1), Json(0), Json(-1)}));
  // 1e16 and 1e-5 are where Python's repr goes over to exponents, and -0.0 shows whether the sign
  // survives.
  values.push_back(Json(Json::List{Json(NAN), Json(INFINITY), Json(-INFINITY), Json(-0.0), Json(1e16), Json(1e-5),
                                   Json(0.1), Json(100.0)}));
  // Covers the short escapes, control characters without one, and UTF-8 of two, three and four
  // bytes up to U+10FFFF, the last code point.
  values.push_back(Json("quote \" backslash \\ slash / \b\f\n\r\t \x01\x1f\x7f \xc2\x80 \xc3\xa9 \xe2\x80\xa8 "
                        "\xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
  values.push_back(Json(true));
  values.push_back(Json(nullptr));
  std::vector<std::string> corpus;
  // All compact texts go first and all indented ones second. The script tells them apart by
  // position alone, using indent=2 from the middle on, so the two loops must keep this order and
  // equal length.
  for (const auto& v : values) corpus.push_back(compact(v));
  for (const auto& v : values) corpus.push_back(indented(v));
  auto lines = testkit::split_lines(python(R"(
import json, sys
items = sys.stdin.read().split("\n")[:-1]
half = len(items) // 2
for k, line in enumerate(items):
    v = json.loads(bytes.fromhex(line).decode())
    print(json.dumps(v, indent=2 if k >= half else None).encode().hex())
)",
                                           testkit::hex_lines(corpus)));
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) EXPECT_EQ(testkit::hex(corpus[k]), lines[k]) << corpus[k];
}

TEST(JsonWriter, Layouts) {
  Json v = Json::object();
  v.set("a", Json(Json::List{Json(1), Json(2)}));
  v.set("b", Json::object());
  EXPECT_EQ(compact(v), "{\"a\": [1, 2], \"b\": {}}");
  EXPECT_EQ(indented(v), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
  Json x = Json::object();
  x.set("x", Json::list());
  EXPECT_EQ(compact(x), "{\"x\": []}");
  EXPECT_EQ(indented(x), "{\n  \"x\": []\n}");
  // Level 2 puts the item at 2 * 3 = 6 spaces and the closing bracket at 2 * 2 = 4, while the
  // opening bracket gets none.
  std::string at_level;
  dump_into(Json(Json::List{Json(1)}), 2, at_level);
  EXPECT_EQ(at_level, "[\n      1\n    ]");
  std::string s;
  json_str("\xc3\xa9\x7f\xf0\x9f\x98\x80", s);
  EXPECT_EQ(s, "\"\\u00e9\\u007f\\ud83d\\ude00\"");
  // Bytes that are not UTF-8 (no str holds them) are U+FFFD each.
  std::string broken;
  // Six replacements are expected: one for ff, two for the cut-off sequence e2 82, and three for
  // ed a0 80, which encodes a surrogate and so is not valid UTF-8. The z between them must
  // survive.
  json_str("a\xff\xe2\x82z\xed\xa0\x80", broken);
  EXPECT_EQ(broken, "\"a\\ufffd\\ufffd\\ufffdz\\ufffd\\ufffd\\ufffd\"");
  // Starting from a non-empty string shows that the writers append and do not overwrite.
  std::string appended = "x=";
  dumps_into(Json(1.0), appended);
  EXPECT_EQ(appended, "x=1.0");
}

// Where Python's own value model has no counterpart here, the reader takes
// the documented choice.
TEST(JsonReader, BeyondPythonsValueModel) {
  // A lone half, two halves kept apart by an x, and a low half before a proper pair. In the last
  // one only the first unit is replaced.
  EXPECT_EQ(compact(*parse_document("\"\\ud83d\"")), "\"\\ufffd\"");
  EXPECT_EQ(compact(*parse_document("\"\\ud83dx\\ude00\"")), "\"\\ufffdx\\ufffd\"");
  EXPECT_EQ(compact(*parse_document("\"\\ude00\\ud83d\\ude00\"")), "\"\\ufffd\\ud83d\\ude00\"");
  // One more than the largest Int, so it becomes a float. The negative number below is one less
  // than the smallest Int, and the one after that is the smallest itself, which must stay exact.
  auto big = parse_document("170141183460469231731687303715884105728");
  ASSERT_TRUE(big && big->is_float());
  EXPECT_EQ(compact(*big), "1.7014118346046923e+38");
  auto small = parse_document("-170141183460469231731687303715884105729");
  ASSERT_TRUE(small && small->is_float());
  auto exact = parse_document("-170141183460469231731687303715884105728");
  ASSERT_TRUE(exact && exact->is_int());
  EXPECT_TRUE(parse_document("10")->is_int());
  EXPECT_TRUE(parse_document("10.0")->is_float());
  EXPECT_TRUE(parse_document("-0")->is_int());
  // Bytes that are not UTF-8 never reach a string.
  for (const char* bad : {"\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xc0\x80\"", "\"\xf4\x90\x80\x80\"", "{\"a\xcc\": 1}"})
    EXPECT_FALSE(parse_document(bad)) << bad;
  // Overlong three- and four-byte forms.
  for (const char* bad : {"\"\xe0\x9f\xbf\"", "\"\xf0\x8f\xbf\xbf\""}) EXPECT_FALSE(parse_document(bad)) << bad;
  // The accepted neighbours of the refused forms: U+0800 and U+10000 are the smallest code points
  // that need three and four bytes. The next line has U+10FFFF, the largest, and U+D7FF, the last
  // before the surrogates.
  EXPECT_TRUE(parse_document("\"\xe0\xa0\x80\xf0\x90\x80\x80\""));
  EXPECT_TRUE(parse_document("\"\xf4\x8f\xbf\xbf\xed\x9f\xbf\""));
}

// The depth, and the exception, where json.loads called at a script's top
// level finds them: a fault before the limit is still a decoding error.
TEST(JsonReader, DeepNestingFailsWhereJsonLoadsDoes) {
  auto nest = [](int depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  std::vector<std::string> docs;
  // The sizes lie on both sides of the limit, plus one far beyond it.
  for (int n : {Parser::kMaxDepth - 1, Parser::kMaxDepth, Parser::kMaxDepth + 1, Parser::kMaxDepth + 2, 200000}) {
    docs.push_back(nest(n, "[", "1", "]"));
    docs.push_back(nest(n, "{\"k\":", "1", "}"));
    // Each repeat opens an object and an array inside one outer array, so n = 995 gives 2 * 497 +
    // 1 = 995 levels and passes, while n = 996 gives 997. Level 996 is then an object, so the
    // message must name an object although the document begins with an array.
    docs.push_back("[" + nest(n / 2, "{\"a\":[", "", "]}") + "]");
  }
  // A bad value at a small depth is a decoding error. In the next document the brackets pass the
  // limit before the x is reached, so the recursion error comes first.
  docs.push_back(nest(10, "[", "x", "]"));
  docs.push_back(std::string(200000, '[') + "x");
  // Stays a decoding error despite its length: after the first brace a key is required, and the
  // second brace is not a quote.
  docs.push_back(std::string(200000, '{'));
  // The nesting is just within the limit, so what fails is the text after the value.
  docs.push_back(nest(Parser::kMaxDepth, "[", "1", "]") + " x");
  const std::string out = python(R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        json.loads(bytes.fromhex(line).decode())
        print("OK")
    except RecursionError as e:
        print("RecursionError", e)
    except ValueError:
        print("json.decoder.JSONDecodeError Expecting value")
)",
                                 testkit::hex_lines(docs));
  auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), docs.size());
  for (std::size_t k = 0; k < docs.size(); ++k) {
    auto v = loads(docs[k]);
    // Both the exception's name and its message are compared, so the wording in loads() has to
    // follow Python's exactly.
    EXPECT_EQ(v ? "OK" : v.error().type + " " + v.error().message, lines[k]) << docs[k].substr(0, 40) << "… of "
                                                                              << docs[k].size() << " bytes";
    EXPECT_EQ(parse_document(docs[k]).has_value(), lines[k] == "OK");
  }
  // Must return a plain failure. Recursion ends at the limit, so the stack used does not grow with
  // the million brackets.
  EXPECT_FALSE(parse_document(std::string(1000000, '[')));
  std::string mixed;
  for (int i = 0; i < 500000; ++i) mixed += "[{\"a\":";
  EXPECT_FALSE(parse_document(mixed));
}

TEST(JsonReader, RepeatedKeysKeepFirstPlaceLastValue) {
  auto v = parse_document("{\"k\": 1, \"k\": 2}");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->entries().size(), 1u);
  EXPECT_EQ(v->get("k")->integer(), 2);

  // Many keys, each repeated: linear, not quadratic, in the number of keys.
  constexpr int kKeys = 100000;
  // The first round gives key i the value i and the second gives it i + 100000. The later value
  // must win, so key0 ends as 100000 and the last key as 199999.
  std::string doc = "{";
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kKeys; ++i) doc += "\"key" + std::to_string(i) + "\": " + std::to_string(i + round * kKeys) + ",";
  // Every pair above ends in a comma, so one more pair is needed before the brace. It also sets
  // key7 a third time.
  doc += "\"key7\": -1}";
  auto start = std::chrono::steady_clock::now();
  auto big = parse_document(doc);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(big);
  // A wide bound, meant to catch a change in growth and not a slow machine. Scanning for each key
  // would take about 100000 * 50000 = 5 billion comparisons in the second round alone.
  EXPECT_LT(took, std::chrono::seconds(10));
  ASSERT_EQ(big->entries().size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(big->entries()[0].key, "key0");
  EXPECT_EQ(big->entries()[0].value.integer(), kKeys);
  EXPECT_EQ(big->entries()[7].value.integer(), -1);
  EXPECT_EQ(big->entries()[kKeys - 1].value.integer(), 2 * kKeys - 1);
}

TEST(JsonParser, CursorRules) {
  Parser p(" 1");
  EXPECT_FALSE(p.value());  // white space before a value is the caller's

  // A word is taken without looking at what follows it. The failed eat must leave the cursor where
  // it is, so that the next one can still succeed.
  Parser t("truex");
  auto v = t.value();
  ASSERT_TRUE(v && v->boolean());
  EXPECT_EQ(t.pos(), 4u);
  EXPECT_FALSE(t.eat('y'));
  EXPECT_EQ(t.pos(), 4u);
  EXPECT_TRUE(t.eat('x'));
  EXPECT_TRUE(t.at_end());

  Parser e("1e ");
  auto one = e.value();
  ASSERT_TRUE(one && one->is_int());
  EXPECT_EQ(e.pos(), 1u);  // the e is left for the caller

  // Starts on the opening quote at offset 2. The literal is six bytes long, with the escape taking
  // two, so the cursor ends at 8, just after the closing quote.
  Parser s("x \"a\\nb\" y", 2);
  auto str = s.string();
  ASSERT_TRUE(str);
  EXPECT_EQ(*str, "a\nb");
  EXPECT_EQ(s.pos(), 8u);
  Parser not_quote("abc");
  EXPECT_FALSE(not_quote.string());
}

TEST(JsonValue, LookupAndCopies) {
  Json o = Json::object();
  // Appending through entries() bypasses the search in set(), which is how one key can appear
  // twice. The checks below show that get() and set() both use the first entry and leave the
  // second alone.
  o.entries().push_back(Entry{"k", Json(1)});
  o.entries().push_back(Entry{"k", Json(2)});  // program code may repeat keys
  EXPECT_EQ(o.get("k")->integer(), 1);
  EXPECT_EQ(o.get("missing"), nullptr);
  EXPECT_EQ(Json(5).get("k"), nullptr);
  o.set("k", Json("x"));
  EXPECT_EQ(o.entries()[0].value.str(), "x");
  EXPECT_EQ(o.entries()[1].value.integer(), 2);

  Json copy = o.clone();
  // Changes the copy to another kind altogether. The original must keep its string, which shows
  // that the two share no storage.
  copy.entries()[0].value = Json(Json::List{Json(true)});
  EXPECT_EQ(o.entries()[0].value.str(), "x");
  EXPECT_TRUE(copy != o);
  EXPECT_EQ(Json(nullptr).type_name(), "NoneType");
  EXPECT_EQ(Json::object().type_name(), "dict");
  EXPECT_EQ(Json(3.0).type_name(), "float");
}

}  // namespace
}  // namespace accel::py
