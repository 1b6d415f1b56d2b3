/*
 * Checks how rawjson validates, compacts and indents a value by sending one batch of texts to a Go
 * program and holding its answers against the local results, text by text.
 */
#include "nexil/payload/raw_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload::rawjson {
namespace {

// What counts as one JSON value, and how a valid one is compacted and laid
// out, against encoding/json on the same texts.
TEST(RawJson, ValidityCompactionAndLayoutAsGo) {
  // The first pair nests exactly 10000 levels and the text after it 10001, one on either side of
  // the depth encoding/json accepts.
  const std::string deep(10000, '[');
  const std::string deepClose(10000, ']');
  const std::vector<std::string> texts = {
      "{}",
      " \t\r\n[ 1 , -0.5e+3, 0, 1E9, true, false, null ] \n",
      R"({"a": {"b": [], "c": {}}, "d": [[{}]], "e": "<&>\u2028", "f": "é\u00e9"})",
      "{\"raw\": \"\xe2\x80\xa8 \xe2\x80\xa9 and a stray \xff byte\"}",
      R"({"k\"ey": "a\\b\/c\b\f\n\r\t\u0041"})",
      deep + deepClose,
      deep + "[" + "]" + deepClose,
      "01", "1.", ".5", "-", "1e", "+1", "tru", "nul", "\"\\x\"", "\"\t\"", "\"\\u12\"",
      R"({"a" 1})", "{,}", "[1,]", R"({"a":1,})", "{1:2}", "[1 2]", "", "  ", "{} {}", "\"open",
  };
  std::string input;
  // A NUL ends each text, so the empty one still gets its answer, and no text may hold a NUL
  // itself.
  for (const auto& t : texts) input += t + '\0';
  std::vector<std::string> want = testkit::split_nul(testkit::go_run("raw_json.go", input));
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string shown = texts[i].size() > 60 ? texts[i].substr(0, 60) + "…" : texts[i];
    bool ok = valid(texts[i]);
    EXPECT_EQ(ok, want[i] != "0") << shown;
    if (!ok || want[i] == "0") continue;
    EXPECT_EQ("1\n" + indent(compact(trim(texts[i])), "  "), want[i]) << shown;
  }
}

}  // namespace
}  // namespace nexil::payload::rawjson
