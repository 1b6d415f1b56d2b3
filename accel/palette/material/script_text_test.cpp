// The script's texts against the interpreter: repr() as the messages use
// it, format(v, "02X") and str.lower().
#include "accel/palette/material/script_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::material::script {
namespace {

// One line of Python output per input text, each computed by `expr` on s.
std::vector<std::string> python_each(const std::string& expr, const std::vector<std::string>& inputs) {
  // Each result ends in a NUL rather than a newline, so a result may itself contain newlines;
  // arguments passed through argv cannot hold a NUL.
  std::string prog = "import sys\nfor s in sys.argv[1:]:\n    sys.stdout.write(" + expr + " + '\\x00')\n";
  std::vector<std::string> argv = {"python3", "-c", prog};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  // The UTF-8 settings make Python decode its arguments and encode its output as UTF-8, whatever
  // the environment of the test run.
  auto r = testkit::run_process("/usr/bin/python3", argv, {{"LC_ALL", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  size_t start = 0;
  // Only terminated results are collected, so a script that dies early returns fewer entries than
  // inputs; callers compare the sizes before indexing.
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\0') {
      out.push_back(r.out.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(ScriptText, ReprMatchesPythonForPrintableTexts) {
  const std::vector<std::string> texts = {"", "abc", "it's", "say \"hi\"", "both ' and \"", "back\\slash",
                                          "caf\u00e9 \u65e5\u672c", "#12345G", "\"", "'"};
  auto want = python_each("repr(s)", texts);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(py_repr_str(texts[i]), want[i]) << texts[i];
  // Unlike repr(), control characters are left as they are, and a text
  // quoted with double quotes keeps its backslashes single.
  EXPECT_EQ(py_repr_str("a\tb\n"), "'a\tb\n'");
  EXPECT_EQ(py_repr_str("it's\\x"), "\"it's\\x\"");
}

TEST(ScriptText, Hex2) {
  using L = std::numeric_limits<std::int64_t>;
  // The magnitude of L::min() is one more than L::max(), so that case exercises the negation in
  // unsigned arithmetic.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "00"}, {5, "05"}, {255, "FF"}, {256, "100"}, {-1, "-01"}, {-255, "-FF"},
      {L::max(), "7FFFFFFFFFFFFFFF"}, {L::min(), "-8000000000000000"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(py_hex2(v), want) << v;
}

TEST(ScriptText, LowerMatchesPython) {
  // U+0130 expands to two characters. A capital sigma becomes the final form after a cased letter
  // when no cased letter follows; a lone or leading one becomes the ordinary form. In the text
  // ending in a full stop, the scan skips the stop as case-ignorable and still finds the end.
  const std::vector<std::string> texts = {"A1B2C3", "abcdef", "\u0130stanbul", "\u039f\u0394\u039f\u03a3",
                                          "\u03a3", "A\u03a3.", "\u03a3\u0391", "\u00c9T\u00c9", "\u0410\u0411"};
  auto want = python_each("'#' + s.lower()", texts);
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(hash_lower(texts[i]), want[i]) << texts[i];
}

// Slices of well-formed and ill-formed texts: an ill-formed stretch is the
// one character that bytes.decode('utf-8', 'replace') makes of it, and a
// byte after it is never taken into it.
TEST(ScriptText, SliceCountsCharactersAsPythonDecodesThem) {
  // The literals are split after the escapes because a hex escape takes in every hex digit that
  // follows, and "\x80AABBCC" would be read as one number.
  const std::vector<std::string> texts = {"#AABBCC", "\u00e9ffeedd", "#\u65e5\u672cAB\U0001F600CD",
                                          "#\x80" "AABBCC", "#\xE2\x82" "AABBCC", "#\xC0\x80\xFF" "ABC",
                                          "\xF0\x9F\x98" "1\xED\xA0\x80" "2", "ab"};
  // Besides ordinary pairs, these cover an open end, an end beyond the short texts, and an end
  // before the start, which must give an empty slice.
  const std::pair<std::size_t, std::optional<std::size_t>> bounds[] = {{1, 3}, {3, 5}, {5, std::nullopt}, {0, 7}, {4, 2}};
  std::string script = "import sys\nfor line in sys.stdin.read().split('\\n')[:-1]:\n"
                       "    s = bytes.fromhex(line).decode('utf-8', 'replace')\n";
  // Printing hex keeps every slice, even an empty one, on exactly one line. The lines come text by
  // text and then bound by bound, the order in which k walks them below.
  for (const auto& [first, end] : bounds)
    script += "    print(s[" + std::to_string(first) + ":" + (end ? std::to_string(*end) : "") + "].encode().hex())\n";
  auto lines = testkit::split_lines(testkit::python(script, testkit::hex_lines(texts)));
  ASSERT_EQ(lines.size(), texts.size() * std::size(bounds));
  std::size_t k = 0;
  for (const auto& text : texts) {
    for (const auto& [first, end] : bounds) {
      // py_slice returns the original bytes, ill-formed ones included, whereas Python replaced
      // them before slicing. The same replacement is applied here so that both sides can be
      // compared.
      const std::string got = base::utf8::lossy(py_slice(text, first, end), base::utf8::Replace::MaximalSubpart);
      EXPECT_EQ(testkit::hex(got), lines[k++]) << testkit::hex(text) << " [" << first << ":" << (end ? *end : 99) << "]";
    }
  }
}

TEST(ScriptText, RaisePrintsTheScriptsTraceback) {
  char path[] = "/tmp/script_text_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  int saved = dup(STDERR_FILENO);
  // Descriptor 2 itself is redirected, so the test sees the bytes that arrive at standard error.
  dup2(fd, STDERR_FILENO);
  raise("ValueError", "invalid literal for int() with base 16: 'GG'");
  // Standard error is restored before the check, so later output does not land in the file being
  // compared.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  EXPECT_EQ(testkit::read_file(path),
            "Traceback (most recent call last):\n"
            "  File \"generate_colors_material.py\", in <module>\n"
            "ValueError: invalid literal for int() with base 16: 'GG'\n");
  unlink(path);
}

}  // namespace
}  // namespace accel::material::script
