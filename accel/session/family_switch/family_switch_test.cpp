/*
 * Checks the JSON layout, string escaping and panel-list helpers by comparing whole output texts
 * or parsed values. Literal inputs go through parse() and, for the layout tests, through qt_json
 * at depth 0. Finite floats are judged against a real Python interpreter rather than fixed
 * strings, so those cases need one on the machine running the tests.
 */
#include "accel/session/family_switch/family_switch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "accel/runtime/jsonvalue/json.h"
#include "tests/testkit/python.h"

namespace accel::family_switch {
namespace {

// A text that does not parse marks the test failed but still returns a default value, so the
// remaining checks run.
py::Json parse(std::string_view text) {
  auto v = py::parse_document(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : py::Json();
}

std::string layout(std::string_view json) {
  std::string out;
  qt_json(out, parse(json), 0);
  return out;
}

TEST(FamilySwitchLayout, TheShellsIndentedForm) {
  EXPECT_EQ(layout(R"({"a": {}, "b": [], "c": [1, [true, null]], "d": {"e": "f"}})"),
            "{\n"
            "    \"a\": {\n    },\n"
            "    \"b\": [\n    ],\n"
            "    \"c\": [\n        1,\n        [\n            true,\n            null\n        ]\n    ],\n"
            "    \"d\": {\n        \"e\": \"f\"\n    }\n"
            "}");
  EXPECT_EQ(layout("{}"), "{\n}");
  EXPECT_EQ(layout("[]"), "[\n]");
  // These integers, 2^100 and -2^127, do not fit 64 bits; they must come out digit for digit, not
  // rounded through a double.
  EXPECT_EQ(layout("1267650600228229401496703205376"), "1267650600228229401496703205376");
  EXPECT_EQ(layout("-170141183460469231731687303715884105728"), "-170141183460469231731687303715884105728");
}

TEST(FamilySwitchLayout, FloatsAsPythonWritesThemAndTheNonFiniteAsQtDoes) {
  const char* texts[] = {"1.50", "1e3", "0.1", "1e16", "1e-5", "-0.0", "123456789.125", "2.5e-300"};
  std::string list = "[";
  // The list starts as "[", so a size above 1 means an element is already there and a comma is
  // due.
  for (const char* t : texts) list += std::string(list.size() > 1 ? "," : "") + t;
  list += "]";
  const std::string want = testkit::python("import sys\nfor x in eval(sys.stdin.read()): print(repr(float(x)))", list);
  std::string got;
  for (const char* t : texts) {
    std::string one;
    qt_json(one, parse(t), 0);
    got += one + "\n";
  }
  EXPECT_EQ(got, want);
  std::string out;
  qt_json(out, py::Json(std::nan("")), 0);
  qt_json(out, py::Json(HUGE_VAL), 0);
  qt_json(out, py::Json(-HUGE_VAL), 0);
  EXPECT_EQ(out, "NaNInfinity-Infinity");
}

TEST(FamilySwitchLayout, StringEscapes) {
  std::string out;
  jsonvalue::write_string("q\" b\\ \b\t\n\f\r \x01\x1b\x1f \x7f / \u2028\u2029 é 猫", out);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001b\\u001f \x7f / \u2028\u2029 é 猫\"");
}

// Duplicates differ by path: base panels appended to an existing list are added once, but when the
// list is absent, empty or not a list, the base comes back with its duplicates.
TEST(FamilySwitchPanels, MergedAndSet) {
  struct Case {
    const char* existing;  // nullptr: absent
    const char* base;
    const char* want;
  } cases[] = {
      {R"(["x","z"])", R"(["x","y"])", R"(["x","z","y"])"},
      {nullptr, R"(["x","y"])", R"(["x","y"])"},
      {"[]", R"(["x","y"])", R"(["x","y"])"},
      {R"("x")", R"(["x","y"])", R"(["x","y"])"},
      {R"(["a","a",1,"x"])", R"(["x","b","b"])", R"(["a","a",1,"x","b"])"},
      {R"([1])", R"(["y","y"])", R"([1,"y"])"},
      {nullptr, R"(["y","y"])", R"(["y","y"])"},
  };
  for (const Case& c : cases) {
    std::optional<py::Json> existing;
    if (c.existing) existing = parse(c.existing);
    EXPECT_EQ(merged(existing ? &*existing : nullptr, parse(c.base)), parse(c.want)) << c.existing << " " << c.base;
  }
  // The object holds "a" twice on purpose: set() must change the first and leave the second at 3.
  py::Json o(py::Json::Object{{"a", py::Json(1)}, {"b", py::Json(2)}, {"a", py::Json(3)}});
  set(o, "a", py::Json(9));
  set(o, "c", py::Json(true));
  std::string out;
  py::dumps_into(o, out);
  EXPECT_EQ(out, R"({"a": 9, "b": 2, "a": 3, "c": true})");
}

}  // namespace
}  // namespace accel::family_switch
