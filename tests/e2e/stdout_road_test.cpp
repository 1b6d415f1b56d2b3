// Standard output has one road in both programs: base's stream (out(),
// the writers over it, write_fd() and write_to() for a descriptor or C
// stream that may be it), whose failures the end of every run reports,
// and the programs end through exit_after_output(), which makes that
// report. This reads the product's sources and names every place that
// writes standard output around the stream or ends the process around
// that check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// The stream itself.
const std::set<std::string> kAllowed = {"base/output.cpp"};

// Reads C++ sources as plain tokens and reports the calls that reach standard output, or end the
// process, without going through base. tokens() turns a file into words and marks with their
// lines, finding() judges one token by its neighbours, and findings() walks the source tree and
// joins both into sorted "file:line: what" strings. No types or macros are resolved, so a verdict
// rests on spelling alone. One test expects an empty result for the real tree; the other feeds a
// small made-up tree to show what is caught and what is let through.
struct Token {
  std::string text;
  int line;
};

// The cast matters: isalnum() is undefined for a negative char, which a byte of UTF-8 text can be.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The code's tokens, comments and the contents of string and character
// literals left out (a raw string's too), each with its line.
std::vector<Token> tokens(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  // Moves `i` forward and counts the newlines passed over, so that tokens after a comment or
  // literal of several lines keep their right line. The count has to come before `i` changes.
  // `end` may be npos or lie past the text; it is cut to the size.
  auto skip_to = [&](std::size_t end) {
    end = std::min(end, s.size());
    line += static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i),
                                        s.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    i = end;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (s.substr(i, 2) == "//") {
      // Stops on the newline and not after it, so the whitespace branch counts it.
      skip_to(s.find('\n', i));
    } else if (s.substr(i, 2) == "/*") {
      const std::size_t end = s.find("*/", i + 2);
      skip_to(end == std::string_view::npos ? end : end + 2);
    } else if (c == '"' || (c == '\'' && (i == 0 || !word_char(s[i - 1])))) {
      // A quote after a digit is a digit separator, not a literal.
      bool raw = c == '"' && i > 0 && s[i - 1] == 'R' && !out.empty() &&
                 (out.back().text == "R" || out.back().text == "u8R" || out.back().text == "uR" ||
                  out.back().text == "UR" || out.back().text == "LR");
      // The prefix was already put out as a word when the quote is reached, which is why the last
      // token is looked at. For R"x(...)x" the delimiter is x and the literal ends at )x", so
      // quotes and parentheses inside do not end it.
      if (raw) {
        const std::size_t open = s.find('(', i);
        const std::string close = ")" + std::string(s.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t end = s.find(close, open);
        skip_to(end == std::string_view::npos ? end : end + close.size());
        // Takes the prefix back, so that a raw string leaves one token like any other literal.
        out.pop_back();
      } else {
        // A backslash skips the character after it, so \" does not end the literal. A newline does
        // end it, which keeps a stray quote from swallowing the rest of the file.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
        skip_to(j + 1);
      }
      // The placeholder keeps the argument's place: finding() looks two and three tokens ahead,
      // and `print("x")` must not look like `print()`. The line is the one where the literal ends.
      out.push_back({"\"\"", line});
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (c == '\n') ++line;
      ++i;
    } else if (word_char(c)) {
      // A word that starts with a digit takes quotes along, so 1'000'000 is a single token.
      std::size_t j = i;
      while (j < s.size() && (word_char(s[j]) || (std::isdigit(static_cast<unsigned char>(c)) && s[j] == '\''))) ++j;
      out.push_back({std::string(s.substr(i, j - i)), line});
      i = j;
    } else if (s.substr(i, 2) == "::" || s.substr(i, 2) == "->") {
      // Kept whole so that finding() can tell a qualifier or a member access from the one token
      // before a name.
      out.push_back({std::string(s.substr(i, 2)), line});
      i += 2;
    } else {
      out.push_back({std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

// Reported whatever stream they are given, so an fprintf to stderr counts too.
const std::set<std::string_view> kStreamWrites = {
    "printf",   "vprintf",   "puts",     "putchar",  "putwchar",        "wprintf",        "vwprintf",
    "fwrite",   "fputs",     "fputc",    "putc",     "fprintf",         "vfprintf",       "fputws",
    "fputwc",   "putwc",     "fwprintf", "vfwprintf", "fwrite_unlocked", "fputs_unlocked", "putc_unlocked",
    "fputc_unlocked", "putchar_unlocked"};
// Reported only when the first argument is literally 1 or STDOUT_FILENO; the same call on another
// descriptor passes.
const std::set<std::string_view> kDescriptorWrites = {"write",  "write_all", "writev",   "pwrite",          "pwrite64",
                                                      "pwritev", "send",     "sendmsg",  "sendfile",        "splice",
                                                      "dprintf", "vdprintf", "vmsplice", "copy_file_range"};

// What the call at `t[k]` does around the stream, or nothing.
std::string finding(const std::vector<Token>& t, std::size_t k) {
  const std::string& name = t[k].text;
  const std::string before = k > 0 ? t[k - 1].text : "";
  const std::string qualifier = before == "::" && k > 1 ? t[k - 2].text : "";
  // Comes before the test for a parenthesis, since std::cout is written with << and not called.
  if ((name == "cout" || name == "wcout") && qualifier == "std") return "std::" + name;
  if (k + 1 >= t.size() || t[k + 1].text != "(") return {};
  // A member of some object, or a name of another namespace, is not the
  // C library's.
  if (before == "." || before == "->") return {};
  // True for a name without a qualifier, one in std or base, and one in the global namespace. For
  // `; ::puts(` the token before :: is a semicolon, which is no word, so it counts as global; for
  // `foo::write(` it is foo, and the call is left alone. The test for empty has to precede
  // qualifier[0].
  const bool plain = before != "::" || qualifier == "std" || qualifier == "base" || qualifier.empty() ||
                     !word_char(qualifier[0]);
  // Has to stand before the `plain` check, which would drop the fmt names. Only a first argument
  // spelled stderr is excused; `fmt::print("{}", 1)` has a literal there and is reported.
  if ((name == "print" || name == "println") && (qualifier == "fmt" || qualifier == "std") &&
      !(k + 2 < t.size() && t[k + 2].text == "stderr"))
    return qualifier + "::" + name + " (standard output by default)";
  if (!plain) return {};
  if (kStreamWrites.contains(name)) return name + " (a C stream written around base::write_to)";
  if ((name == "exit" || name == "quick_exit") && qualifier != "base")
    return name + " (an end of the process around base::exit_after_output)";
  // The token after the descriptor must be a comma or a closing parenthesis, so an expression such
  // as `1 + n` is not taken for descriptor 1. The size check covers both tokens read ahead.
  if (kDescriptorWrites.contains(name) && k + 3 < t.size() && (t[k + 2].text == "1" || t[k + 2].text == "STDOUT_FILENO") &&
      (t[k + 3].text == "," || t[k + 3].text == ")"))
    return name + "(" + t[k + 2].text + ", …) (descriptor 1 written around base::out)";
  return {};
}

// "file:line: what" for every finding in the product sources.
std::vector<std::string> findings(const fs::path& root) {
  std::vector<std::string> found;
  // The iterator throws when a folder is missing, so a tree given to findings() needs all three.
  for (const char* top : {"nexil", "accel", "base"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file()) continue;
      const fs::path& p = e.path();
      const std::string rel = fs::relative(p, root).string();
      const std::string name = p.filename().string();
      // Leaves out tests, their helpers and the stream's own source. kAllowed is matched against
      // the path relative to `root`, so its entries must be written that way.
      if ((p.extension() != ".cpp" && p.extension() != ".h") || name.ends_with("_test.cpp") ||
          name.find("test_support") != std::string::npos || rel.find("/testing/") != std::string::npos ||
          kAllowed.contains(rel))
        continue;
      const std::vector<Token> t = tokens(testkit::read_file(p));
      for (std::size_t k = 0; k < t.size(); ++k) {
        if (std::string what = finding(t, k); !what.empty())
          found.push_back(rel + ":" + std::to_string(t[k].line) + ": " + what);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(StdoutRoad, NoProductCodeWritesStandardOutputAroundBasesStream) {
  const std::vector<std::string> found = findings(testkit::source_dir());
  std::string listed;
  for (const std::string& f : found) listed += f + "\n";
  // Compares the joined text and not a count, so a failure prints the offending places.
  EXPECT_EQ(listed, "");
}

// The reading itself: each way around the stream is found, with its line,
// and what only looks like one is not.
TEST(StdoutRoad, TheReadingFindsEachWayAroundAndNothingElse) {
  testkit::Sandbox box;
  const fs::path root = box.root / "tree";
  // This file and the next two hold real offences and must stay out of the result: one is the
  // allowed stream source, one ends in _test.cpp, one lies in a testing folder.
  testkit::write_file(root / "base/output.cpp", "int out() { return write_all(STDOUT_FILENO, t); }\n");
  testkit::write_file(root / "accel/a/b_test.cpp", "int main() { std::cout << 1; }\n");
  testkit::write_file(root / "nexil/a/testing/fake.h", "void f() { printf(\"x\"); }\n");
  // The expected findings name lines of this text, so adding a line here shifts them.
  testkit::write_file(root / "nexil/a/found.cpp",
                      "void f() {\n"
                      "  std::cout << \"x\";\n"
                      "  std::printf(\"%d\", 1); ::puts(\"x\");\n"
                      "  fwrite(p, 1, n, stdout);\n"
                      "  ::write(STDOUT_FILENO, p, n);\n"
                      "  base::write_all(1, text);\n"
                      "  fmt::print(\"{}\", 1);\n"
                      "  std::exit(1);\n"
                      "}\n");
  // Traps for the reader: offences inside comments and literals, a quote character that must not
  // open a string, digit separators, members of the same names, and the calls that are allowed.
  testkit::write_file(root / "accel/a/clean.cpp",
                      "// std::cout << printf(\"x\"); std::exit(1);\n"
                      "/* fwrite(p, 1, n, stdout); */\n"
                      "const char* s = \"std::cout printf( exit(1)\";\n"
                      "const char* r = R\"x(fputs(\"a\", stdout); write(1, p, n))x\";\n"
                      "char q = '\"'; int big = 1'000'000;\n"
                      "void g() {\n"
                      "  w.write(1, 2); out->printf(); log.exit();\n"
                      "  write_all(fd, text); base::out(text); base::write_to(stdout, text);\n"
                      "  base::exit_after_output(\"nexil\", 1); _exit(127);\n"
                      "  fmt::print(stderr, \"{}\", 1); ::fflush(stdout); isatty(STDOUT_FILENO);\n"
                      "}\n");
  EXPECT_EQ(findings(root),
            (std::vector<std::string>{
                "nexil/a/found.cpp:2: std::cout",
                "nexil/a/found.cpp:3: printf (a C stream written around base::write_to)",
                "nexil/a/found.cpp:3: puts (a C stream written around base::write_to)",
                "nexil/a/found.cpp:4: fwrite (a C stream written around base::write_to)",
                "nexil/a/found.cpp:5: write(STDOUT_FILENO, …) (descriptor 1 written around base::out)",
                "nexil/a/found.cpp:6: write_all(1, …) (descriptor 1 written around base::out)",
                "nexil/a/found.cpp:7: fmt::print (standard output by default)",
                "nexil/a/found.cpp:8: exit (an end of the process around base::exit_after_output)",
            }));
}

}  // namespace
