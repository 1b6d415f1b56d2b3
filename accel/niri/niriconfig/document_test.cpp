/*
 * Checks the printed text byte for byte, and the edits put makes by serialising the object
 * afterwards. Python's own json.dumps supplies the expected line for the mixed document, so a
 * python3 must be runnable; the other tests compare with literals. Output is read by capturing
 * stdout around the call.
 */
#include "accel/niri/niriconfig/document.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

std::string emitted(const Json& value) {
  testing::internal::CaptureStdout();
  emit(value);
  return testing::internal::GetCapturedStdout();
}

TEST(NiriConfigDocument, EmitIsJsonDumpsOnOneLine) {
  Json list = Json::list();
  list.push(s("caf\xc3\xa9"));
  list.push(s("\xf0\x9f\x98\x80 \"q\" \\ \t\x01"));
  list.push(0.9);
  list.push(300.0);
  list.push(1e-05);
  list.push(Json(static_cast<Json::Int>(-7)));
  list.push(nullptr);
  list.push(false);
  const Json doc = obj({{"theme", s("B\xc3\xa9mol")}, {"items", list}, {"empty", Json::object()}, {"ok", true}});
  // Must spell the same values in the same key order as doc. Doubled backslashes leave the escapes
  // for Python to read, and print adds the newline that emit appends itself.
  const std::string want = testkit::python(
      "import json\n"
      "print(json.dumps({'theme': 'B\\u00e9mol', 'items': ['caf\\u00e9', '\\U0001F600 \"q\" \\\\ \\t\\x01', 0.9, "
      "300.0, 1e-05, -7, None, False], 'empty': {}, 'ok': True}))\n");
  EXPECT_EQ(emitted(doc), want);
}

TEST(NiriConfigDocument, ErrorAndRepeatedKeys) {
  testing::internal::CaptureStdout();
  error("Unknown command: x\n\"y\"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"error\": \"Unknown command: x\\n\\\"y\\\"\"}\n");
  // Keys are kept as given, a second "a" included; a lookup takes the first.
  const Json doc = obj({{"a", 1}, {"b", 2}, {"a", 3}});
  EXPECT_EQ(emitted(doc), "{\"a\": 1, \"b\": 2, \"a\": 3}\n");
  EXPECT_EQ(doc.get("a")->integer(), 1);
}

TEST(NiriConfigDocument, PutByOneOrTwoKeys) {
  const auto inner = [] { return obj({{"x", 1}, {"y", 2}}); };
  // Keep this an aggregate: brace initialisation then makes the arrays behind each path live as
  // long as cases, which a constructor taking the list would not.
  const struct {
    const char* what;
    Json start;
    std::initializer_list<std::string_view> path;
    std::string after;
  } cases[] = {
      {"replaced where it stands", obj({{"a", 1}, {"b", 2}}), {"a"}, "{\"a\": 9, \"b\": 2}"},
      {"appended when new", obj({{"a", 1}}), {"c"}, "{\"a\": 1, \"c\": 9}"},
      {"first of a repeated key", obj({{"a", 1}, {"a", 2}}), {"a"}, "{\"a\": 9, \"a\": 2}"},
      {"inner key replaced", obj({{"g", inner()}, {"h", 0}}), {"g", "y"}, "{\"g\": {\"x\": 1, \"y\": 9}, \"h\": 0}"},
      {"inner key appended", obj({{"a", Json::object()}}), {"a", "b"}, "{\"a\": {\"b\": 9}}"},
      {"first key not an object", obj({{"a", 1}}), {"a", "b"}, "{\"a\": 1}"},
      {"first key missing", obj({{"a", 1}}), {"z", "b"}, "{\"a\": 1}"},
      {"third key ignored", obj({{"g", inner()}}), {"g", "x", "q"}, "{\"g\": {\"x\": 9, \"y\": 2}}"},
      {"not an object", Json::list(), {"a"}, "[]"},
      {"a string", s("a"), {"a", "b"}, "\"a\""},
  };
  for (const auto& c : cases) {
    Json value = c.start;
    // No start value contains 9, so its place in the text shows which entry was written, and its
    // absence that the value was dropped.
    put(value, c.path, Json(static_cast<Json::Int>(9)));
    std::string text;
    py::dumps_into(value, text);
    EXPECT_EQ(text, c.after) << c.what;
  }
}

}  // namespace
}  // namespace accel::niriconfig
