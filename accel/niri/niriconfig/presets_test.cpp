// Animation presets: Python's equality and number forms they rest on, the
// merge of the shipped and the user's presets, the preset the
// configuration matches, and the rewrite of the animations block.
#include "accel/niri/niriconfig/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/niri/niriconfig/testing.h"
#include "accel/runtime/py/json.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;
using py::Json;

// The section's path below the niri configuration directory: tests that build the expected file
// name themselves join it to e.dir.
constexpr const char* kSection = "config.d/60-animations.kdl";
// What standard error must hold ahead of the exception line. TheExceptionTable compares the whole
// stream with this, the exception and one line break, so a further line printed there fails the
// test.
const std::string kTraceback = "Traceback (most recent call last):\n  (nexil-accel)\n";

// Fails the test but still returns a null-like default value, because gtest's ASSERT macros return
// without a value and so cannot stand in a function that returns one. The failure message carries
// the text that did not parse.
Json parse(const std::string& text) {
  auto v = py::parse_document(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return Json();
  return std::move(*v);
}

// Comparing dumped text is stricter than py_eq: key order and number spelling count, so {"id":
// 1.0} and {"id": 1} differ here although Python calls them equal.
std::string dumped(const Json& v) {
  std::string out;
  py::dumps_into(v, out);
  return out;
}

// The sandbox with a shipped presets file under the shell root and,
// optionally, the user's.
struct PresetEnv : SectionEditor {
  fs::path shipped() const { return box.root / "shell/defaults/niri-animation-presets.json"; }
  // The user's file lives in one of two directories, "nexil" or "vivid-lattice"; the argument lets
  // the merge test fill either one.
  fs::path user(const char* dir = "nexil") const { return box.config / dir / "niri-animation-presets.json"; }
  // An empty user_text leaves the user's file absent rather than empty, so a row without user
  // presets exercises the missing file.
  void presets(const std::string& shipped_text, const std::string& user_text = "") {
    testkit::write_file(shipped(), shipped_text);
    if (!user_text.empty()) testkit::write_file(user(), user_text);
  }
};

// The preset of the worked example: one spring, one easing.
const std::string kExampleTypes =
    R"({"window-open": {"spring": [0.8, 1000, 0.0001]}, "window-close": {"duration-ms": 150, "curve": "ease-out-expo"}})";
// The tests cut this text by offset. "animations {\n" is 13 characters and "    // off\n" 11, so
// the slowdown line starts at 24 and, with its line break, ends before 41; substr(0, 24) +
// substr(41) is the block without a slowdown. There is no line break at the end, so each case adds
// its own.
const std::string kExampleBlock =
    "animations {\n"
    "    // off\n"
    "    slowdown 2.0\n"
    "\n"
    "    window-open {\n"
    "        spring damping-ratio=0.8 stiffness=1000 epsilon=0.0001\n"
    "    }\n"
    "\n"
    "    window-close {\n"
    "        duration-ms 150\n"
    "        curve \"ease-out-expo\"\n"
    "    }\n"
    "}";

// Both arguments are JSON text pasted in as it stands, so a string id brings its own quotes and
// any kind of value can be tried. one_preset("\"x\"", "[]") gives {"default": "a", "presets":
// [{"id": "x", "types": []}]}.
std::string one_preset(const std::string& id_json, const std::string& types_json) {
  return R"({"default": "a", "presets": [{"id": )" + id_json + R"(, "types": )" + types_json + "}]}";
}

// Python's == over every pair of a corpus of values, NaN aside (json's one
// NaN object is equal to itself by identity, which no value here has).
TEST(NiriPresetEquality, PythonsEqualityOverACorpus) {
  // The values are chosen to meet across kinds: false, 0, 0.0 and -0.0 are equal, as are true, 1
  // and 1.0, also inside lists and dicts, while the string "1" equals none of them. The last two
  // look alike when shown but are different code points, so they must stay unequal. Each value has
  // to fit on one line, since the lines are the separator below.
  const std::vector<std::string> corpus = {
      "null", "true", "false", "0", "1", "-1", "0.0", "-0.0", "1.0", "1.5", "2", "1e300", "Infinity", "-Infinity",
      "9007199254740993", "\"\"", "\"1\"", "\"a\"", "\"A\"", "[]", "[1]", "[1.0]", "[true]", "[1, 2]", "[2, 1]",
      "[[]]", "[null]", "{}", "{\"a\": 1}", "{\"a\": 1.0}", "{\"a\": true}", "{\"b\": 1}", "{\"a\": 1, \"b\": 2}",
      "{\"b\": 2, \"a\": 1}", "{\"a\": [1, {\"c\": null}]}", "{\"a\": [1.0, {\"c\": null}]}",
      "{\"a\": [1, {\"c\": false}]}", "\"\\u00e9\"", "\"e\\u0301\""};
  std::string input;
  for (const auto& v : corpus) input += v + "\n";
  // Python loads the same values and prints one digit for each ordered pair, the left value in the
  // outer loop. Ordered pairs also test that equality is symmetric.
  const std::string python = testkit::python(
      "import json,sys\n"
      "vs=[json.loads(l) for l in sys.stdin.read().splitlines()]\n"
      "print(''.join('1' if a == b else '0' for a in vs for b in vs))\n",
      input);
  // The loops nest as in the Python script, so position i * n + j stands for the same pair in both
  // strings. Each side is parsed anew, so no pair is one object compared with itself.
  std::string ours;
  for (const auto& a : corpus)
    for (const auto& b : corpus) ours += py_eq(parse(a), parse(b)) ? '1' : '0';
  EXPECT_EQ(ours + "\n", python);

  // Here the same object is on both sides, and the answer must still be false: py_eq goes by
  // value, and NaN is unequal to itself even when nested in a list.
  const Json nan = parse("NaN");
  EXPECT_FALSE(py_eq(nan, nan));
  EXPECT_FALSE(py_eq(parse("[NaN]"), parse("[NaN]")));
  // A duplicate key: the first entry of the second object is the one met.
  EXPECT_FALSE(py_eq(parse(R"({"a": 1, "b": 2})"), parse(R"({"a": 2, "a": 1})")));
}

TEST(NiriPresetNormalForm, AsPythonsSubstitutionsWriteIt) {
  // Python's pattern takes digits wherever they stand, and the odd numbers pin that down: "3."
  // becomes "3.0.", ".5" becomes ".5.0", "1e5" becomes "1.0e5.0", "--2" becomes "--2.0", "007"
  // becomes "7.0", and vec4 in the shader becomes vec4.0. The 401-digit number overflows to inf.
  // The separator row holds white space outside ASCII and control characters that Python's \s
  // matches; its literal is split before "em" because the e would otherwise be read as part of the
  // hex escape.
  const std::vector<std::string> bodies = {
      "",
      "\n        spring damping-ratio=1.0 stiffness=800 epsilon=0.00010\n    ",
      "spring damping-ratio=1 stiffness=800.0 epsilon=0.0001",
      "duration-ms 150\n\t\tcurve \"ease-out-expo\"   ",
      "curve \"cubic-bezier\" 0.05 0.7 0.1 1 // feel",
      "x=-0 y=-12.50 z=3. w=.5 v=1e5 u=--2 t=007",
      "big 123456789012345678901234567890 huge 1" + std::string(400, '0'),
      "\x1c sep\x1f\xc2\xa0nbsp\xe2\x80\x83" "em\xe3\x80\x80 end \xe2\x80\xa8",
      "custom-shader r\"\n            vec4 f() { return vec4(1.0); }\n        \"",
  };
  // The bodies travel as hex, one to a line, because they hold line breaks and separators at which
  // splitlines would cut them. The result comes back as hex for the same reason.
  const std::string python = testkit::python(
      "import re,sys\n"
      "for l in sys.stdin.read().splitlines():\n"
      "    t=bytes.fromhex(l).decode()\n"
      "    t=re.sub(r'-?[0-9]+(?:\\.[0-9]+)?', lambda m: repr(float(m.group(0))), t)\n"
      "    t=re.sub(r'\\s+', ' ', t).strip()\n"
      "    print(t.encode().hex())\n",
      testkit::hex_lines(bodies));
  std::vector<std::string> ours;
  for (const auto& b : bodies) ours.push_back(normalize_animation_block(b));
  EXPECT_EQ(testkit::hex_lines(ours), python);
}

TEST(NiriPresetLines, TypeConfigurationsAsBlockLines) {
  // The first rows fix the number forms. Damping 1 is written 1.0, stiffness is cut to an integer
  // (800.9 gives 800, true gives 1), and 0.123456 is rounded to 0.1235 while 1e-05 ends as 0. A
  // spring wins over a duration-ms beside it. A null curve becomes the text "None", as Python's
  // str writes it. In a shader each line gets 12 spaces, a blank line stays empty, "\r\n" counts
  // as one break, and an empty shader writes no entry.
  const struct {
    std::string config;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"spring": [0.8, 1000, 0.0001]})", {"spring damping-ratio=0.8 stiffness=1000 epsilon=0.0001"}},
      {R"({"spring": [1, 800.9, "0.5"], "duration-ms": 3})", {"spring damping-ratio=1.0 stiffness=800 epsilon=0.5"}},
      {R"({"spring": [0.123456, true, 1e-05]})", {"spring damping-ratio=0.1235 stiffness=1 epsilon=0"}},
      {R"({"duration-ms": 150, "curve": "ease-out-expo"})", {"duration-ms 150", "curve \"ease-out-expo\""}},
      {R"({"duration-ms": 99.9, "curve": null, "curve-args": []})", {"duration-ms 99", "curve \"None\""}},
      {R"({"duration-ms": "250", "curve": 1.0, "curve-args": [0.05, 0.7, 0.1, 1]})",
       {"duration-ms 250", "curve \"1.0\" 0.05 0.7 0.1 1.0"}},
      {R"({"duration-ms": 1, "curve": "linear", "custom-shader": "a\n\n  b\r\nc"})",
       {"duration-ms 1", "curve \"linear\"",
        "custom-shader r\"\n            a\n\n              b\n            c\n        \""}},
      // Quotes in a shader would end a plain raw string: enough `#` for
      // none of them to.
      {R"({"duration-ms": 1, "curve": "linear", "custom-shader": "s = \"x\";"})",
       {"duration-ms 1", "curve \"linear\"", "custom-shader r#\"\n            s = \"x\";\n        \"#"}},
      {R"({"duration-ms": 1, "curve": "linear", "custom-shader": "a\"#b\"##"})",
       {"duration-ms 1", "curve \"linear\"", "custom-shader r###\"\n            a\"#b\"##\n        \"###"}},
      {R"({"duration-ms": 1, "curve": "linear", "custom-shader": ""})", {"duration-ms 1", "curve \"linear\""}},
  };
  for (const auto& c : cases) {
    auto lines = animation_type_lines(parse(c.config));
    // Must stop the test here: reading *lines when it holds an error is undefined behaviour.
    ASSERT_TRUE(lines.has_value()) << c.config << ": " << lines.error().type << " " << lines.error().message;
    EXPECT_EQ(*lines, c.lines) << c.config;
  }
}

TEST(NiriPresetMerge, ShippedThenTheUsersPresets) {
  const std::string a = R"({"id": "a", "types": {}})";
  const std::string b = R"({"id": "b", "name": "B", "types": {"window-open": {"spring": [1, 2, 3]}}})";
  // Three rules hide in these rows. A "user" key already in a user preset keeps its place and is
  // overwritten with true. Ids match by Python's equality, so the user's 1.0 replaces the shipped
  // 1, and the shipped true, equal to both, stays because one place is taken. A user entry counts
  // if its id is truthy and its types is a dict, even an empty one: {"id": "c", "types": {}} is
  // kept, while id 0, id "" and types [] are dropped.
  const struct {
    const char* name;
    std::string shipped, user;
    std::string want;
    // When true, the row's user text goes to vivid-lattice and a decoy preset "no" goes to nexil;
    // the decoy turning up in the result would show that the wrong file was read.
    bool vivid = false;
  } cases[] = {
      {"no files", "", "", R"({"default": "", "presets": []})"},
      {"shipped file not one value", R"({"presets": []} x)", "", R"({"default": "", "presets": []})"},
      {"shipped only", R"({"default": "a", "presets": [)" + a + "," + b + "]}", "",
       R"({"default": "a", "presets": [{"id": "a", "types": {}}, {"id": "b", "name": "B", "types": {"window-open": {"spring": [1, 2, 3]}}}]})"},
      {"no presets key", R"({"default": 5})", "", R"({"default": 5, "presets": []})"},
      {"a user preset takes the shipped place, a new one goes last",
       R"({"presets": [)" + a + "," + b + "]}",
       R"({"presets": [{"id": "c", "types": {}}, {"types": {}, "id": "a", "user": false, "x": 1}]})",
       R"({"presets": [{"types": {}, "id": "a", "user": true, "x": 1}, {"id": "b", "name": "B", "types": {"window-open": {"spring": [1, 2, 3]}}}, {"id": "c", "types": {}, "user": true}]})"},
      {"ids equal as Python compares them", R"({"presets": [{"id": 1, "types": {}}, {"id": true}]})",
       R"({"presets": [{"id": 1.0, "types": {"t": {}}}]})",
       R"({"presets": [{"id": 1.0, "types": {"t": {}}, "user": true}, {"id": true}]})"},
      {"user presets that are not presets are ignored", R"({"presets": []})",
       R"({"presets": [{"id": "", "types": {}}, {"id": 0, "types": {}}, {"id": "x"}, {"id": "y", "types": []}, 7, "z"]})",
       R"({"presets": []})"},
      {"a user list that is a string yields nothing", R"({"presets": []})", R"({"presets": "abc"})",
       R"({"presets": []})"},
      {"a user list that is a dict yields nothing", R"({"presets": []})", R"({"presets": {"id": "q", "types": {}}})",
       R"({"presets": []})"},
      {"a user document that is no object", R"({"presets": []})", R"([{"id": "q", "types": {}}])",
       R"({"presets": []})"},
      {"vivid-lattice is read when it exists", R"({"presets": []})", R"({"presets": [{"id": "v", "types": {}}]})",
       R"({"presets": [{"id": "v", "types": {}, "user": true}]})", true},
  };
  for (const auto& c : cases) {
    // A new sandbox for each row, so that no presets file of an earlier row is merged into this
    // one.
    PresetEnv e;
    if (!c.shipped.empty()) testkit::write_file(e.shipped(), c.shipped);
    if (!c.user.empty()) testkit::write_file(e.user(c.vivid ? "vivid-lattice" : "nexil"), c.user);
    // With vivid-lattice there, nexil's file is not read.
    if (c.vivid) testkit::write_file(e.user("nexil"), R"({"presets": [{"id": "no", "types": {}}]})");
    auto merged = load_presets();
    ASSERT_TRUE(merged.has_value()) << c.name << ": " << merged.error().message;
    // Compared as text, so the order of presets, the order of keys and spellings such as 1.0 are
    // all part of what is tested.
    EXPECT_EQ(dumped(*merged), c.want) << c.name;
  }
}

// What the former script died of, through both commands: nothing on
// standard output and nothing written.
TEST(NiriPresets, TheExceptionTable) {
  // Holds a window-open block, so that a preset naming window-open has something to be compared
  // with when get-animation-presets looks for the active one.
  const std::string block = "animations {\n    window-open {\n        duration-ms 1\n    }\n}\n";
  // The same defect can count differently by where it is met. A shipped list that is a string or a
  // dict raises, while in a user file it yields nothing (see NiriPresetMerge); a number or boolean
  // in the user file raises as well. A preset without types stops apply with KeyError 'types', yet
  // get treats it as matching any animations block and here stumbles over its missing id instead.
  // In the last two rows the presets are sound and the configuration is the bad input: byte 0xff
  // cannot start a UTF-8 character.
  const struct {
    std::vector<std::string> words;
    std::string shipped, user;
    std::string exception;
    // Empty means the default chosen in the loop: an animations block with just a slowdown and no
    // type blocks.
    std::string section = "";
  } cases[] = {
      {{"get-animation-presets"}, R"({"presets": "abc"})", "", "TypeError: 'str' object is not iterable"},
      {{"apply-animation-preset", "x"}, R"({"presets": {"id": "x"}})", "", "TypeError: 'dict' object is not iterable"},
      {{"get-animation-presets"}, R"({"presets": null})", "", "TypeError: 'NoneType' object is not iterable"},
      {{"get-animation-presets"}, R"({"presets": []})", R"({"presets": 1.5})",
       "TypeError: 'float' object is not iterable"},
      {{"get-animation-presets"}, R"({"presets": []})", R"({"presets": false})",
       "TypeError: 'bool' object is not iterable"},
      {{"get-animation-presets"}, R"([1, 2])", "", "AttributeError: 'list' object has no attribute 'get'"},
      {{"get-animation-presets"}, R"({"presets": [3]})", R"({"presets": [{"id": "u", "types": {}}]})",
       "AttributeError: 'int' object has no attribute 'get'"},
      {{"get-animation-presets"}, R"({"presets": ["p"]})", "", "AttributeError: 'str' object has no attribute 'get'",
       block},
      {{"apply-animation-preset", "x"}, R"({"presets": [null, {"id": "x"}]})", "",
       "AttributeError: 'NoneType' object has no attribute 'get'"},
      {{"get-animation-presets"}, one_preset("\"x\"", "[]"), "",
       "AttributeError: 'list' object has no attribute 'items'", block},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", "\"t\""), "",
       "AttributeError: 'str' object has no attribute 'items'"},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": 1})"), "",
       "AttributeError: 'int' object has no attribute 'items'"},
      {{"get-animation-presets"}, one_preset("\"x\"", R"({"window-open": {"spring": 1}})"), "",
       "TypeError: cannot unpack non-iterable value", block},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": {"spring": [1, 2]}})"), "",
       "ValueError: expected 3 values to unpack, got 2"},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": {"curve": "linear"}})"), "",
       "KeyError: 'duration-ms'"},
      {{"get-animation-presets"}, one_preset("\"x\"", R"({"window-open": {"duration-ms": 1}})"), "",
       "KeyError: 'curve'", block},
      {{"apply-animation-preset", "x"},
       one_preset("\"x\"", R"({"window-open": {"duration-ms": 1, "curve": "c", "curve-args": "0.5"}})"), "",
       "TypeError: curve-args is not a list"},
      {{"apply-animation-preset", "x"},
       one_preset("\"x\"", R"({"window-open": {"duration-ms": 1, "curve": "c", "custom-shader": 7}})"), "",
       "AttributeError: 'int' object has no attribute 'splitlines'"},
      {{"apply-animation-preset", "x"}, R"({"presets": [{"id": "x"}]})", "", "KeyError: 'types'"},
      {{"get-animation-presets"}, R"({"presets": [{"name": "no id"}]})", "", "KeyError: 'id'", block},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": {"spring": ["x", 1, 1]}})"), "",
       "ValueError: could not convert string to float: 'x'"},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": {"spring": [1, 1, NaN]}})"), "",
       "ValueError: cannot convert float NaN to integer"},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", R"({"window-open": {"duration-ms": null, "curve": 1}})"),
       "", "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {{"apply-animation-preset", "x"}, one_preset("\"x\"", "{}"), "",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", "\xff"},
      {{"get-animation-presets"}, one_preset("\"x\"", "{}"), "",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", "\xff"},
  };
  for (const auto& c : cases) {
    PresetEnv e;
    // Installed although niri must not run: the fake records its calls, which is how the last
    // check of the loop can prove there were none.
    e.box.fake("niri");
    e.presets(c.shipped, c.user);
    const std::string section = c.section.empty() ? "animations {\n    slowdown 3\n}\n" : c.section;
    const fs::path file = e.place(Place::ConfigD, kSection, section);
    const Printed p = cli(c.words);
    EXPECT_EQ(p.status, 1) << c.exception;
    EXPECT_EQ(p.out, "") << c.exception;
    EXPECT_EQ(p.err, kTraceback + c.exception + "\n");
    // The section must be byte for byte what was placed: an exception may not leave a half-done
    // rewrite, whichever command raised it.
    EXPECT_EQ(testkit::read_file(file), section) << c.exception;
    EXPECT_TRUE(e.box.fake("niri").calls().empty()) << c.exception;
  }
}

TEST(NiriPresets, TheActivePreset) {
  // The order of the list matters, because the first preset that matches is the active one.
  // "catch-all" has no types and so matches any animations block; it stands last, where it catches
  // just what the others refuse. Placed first it would hide them.
  const std::string shipped =
      R"({"default": "calm", "presets": [)"
      R"({"id": "calm", "types": {"window-open": {"spring": [1.0, 800, 0.0001]}, "window-close": {"duration-ms": 150, "curve": "ease-out-quad", "curve-args": [0.25, 1]}}},)"
      R"({"id": "open-only", "types": {"window-open": {"spring": [0.5, 100, 0.01]}}},)"
      R"({"id": 42, "types": {"window-movement": {"duration-ms": 5, "curve": "linear"}}},)"
      R"({"id": "catch-all"}]})";
  // Each number is spelled unlike the lines the preset yields: 1 for 1.0, 800.0 for 800, 0.00010
  // for 0.0001. Both sides normalize to damping-ratio=1.0 stiffness=800.0 epsilon=0.0001 and so
  // compare equal.
  const std::string calm =
      "animations {\n    window-open {\n        spring damping-ratio=1 stiffness=800.0 epsilon=0.00010\n    }\n"
      "    window-close {\n        duration-ms 150\n        curve \"ease-out-quad\" 0.25 1\n    }\n}\n";
  // The expected id is JSON text, hence the inner quotes and the bare 42. Type blocks may come in
  // another order than the preset's, and entries it does not name, such as slowdown or off, do not
  // count. A comment inside a type block does count, as normalizing leaves it in the text; "calm"
  // then fails and "catch-all" is reached. Without a top-level animations block nothing matches,
  // not even "catch-all", and the id is the empty string.
  const struct {
    const char* name;
    std::string text;
    std::string active;
  } cases[] = {
      {"numbers in another form", calm, "\"calm\""},
      {"spacing and line breaks",
       "layout {}\nanimations {\n    window-close { duration-ms 150\n curve   \"ease-out-quad\"\t0.25\n1.0 }\n"
       "    window-open { spring damping-ratio=1.0 stiffness=800 epsilon=0.0001 }\n    slowdown 4\n}\n",
       "\"calm\""},
      {"a comment inside a type block breaks the match",
       "animations {\n    window-open {\n        spring damping-ratio=1.0 stiffness=800 epsilon=0.0001 // soft\n    }\n"
       "    window-close {\n        duration-ms 150\n        curve \"ease-out-quad\" 0.25 1\n    }\n}\n",
       "\"catch-all\""},
      {"types the preset does not name are not compared",
       "animations {\n    off\n    window-open { spring damping-ratio=0.5 stiffness=100 epsilon=0.01 }\n"
       "    window-close { duration-ms 9; }\n}\n",
       "\"open-only\""},
      {"an id of any kind", "animations {\n    window-movement {\n        duration-ms 5\n        curve \"linear\"\n    }\n}\n",
       "42"},
      {"a preset without types matches any animations block", "animations {}\n", "\"catch-all\""},
      {"no animations block", "layout {\n}\n", "\"\""},
      {"a nested animations block is not read", "outer {\n" + calm + "}\n", "\"\""},
  };
  // Each text is tried in both places the configuration can hold it, and the answer may not depend
  // on which one it is.
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      PresetEnv e;
      e.presets(shipped);
      e.place(where, kSection, c.text);
      const Printed p = cli({"get-animation-presets", "ignored"});
      EXPECT_EQ(p.status, 0) << c.name;
      EXPECT_EQ(p.err, "") << c.name;
      // The pointer from get leads into the temporary that parse returns, which lives until the
      // end of this full expression; it must not be kept for a later statement. With no user file,
      // the presets come out as shipped, without a "user" mark.
      EXPECT_EQ(p.out, "{\"default\": \"calm\", \"active\": " + c.active + ", \"presets\": " +
                           dumped(*parse(shipped).get("presets")) + "}\n")
          << c.name << " in " << name_of(where);
    }
  }
  // No configuration at all: nothing is active.
  PresetEnv e;
  // "catch-all" would match any animations block, so the empty active id can come just from there
  // being no block. The document has no default key either, which is printed as an empty string.
  e.presets(R"({"presets": [{"id": "catch-all"}]})");
  EXPECT_EQ(cli({"get-animation-presets"}).out, R"({"default": "", "active": "", "presets": [{"id": "catch-all"}]})"
                                                "\n");
}

TEST(NiriPresets, ApplyRewritesTheAnimationsBlock) {
  // Only an off and a slowdown directly inside animations survive. In the second row the slowdown
  // 9 and the off within window-open, the commented slowdown 7 and the remark on the head line are
  // all dropped, and the kept slowdown is indented anew but keeps its inner spaces. Without an off
  // the commented "// off" is written. Text outside the block stays, apart from blank lines next
  // to it. A file that ends without a line break still does after a replacement, while an appended
  // block gets one.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"the worked example", "animations {\n    slowdown 2.0\n}\n", kExampleBlock + "\n"},
      {"off and slowdown kept, everything else the preset's",
       "// mine\nanimations { // old\n    off\n  slowdown   0.5  \n    window-open {\n        slowdown 9\n        off\n"
       "    }\n    window-movement { duration-ms 1; }\n    // slowdown 7\n}\n// after\n",
       "// mine\nanimations {\n    off\n    slowdown   0.5\n\n    window-open {\n"
       "        spring damping-ratio=0.8 stiffness=1000 epsilon=0.0001\n    }\n\n    window-close {\n"
       "        duration-ms 150\n        curve \"ease-out-expo\"\n    }\n}\n// after\n"},
      {"the line break before the head stays, blank lines after it go",
       "layout {\n}\n\n\n  animations {\n    slowdown 2.0\n}", "layout {\n}\n" + kExampleBlock},
      {"no animations block: appended after one empty line", "layout {\n    gaps 8\n}\n\n\n",
       "layout {\n    gaps 8\n}\n\n" + kExampleBlock.substr(0, 24) + kExampleBlock.substr(41) + "\n"},
      {"an empty file", "", kExampleBlock.substr(0, 24) + kExampleBlock.substr(41) + "\n"},
      {"white space only", " \n\n", kExampleBlock.substr(0, 24) + kExampleBlock.substr(41) + "\n"},
  };
  // Guards the offsets 24 and 41 used in the rows above: once kExampleBlock changes before its
  // slowdown line, this fails first instead of leaving puzzling differences below.
  ASSERT_EQ(kExampleBlock.substr(24, 16), "    slowdown 2.0");
  for (const Place where : {Place::ConfigD, Place::ConfigKdl}) {
    for (const auto& c : cases) {
      PresetEnv e;
      e.box.fake("niri");
      e.presets(one_preset("\"ex\"", kExampleTypes));
      const fs::path file = e.place(where, kSection, c.before);
      const Printed p = cli({"apply-animation-preset", "ex", "ignored"});
      EXPECT_EQ(p.status, 0) << c.name << "\n" << p.out << p.err;
      // The document names the file that was really changed, so with ConfigKdl it must be the path
      // that place returned and not the section's usual one.
      EXPECT_EQ(p.out, "{\"success\": true, \"file\": \"" + file.string() + "\"}\n") << c.name;
      EXPECT_EQ(testkit::read_file(file), c.after) << c.name << " in " << name_of(where);
      // One call for each apply: niri is asked about the result once, and neither skipped nor
      // asked again.
      EXPECT_EQ(e.box.fake("niri").calls().size(), 1u) << c.name;
    }
  }
}

TEST(NiriPresets, ApplyWithoutAnyConfigurationCreatesTheSection) {
  PresetEnv e;
  e.box.fake("niri");
  // The directory exists but holds no section file, so the command has to choose the file name
  // itself and create it. The result equals that for an empty file.
  fs::create_directories(e.dir / "config.d");
  e.presets(one_preset("\"ex\"", kExampleTypes));
  const Printed p = cli({"apply-animation-preset", "ex"});
  const fs::path file = e.dir / kSection;
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(p.out, "{\"success\": true, \"file\": \"" + file.string() + "\"}\n");
  EXPECT_EQ(testkit::read_file(file), kExampleBlock.substr(0, 24) + kExampleBlock.substr(41) + "\n");
}

TEST(NiriPresets, ApplyKeepsTheFileWhenNiriRejectsTheResult) {
  PresetEnv e;
  // The fake exits with 1, which stands for niri refusing the new configuration.
  e.box.fake("niri").answer({.exit_code = 1, .err = "Error: bad\n", .scripted = true});
  e.presets(one_preset("\"ex\"", kExampleTypes));
  const std::string before = "animations {\n    slowdown 2.0\n}\n";
  const fs::path file = e.place(Place::ConfigD, kSection, before);
  const Printed p = cli({"apply-animation-preset", "ex"});
  EXPECT_EQ(p.status, 1);
  // Just the start is compared, as the rest of the message is not this test's concern.
  EXPECT_TRUE(p.out.starts_with("{\"success\": false, \"error\": ")) << p.out;
  // After a refusal the old text must be back or never have been replaced; the test looks at the
  // file as it is once the command has ended.
  EXPECT_EQ(testkit::read_file(file), before);
  EXPECT_EQ(e.box.fake("niri").calls().size(), 1u);
}

// What the command answers itself: a failure document, nothing written,
// niri never asked.
TEST(NiriPresets, ApplyFailureDocuments) {
  // "bad-name" has a valid type ahead of the bad one, so a check made while writing would already
  // have put window-open into the file. The curve of "quote" holds a quote, a line break and a
  // brace at once and thereby fixes which is reported: the line break. "separator" shows that
  // U+2028 counts as a line break too. In "listed" the curve is a list, and the quote is found in
  // its text form, so the check covers what would be written and not just strings.
  const std::string shipped =
      R"({"presets": [{"id": 7, "types": {}}, {"id": "ok", "types": {}},)"
      R"({"id": "bad-name", "types": {"window-open": {"spring": [1, 1, 1]}, "window-close\nspawn-at-startup \"x\"": {"spring": [1, 1, 1]}}},)"
      R"({"id": "spaced", "types": {"window open": {"spring": [1, 1, 1]}}},)"
      R"({"id": "é", "types": {"window-opén": {"spring": [1, 1, 1]}}},)"
      R"({"id": "quote", "types": {"window-open": {"duration-ms": 1, "curve": "linear\" 1\n}\nspawn-at-startup \"sh"}}},)"
      R"({"id": "only-quote", "types": {"window-open": {"duration-ms": 1, "curve": "a\"b"}}},)"
      R"({"id": "backslash", "types": {"window-open": {"duration-ms": 1, "curve": "a\\"}}},)"
      R"({"id": "control", "types": {"window-open": {"duration-ms": 1, "curve": "a\u0001"}}},)"
      R"({"id": "separator", "types": {"window-open": {"duration-ms": 1, "curve": "a\u2028b"}}},)"
      R"({"id": "brace", "types": {"window-open": {"duration-ms": 1, "curve": "linear }"}}},)"
      R"({"id": "listed", "types": {"window-open": {"duration-ms": 1, "curve": ["a\"b"]}}}]})";
  // The word from the command line is a string, and no string equals a number in Python, so "7"
  // does not find the shipped id 7. Ids are also matched with case, so "OK" does not find "ok".
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"apply-animation-preset"}, "Usage: apply-animation-preset ID"},
      {{"apply-animation-preset", "nope"}, "Unknown animation preset: nope"},
      {{"apply-animation-preset", "7"}, "Unknown animation preset: 7"},
      {{"apply-animation-preset", "OK"}, "Unknown animation preset: OK"},
      {{"apply-animation-preset", "bad-name"},
       "Animation preset bad-name: type name may hold only ASCII letters, digits, - and _"},
      {{"apply-animation-preset", "spaced"},
       "Animation preset spaced: type name may hold only ASCII letters, digits, - and _"},
      {{"apply-animation-preset", "\xc3\xa9"},
       "Animation preset \xc3\xa9: type name may hold only ASCII letters, digits, - and _"},
      {{"apply-animation-preset", "quote"}, "Animation preset quote: curve may not hold a line break"},
      {{"apply-animation-preset", "only-quote"}, "Animation preset only-quote: curve may not hold a double quote"},
      {{"apply-animation-preset", "backslash"}, "Animation preset backslash: curve may not hold a backslash"},
      {{"apply-animation-preset", "control"},
       "Animation preset control: curve may not hold a control character (U+0001)"},
      {{"apply-animation-preset", "separator"}, "Animation preset separator: curve may not hold a line break"},
      {{"apply-animation-preset", "listed"}, "Animation preset listed: curve may not hold a double quote"},
      {{"apply-animation-preset", "brace"}, "Animation preset brace: curve may not hold a brace"},
  };
  for (const auto& c : cases) {
    PresetEnv e;
    e.box.fake("niri");
    e.presets(shipped);
    const std::string before = "animations {\n    slowdown 3\n}\n";
    const fs::path file = e.place(Place::ConfigD, kSection, before);
    const Printed p = cli(c.words);
    std::string want;
    // Built with the JSON writer instead of by hand, so the é in one id is escaped here as the
    // command escapes it.
    py::dumps_into(Json(Json::Object{{"success", Json(false)}, {"error", Json(c.error)}}), want);
    EXPECT_EQ(p.status, 1) << c.error;
    EXPECT_EQ(p.out, want + "\n");
    // Unlike in TheExceptionTable, the refusal is an answer on standard output, so there is no
    // traceback.
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(testkit::read_file(file), before) << c.error;
    EXPECT_TRUE(e.box.fake("niri").calls().empty()) << c.error;
  }
}

TEST(NiriPresets, AShaderWithQuotesIsWrittenRawAndThenActive) {
  PresetEnv e;
  e.box.fake("niri");
  // Holds a quote followed by one #, twice. That would end a raw string opened with r#", so two #
  // are needed, one more than the longest run after a quote. The braces and the // are there for
  // reading it back, where they must not be taken for the configuration's own.
  const std::string shader = "vec4 f() {\n    // \"quoted\"# and \"#more\n    return vec4(1.0);\n}";
  // Built as values and then dumped, so the writer escapes the shader's quotes and line breaks and
  // the presets file stays valid JSON.
  Json types = Json::object();
  types.set("window-open", Json(Json::Object{{"duration-ms", Json(250)},
                                             {"curve", Json("linear")},
                                             {"custom-shader", Json(shader)}}));
  // "other" comes first and names window-open too, so "fade" can become active just by matching
  // its shader and not by its place in the list.
  std::string shipped = R"({"presets": [{"id": "other", "types": {"window-open": {"spring": [1, 1, 1]}}}, {"id": "fade", "types": )";
  py::dumps_into(types, shipped);
  shipped += "}]}";
  e.presets(shipped);
  const fs::path file = e.place(Place::ConfigD, kSection, "animations {\n}\n");
  Printed p = cli({"apply-animation-preset", "fade"});
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_EQ(testkit::read_file(file),
            "animations {\n    // off\n\n    window-open {\n        duration-ms 250\n        curve \"linear\"\n"
            "        custom-shader r##\"\n            vec4 f() {\n                // \"quoted\"# and \"#more\n"
            "                return vec4(1.0);\n            }\n        \"##\n    }\n}\n");
  // Reads back what apply has just written: the block in the file and the lines made from the
  // preset must normalize to the same text, or an applied preset would never show as active.
  p = cli({"get-animation-presets"});
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.out.find("\"active\": \"fade\""), std::string::npos) << p.out;
}

// The shipped presets of the fixture shell against the sample
// configuration: its animations are the shell's own preset, and applying
// another one is read back by both readers.
TEST(NiriPresets, TheFixtureShellAndTheSampleConfiguration) {
  PresetEnv e;
  e.box.fake("niri");
  // Points the shell root at the fixture, so the shipped presets come from there and not from the
  // path shipped() gives.
  e.env.set("NEXIL_SHELL", testkit::fixture("niri-shell").c_str());
  // overwrite_existing is needed in case the sandbox already has one of these files; without it
  // fs::copy reports an error for a file that exists.
  fs::copy(testkit::fixture("niri"), e.dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  Printed p = cli({"get-animation-presets"});
  ASSERT_EQ(p.status, 0) << p.err;
  const Json listed = parse(p.out);
  EXPECT_EQ(dumped(*listed.get("default")), "\"nexil\"");
  EXPECT_EQ(dumped(*listed.get("active")), "\"nexil\"");
  const Json shipped = parse(testkit::read_file(testkit::fixture("niri-shell/defaults/niri-animation-presets.json")));
  // Equal to the fixture's own list, which also shows that no user preset was merged in.
  EXPECT_EQ(dumped(*listed.get("presets")), dumped(*shipped.get("presets")));

  // Each round starts from the file the one before left, so a leftover type block or a wrongly
  // found block end would show in a later round. "nexil" comes last and leads back to the preset
  // that was active at the start.
  for (const char* id : {"snappy", "dissolve", "nexil"}) {
    p = cli({"apply-animation-preset", id});
    ASSERT_EQ(p.status, 0) << id << p.out << p.err;
    EXPECT_EQ(p.out, "{\"success\": true, \"file\": \"" + (e.dir / kSection).string() + "\"}\n");
    p = cli({"get-animation-presets"});
    EXPECT_EQ(dumped(*parse(p.out).get("active")), std::string("\"") + id + "\"") << id;
  }
  // The loop ended with "nexil", so "snappy" is applied again before the other reader is asked
  // about it.
  p = cli({"apply-animation-preset", "snappy"});
  p = cli({"get-animations"});
  // get-animations parses the block on its own, so this checks the written text without relying on
  // the code that compares presets. The last curve argument reads 1.0, the float form in which the
  // block lines are written.
  EXPECT_NE(p.out.find(R"("window-open": {"mode": "easing", "duration_ms": 100, "curve": "cubic-bezier", "curve_args": "0.05 0.7 0.1 1.0"})"),
            std::string::npos)
      << p.out;
}

}  // namespace
}  // namespace accel::niriconfig
