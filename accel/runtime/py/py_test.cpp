/*
 * Compares the number, strip, path and UTF-8 functions with a real Python interpreter, mostly by
 * sending both the same corpus and matching the answers line by line. Texts travel as hex, one per
 * line, so blanks, newlines and empty strings arrive intact. Random inputs use fixed seeds, which
 * makes a failure repeatable. Expectations are written out by hand where the port differs from
 * Python on purpose or a few examples suffice. Two tests change HOME or the working directory for
 * the whole process and put it back at their end.
 */
#include "accel/runtime/py/py.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <tuple>

#include "base/xdg.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::py {
namespace {

using testkit::python;

std::string bits_hex(double d) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
  return buf;
}

// Pairs such as 1e15 with 1e16 and 0.0001 with 0.00001 sit on both sides of the switch between
// layouts.
TEST(FloatRepr, Examples) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},         {1.0 / 3, "0.3333333333333333"},
      {1e16, "1e+16"},      {1e15, "1000000000000000.0"},
      {0.00001, "1e-05"},   {0.0001, "0.0001"},
      {2.5e-7, "2.5e-07"},  {1e100, "1e+100"},
      {-0.0, "-0.0"},       {0.0, "0.0"},
      {5e-324, "5e-324"},   {123.456, "123.456"},
      {100.0, "100.0"},     {1.5e300, "1.5e+300"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {NAN, "nan"},         {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (auto [d, want] : cases) EXPECT_EQ(float_repr(d), want) << bits_hex(d);
}

// Random bit patterns cover every exponent; the hand-picked values sit on
// the edges of the positional and exponent layouts.
TEST(FloatRepr, MatchesPythonOverManyDoubles) {
  // Each output line is 16 hex digits of the double's bits, a space, then its repr. The exponent
  // loop runs past both ends of the double range, so zeros and infinities turn up as well, and the
  // powers of two reach down to the smallest subnormal.
  const std::string out = python(R"(
import random, struct, sys
random.seed(1234)
vals = []
for e in range(-330, 310):
    for m in ("1", "2", "5", "9.999999999999999", "1.0000000000000002", "1.7976931348623157"):
        vals.append(float(m + "e" + str(e)))
for k in range(-1075, 1024):
    vals.append(2.0 ** k if k > -1075 else 0.0)
vals += [0.0, -0.0, 1e16, 9999999999999998.0, 1e-4, 9.999999999999999e-05, 1.7976931348623157e308, 2.2250738585072014e-308]
out = []
for v in vals:
    out.append("%016x %s" % (struct.unpack('<Q', struct.pack('<d', v))[0], repr(v)))
for _ in range(200000):
    b = random.getrandbits(64)
    v = struct.unpack('<d', struct.pack('<Q', b))[0]
    out.append("%016x %s" % (b, repr(v)))
sys.stdout.write("\n".join(out) + "\n")
)");
  auto lines = testkit::split_lines(out);
  // Guards against a script that printed little or nothing, in which case the loop below would
  // pass without checking much.
  ASSERT_GT(lines.size(), 200000u);
  int failures = 0;
  for (const auto& line : lines) {
    // Rebuilding the double from its bits keeps decimal parsing out of this test, so a mismatch
    // points at float_repr.
    std::uint64_t b = std::strtoull(line.substr(0, 16).c_str(), nullptr, 16);
    double d = std::bit_cast<double>(b);
    std::string want = line.substr(17);
    // The counter rises only on a mismatch. The first 19 are reported in full and the rest are
    // just counted, which keeps a broad failure readable.
    if (float_repr(d) != want && ++failures < 20) ADD_FAILURE() << line << " got " << float_repr(d);
  }
  EXPECT_EQ(failures, 0);
}

// float(), int() and int(x, 16) over the same corpus of tricky texts;
// Python's answer or its refusal must be ours.
std::vector<std::string> number_corpus() {
  // Covers signs, underscores, exponents, prefixes, rounding edges, the 63-bit limit and blanks.
  // Literals such as "\xc2\xa0" "12" are split because a hex escape would otherwise take the
  // following digits as part of itself.
  std::vector<std::string> c = {
      "1", "+7", "-0", " -0 ", "007", "1_000", "1__0", "_1", "1_", "+-1", "-+1", "--1", "", " ", "+", "-",
      "1_000.5", " 1_000.5 ", "1e5", "1E5", "1e", "1e+", "1e-5", ".5", "5.", ".", "1.2.3", "1e5.0", "1_e5",
      "1e_5", "1._5", "1.5_0", "0x10", "0X1f", "0x", "0x_ff", "0x__ff", "0_x1", "ff", "FF", "-FF", "1ff", "100",
      "-1", "f_", "1__f", "_f", "g0", "1a", "2B", "3c", "inf", "-inf", "+inf", "Infinity", "-Infinity",
      "INFINITY", "nan", "-nan", "NaN", "+nan", "infinit", "in_f", "1e400", "-1e400", "1e-400", "4.9e-324",
      "2.4703282292062327e-324", "2.4703282292062328e-324", "9007199254740993", "0.1", "1e23",
      "8.98846567431158e307", "1.7976931348623158e308", "1.7976931348623159e308",
      "9223372036854775807", "9223372036854775808", "-9223372036854775807", "-9223372036854775808",
      "00000000000000000000009223372036854775807", "7fffffffffffffff", "8000000000000000",
      "0x7FFFFFFFFFFFFFFF", "-0x8000000000000000", "\t12\n", "\xc2\xa0" "12" "\xe3\x80\x80",
      "\xe2\x80\x8b" "12", "1\xc2\xa0", "0b1", "0o7", "1 2", "12abc", "1e5e5", "0000", "00.00", "-0.0",
      "123456789012345678901234567890", "0.000000000000000000000000000001", "1_2_3", "1e1_0", "0x1_f",
      "0x_", "+0x10", " 0x10 ", "\x0b" "5" "\x0c"};
  // The standard fixes the sequence mt19937 yields for a seed, so the corpus is the same on each
  // run.
  std::mt19937 rng(42);
  // The letters can spell "inf", "nan" and hex digits, so short random strings often come close to
  // a valid number.
  const std::string alphabet = "0123456789+-._eEx afFinINy";
  for (int i = 0; i < 4000; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) s.push_back(alphabet[rng() % alphabet.size()]);
    c.push_back(s);
  }
  return c;
}

// One corpus serves all three parsers, so a text that is valid for one is also tried on the
// others: "1ff" is refused as a float and as a decimal integer but gives 255 as a hex byte.
TEST(ParseNumbers, MatchPythonConversions) {
  const auto corpus = number_corpus();
  // The script narrows Python's answers to what the port can return: integers beyond 63 bits of
  // magnitude become ERR, and hex values are masked to a byte. Python masks negative numbers as
  // two's complement, so -1 gives 255. The slice drops only the piece after the last newline,
  // because an empty line in between stands for the empty text.
  const std::string out = python(R"(
import struct, sys
def f(s):
    try: return "%016x" % struct.unpack('<Q', struct.pack('<d', float(s)))[0]
    except ValueError: return "ERR"
def i(s):
    try: v = int(s)
    except ValueError: return "ERR"
    return str(v) if abs(v) <= 2**63 - 1 else "ERR"
def h(s):
    try: return str(int(s, 16) & 0xFF)
    except ValueError: return "ERR"
for line in sys.stdin.read().split("\n")[:-1]:
    s = bytes.fromhex(line).decode()
    print(f(s), i(s), h(s))
)",
                                 testkit::hex_lines(corpus));
  auto lines = testkit::split_lines(out);
  // Must stop the test on failure, since the loop indexes lines by corpus position.
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    const std::string& s = corpus[k];
    auto f = parse_float(s);
    auto i = parse_int(s);
    auto h = parse_hex_byte(s);
    // Builds the same three fields as the script's print, with the float as bits, so the sign of a
    // zero or a NaN counts too.
    std::string got = (f ? bits_hex(*f) : "ERR") + " " + (i ? std::to_string(*i) : "ERR") + " " +
                      (h ? std::to_string(*h) : "ERR");
    EXPECT_EQ(got, lines[k]) << "text [" << s << "]";
  }
}

// These expectations are written by hand because Python would accept some of the texts refused
// here and refuse some accepted here.
TEST(ParseNumbers, NonAsciiDigitsRefused) {
  // Python takes Arabic-Indic digits; the scripts' inputs never hold them
  // and the ports refuse them.
  EXPECT_FALSE(parse_float("\xd9\xa3"));
  EXPECT_FALSE(parse_int("\xd9\xa3"));
  EXPECT_FALSE(parse_hex_byte("\xd9\xa3"));
  EXPECT_EQ(parse_hex_byte("1a"), 26);
  EXPECT_EQ(parse_hex_byte("2B"), 43);
  EXPECT_EQ(parse_hex_byte("3c"), 60);
  // One underscore may follow the prefix, leaving "1F", which is 1 * 16 + 15 = 31.
  EXPECT_EQ(parse_hex_byte("0x_1F"), 31);
  // The separators U+001C to U+001F are white space to str.strip(), and
  // the conversions strip them too (Python's float() and int() would not).
  EXPECT_EQ(parse_float("\x1c" "5" "\x1f"), 5.0);
  EXPECT_EQ(parse_int("\x1c" "5" "\x1f"), 5);
  EXPECT_EQ(parse_hex_byte("\x1c" "5" "\x1f"), 5);
}

TEST(Strip, MatchesPythonWhiteSpace) {
  std::vector<std::string> corpus;
  // Multi-byte entries are given as their UTF-8 bytes, so stripping has to remove whole characters
  // from both ends.
  const char* spaces[] = {"\t", "\n", "\x0b", "\x0c", "\r", "\x1c", "\x1d", "\x1e", "\x1f", " ",
                          "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x8a", "\xe2\x80\xa8",
                          "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
                          // not white space:
                          "\xe2\x80\x8b", "\xef\xbb\xbf", "\xe1\xa0\x8e", "\xc2\xad", "x"};
  // Each ordered pair stands at both ends and inside the text. Blanks in the middle must survive,
  // and when the outer entry is not white space it must shield the blank next to it.
  for (const char* a : spaces)
    for (const char* b : spaces) corpus.push_back(std::string(a) + b + "in" + a + " ner" + b + a);
  // With the empty text and the blanks-only text, the scan from the front uses up everything and
  // the scan from the back has nothing to do.
  corpus.push_back("");
  corpus.push_back("   ");
  // The stripped text goes back as hex because it can still hold newlines in the middle, which
  // would break the line-by-line match.
  const std::string out = python(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    print(bytes.fromhex(line).decode().strip().encode().hex())
)",
                                 testkit::hex_lines(corpus));
  auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), corpus.size());
  for (std::size_t k = 0; k < corpus.size(); ++k) EXPECT_EQ(testkit::hex(strip(corpus[k])), lines[k]) << k;
}

// "..." and "c.d" are ordinary names that a careless test for dots would mistake for "." or "..".
std::vector<std::string> path_corpus() {
  std::vector<std::string> c = {"", ".", "..", "/", "//", "///", "////", "a", "a/", "a//", "/a", "//a", "///a",
                                "a/b/c", "a/b/", "a//b/./c/../d", "/../x", "../../x", "//x/", "///x", "a/..",
                                "/..", "./a", "a/./b/.", "../a/../..", "/a/b/../../..", "//..", "~", "~/x"};
  std::mt19937 rng(7);
  const char* parts[] = {"a", "b", ".", "..", "", "c.d", "..."};
  for (int i = 0; i < 600; ++i) {
    std::string s;
    // Gives none to three leading slashes, because normpath treats one, two and three differently.
    if (rng() % 3 == 0) s.append(rng() % 4, '/');
    int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      // One or two slashes between parts, so empty components occur often.
      if (k) s.append(1 + rng() % 2, '/');
      s += parts[rng() % std::size(parts)];
    }
    if (rng() % 4 == 0) s += "/";
    c.push_back(s);
  }
  return c;
}

TEST(Paths, MatchPosixpath) {
  testkit::Sandbox box;
  const auto corpus = path_corpus();
  // Each path p is joined with a partner q picked by index, and the loop below must use the same
  // formula. For k = 1 the partner is item 10, so "." is joined with "/a" and gives "/a". Tabs can
  // separate the fields because no corpus path contains one.
  const std::string out = python(R"(
import os, posixpath, sys
items = [bytes.fromhex(l).decode() for l in sys.stdin.read().split("\n")[:-1]]
for k, p in enumerate(items):
    q = items[(k * 7 + 3) % len(items)]
    print("\t".join([posixpath.normpath(p), posixpath.dirname(p), posixpath.join(p, q), posixpath.abspath(p)]))
)",
                                 testkit::hex_lines(corpus));
  auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), corpus.size());
  // abspath reads the current directory; both sides run in the same one.
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    const std::string& p = corpus[k];
    const std::string& q = corpus[(k * 7 + 3) % corpus.size()];
    std::string got = normpath(p) + "\t" + dirname(p) + "\t" + join(p, q) + "\t" + abspath(p);
    EXPECT_EQ(got, lines[k]) << "path [" << p << "] with [" << q << "]";
  }
}

// HOME is set before each group of calls and the expected results change with it, so expanduser
// must see the current value on every call.
TEST(Paths, ExpanduserFollowsHome) {
  const char* saved = std::getenv("HOME");
  // Copied because later setenv calls may invalidate the pointer from getenv. After this the
  // pointer is only tested for null.
  const std::string saved_home = saved ? saved : "";
  // "~~" and "x/~" must come back unchanged: only "~" alone or a leading "~/" is expanded.
  const std::vector<std::string> paths = {"~", "~/", "~/x", "~//x", "x/~", "", "~~", "~/.config/nexil"};
  // Builds a Python list literal. Plain quoting is enough because no path here contains a quote or
  // a backslash.
  std::string list = "[";
  for (const auto& p : paths) list += "'" + p + "', ";
  list += "]";
  for (const char* home : {"/home/u", "/home/u/", "/home/u//", "/h\xc3\xa9"}) {
    auto lines = testkit::split_lines(
        python("import os\nfor p in " + list + ": print(os.path.expanduser(p))\n", "", {{"HOME", home}}));
    ASSERT_EQ(lines.size(), paths.size()) << home;
    ::setenv("HOME", home, 1);
    for (std::size_t k = 0; k < paths.size(); ++k)
      EXPECT_EQ(expanduser(paths[k]), lines[k]) << "HOME=" << home << " path " << paths[k];
  }
  // A home of slashes only keeps the text rules of the former scripts.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/", "~", "/"}, {"/", "~/x", "//x"}, {"//", "~", ""}, {"//", "~/x", "/x"}, {"/home/u", "~user/x", "~user/x"},
  };
  for (auto [home, path, want] : cases) {
    ::setenv("HOME", home, 1);
    EXPECT_EQ(expanduser(path), want) << "HOME=" << home << " path " << path;
  }
  // Unlike Python's, an empty, relative, missing or non-UTF-8 HOME is no
  // home: the password database's stands in, and without one the word
  // that asked fails rather than name a file below the working directory.
  testkit::ScopedEnv standIn;
  // The null entry means HOME is unset. The cast gives it the same type as the string literals,
  // without which the list's element type could not be deduced.
  for (const char* home : {"", "home/rel", "/h\xff", static_cast<const char*>(nullptr)}) {
    if (home)
      ::setenv("HOME", home, 1);
    else
      ::unsetenv("HOME");
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    EXPECT_EQ(expanduser("~/x"), "/pw/x") << (home ? home : "(unset)");
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_THROW(expanduser("~/x"), base::NoHome) << (home ? home : "(unset)");
    // A path without a leading tilde needs no home, so it must not throw even here.
    EXPECT_EQ(expanduser("x/~"), "x/~");
  }
  // A HOME that was unset is unset again rather than left as an empty string.
  if (saved)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(Utf8, EncodesAsPython) {
  // The values sit on both sides of each change in encoded length, such as 0x7F and 0x80 for one
  // and two bytes. 0xD7FF and 0xE000 flank the surrogates, which have no valid encoding.
  const std::vector<char32_t> cps = {0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  std::string in, got;
  for (char32_t c : cps) {
    in += std::to_string(c) + "\n";
    std::string bytes;
    append_utf8(bytes, c);
    got += testkit::hex(bytes) + "\n";
    EXPECT_TRUE(valid_utf8(bytes)) << static_cast<std::uint32_t>(c);
  }
  // Code points go in as decimal and bytes come back as hex, so the whole output can be compared
  // as one string.
  EXPECT_EQ(got, python("import sys\nfor line in sys.stdin.read().split():\n    print(chr(int(line)).encode().hex())\n",
                        in));
}

// The offsets count bytes, not characters, and name the start of the bad sequence: in "ok\xe2\x82"
// that is 2, although both bytes there look valid so far.
TEST(Utf8, FirstInvalidByteAndLossyReplacement) {
  EXPECT_EQ(first_invalid_utf8(""), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("ab\xff"), 2u);
  EXPECT_EQ(first_invalid_utf8("x\xed\xa0\x80"), 1u);  // a surrogate
  EXPECT_EQ(first_invalid_utf8("\xc0\x80"), 0u);        // overlong
  EXPECT_EQ(first_invalid_utf8("ok\xe2\x82"), 2u);      // cut short
  EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80"));        // past U+10FFFF
  EXPECT_EQ(lossy_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
  // The cut-short pair "\xe2\x82" becomes one replacement character, not two, because together the
  // bytes form the start of a valid sequence.
  EXPECT_EQ(lossy_utf8("a\xff" "b\xe2\x82"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// With the current directory removed, getcwd fails with an error other than ERANGE, so abspath
// joins onto an empty string and only normalizes.
TEST(Paths, AbspathOfUnreadableCurrentDirectoryStaysRelative) {
  testkit::Sandbox box;
  // With a null buffer the C library allocates the result, so it is freed at the end of the test.
  char* old = ::getcwd(nullptr, 0);
  auto gone = box.root / "gone";
  std::filesystem::create_directory(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  EXPECT_EQ(abspath("a/../b"), "b");
  // An absolute path never asks for the current directory, so it resolves as usual.
  EXPECT_EQ(abspath("/x/./y"), "/x/y");
  // Goes back to a directory that exists, since the tests that run later in this process share it.
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
}

}  // namespace
}  // namespace accel::py
