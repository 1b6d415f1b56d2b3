/*
 * Checks the shared helpers against fixed tables and, for number formatting, against a real Python
 * run on the same inputs. Results and errors are folded into strings so that one comparison covers
 * both. The write test covers the path where old and new text are equal.
 */
#include "accel/niri/niriconfig/managed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using py::Json;

std::string dumps(const Json& value) {
  std::string out;
  py::dumps_into(value, out);
  return out;
}

// Gives the formatted number or "Type: message", so that a table row can expect either.
std::string kdl_text(const Json& value) {
  auto text = kdl_number(value);
  return text ? *text : text.error().type + ": " + text.error().message;
}

TEST(NiriConfigManaged, KdlNumberFormatsAsTheFormerScript) {
  struct Case {
    Json value;
    std::string want;
  };
  // The rows cover each kind kdl_number accepts and the edges of rounding. 0.00005 becomes
  // "0.0001" because its nearest double lies just above the half, while 2.5e-5 rounds down to
  // "0.0000" and is stripped to "0". A negative value that rounds to nothing keeps its sign, as
  // "-0".
  const std::vector<Case> cases = {
      {Json(Json::Int(1)), "1.0"},
      {Json(true), "1.0"},
      {Json(0.5), "0.5"},
      {Json(std::string("2.25")), "2.25"},
      {Json(1e6), "1000000.0"},
      {Json(-0.0), "-0.0"},
      {Json(Json::Int(-2)), "-2.0"},
      {Json(0.35), "0.35"},
      {Json(0.123456), "0.1235"},
      {Json(0.00001), "0"},
      {Json(-0.00001), "-0"},
      {Json(0.00005), "0.0001"},
      {Json(2.5e-5), "0"},
      {Json(1e22), "10000000000000000000000.0"},
      {Json(std::string("nan")), "ValueError: cannot convert float NaN to integer"},
      {Json(std::string("-inf")), "OverflowError: cannot convert float infinity to integer"},
      {Json(), "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
  };
  for (const Case& c : cases) EXPECT_EQ(kdl_text(c.value), c.want) << dumps(c.value);
}

TEST(NiriConfigManaged, KdlNumberAgreesWithPythonsFormatting) {
  // Several values sit at a half of the fourth decimal, where rounding the decimal text and
  // rounding the stored double can differ. 3e15 + 0.5 is still exact in a double, so it takes the
  // branch for fractions.
  const std::vector<double> values = {0.1, 0.15, 0.25, 0.33333, 1.00005, 123.45675, -7.77777, 1e-4, 0.99995, 3e15 + 0.5};
  std::string input;
  std::vector<std::string> ours;
  for (double v : values) {
    // float_repr must give text that Python reads back as the same double, or the two sides would
    // format different numbers.
    input += py::float_repr(v) + "\n";
    ours.push_back(*kdl_number(Json(v)));
  }
  const std::string want = testkit::python(
      "import sys\n"
      "for line in sys.stdin.read().split():\n"
      "    v = float(line)\n"
      "    print(f'{v:.1f}' if v == int(v) else f'{v:.4f}'.rstrip('0').rstrip('.'))\n",
      input);
  std::string got;
  for (const auto& t : ours) got += t + "\n";
  EXPECT_EQ(got, want);
}

TEST(NiriConfigManaged, IsOsErrorTable) {
  for (const char* yes : {"OSError", "FileNotFoundError", "FileExistsError", "IsADirectoryError", "NotADirectoryError",
                          "PermissionError", "FileError"})
    EXPECT_TRUE(is_os_error(yes)) << yes;
  // "FileNotFound" lacks the suffix, and "TimeoutError" is refused although Python derives it from
  // OSError.
  for (const char* no : {"Error", "TimeoutError", "ValueError", "UnicodeDecodeError", "FileNotFound", "KeyError"})
    EXPECT_FALSE(is_os_error(no)) << no;
}

TEST(NiriConfigManaged, KeyTakesTheFirstEntryAndRaisesPythonsKeyError) {
  Json object = Json::object();
  // Pushing onto entries() directly puts the same key in twice.
  object.entries().push_back({"stiffness", Json(Json::Int(1))});
  object.entries().push_back({"stiffness", Json(Json::Int(2))});
  auto found = key(object, "stiffness");
  ASSERT_TRUE(found);
  EXPECT_EQ(dumps(found->get()), "1");
  // The second value is a list that holds the very word looked up: being an element does not make
  // it a key.
  for (const Json& value : {object, Json(Json::List{Json(std::string("stiffness"))})}) {
    auto missing = key(value, value.is_object() ? "it's" : "stiffness");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().type, "KeyError");
  }
  // Python's repr changes to double quotes when the text holds a single quote.
  EXPECT_EQ(key(object, "it's").error().message, "\"it's\"");
  EXPECT_EQ(key(Json(), "stiffness").error().message, "'stiffness'");
}

TEST(NiriConfigManaged, WriteManagedLeavesEqualTextsAlone) {
  testkit::Sandbox box;
  // The parent directory does not exist either, so its absence at the end shows that the path was
  // never prepared for a write.
  const std::filesystem::path path = box.root / "absent" / "90-user-extra.kdl";
  testing::internal::CaptureStdout();
  auto status = write_managed(path.string(), "same\n", "same\n");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(out, "{\"success\": true, \"file\": \"" + path.string() + "\", \"changed\": false}\n");
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

}  // namespace
}  // namespace accel::niriconfig
