// The engine's patterns, its name escape and its templates held against
// Debian's python3: every match with every group at the same byte
// offsets, and every substitution with the same text or the same re.error,
// over texts built from Python's separators, line breaks, braces, quotes,
// U+180E (which Python does not count as white space) and names full of
// metacharacters.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

// The patterns that hold one "{}" for a name. Each is run with every name of kNames over the texts
// built around that name; a pattern without a placeholder belongs in the next list.
const std::vector<std::string_view> kNamedForms = {
    detail::kHead,        detail::kOutputHead,    detail::kKeyLine,   detail::kKeyLineWithEnd, detail::kFlagActive,
    detail::kFlagCommented, detail::kFlagLine,    detail::kFlagUncomment,
};
// These take no name, so they run with an empty one, once over each distinct text.
const std::vector<std::string_view> kFixedForms = {detail::kAnyOutputHead, detail::kComment, detail::kOnOffLine,
                                                   detail::kIndent};

// Names that tell a missing escape: "a.b" read as a pattern also takes "axb", "{" and "}" collide
// with the brace of a head, and "\x1f" and U+2028 are white space to Python. Names beyond ASCII
// tell byte offsets from character offsets.
const std::vector<std::string> kNames = {
    "layout", "focus-ring", "tap", "on", "a.b", "x+y*", "(g)", "a\\s", "\\", "s", "\\S", "[x]", "{", "}",
    "r\xc3\xa8gle", "\xe5\x90\x8d\xe5\x89\x8d", "a b", "t\tb", "$^|?", "\\g<0>", "#x", "\x1f", "\xe2\x80\xa8", "\"q\"",
};

// Deterministic texts: a few shapes the engine meets, then random runs of
// fragments around the name.
std::vector<std::string> texts_for(const std::string& name, std::mt19937& rng) {
  const std::string n = name;
  // The name followed by é, by an underscore and by a blank tells whether \b agrees with Python's.
  // é and _ are word characters, so of the three lines built for "tap" just the last has a
  // boundary after the name.
  std::vector<std::string> texts = {
      n + " {\n}",
      "\n  " + n + "\x1c{ }",
      "x\n\n" + n + "\n{\n    k 1\n}\n",
      "output \"" + n + "\" {\n}\n",
      "  // " + n + "\n",
      "    //" + n + "  \n}",
      n + " value\r\n" + n + "-x 2\n",
      "\xe2\x80\xa8" + n + "\xe2\x80\xa9{",
      "a {\n    " + n + "\n    " + n + " // c\n\t" + n + "\t\n}",
      "\n\t" + n + "\n",
      "  " + n + "\xc3\xa9 1\n  " + n + "_ 2\n  " + n + " 3",
      "on\n  off \n on\r\n",
      "",
  };
  // Near misses: what the name would also match were it a pattern.
  std::vector<std::string> misses;
  // Three misses for each ASCII byte: replaced by x, dropped, doubled. For "a.b" the dot gives
  // "axb", "ab" and "a..b".
  for (std::size_t i = 0; i < n.size(); ++i) {
    // A byte of a multi-byte character is left alone, as a damaged character would no longer
    // decode as UTF-8 on the Python side. Without the cast a signed char would never compare as
    // 0x80 or more.
    if (static_cast<unsigned char>(n[i]) >= 0x80) continue;
    misses.push_back(n.substr(0, i) + "x" + n.substr(i + 1));
    misses.push_back(n.substr(0, i) + n.substr(i + 1));
    misses.push_back(n.substr(0, i) + n.substr(i, 1) + n.substr(i));
  }
  // "a\s" gives "a", a blank and "\x1c", which an unescaped \s would take.
  if (auto at = n.find("\\s"); at != std::string::npos) misses.push_back(n.substr(0, at) + " \x1c" + n.substr(at + 2));
  for (const auto& v : misses) {
    // The miss stands before the true name, so a pattern that took it would show an extra, earlier
    // match.
    texts.push_back(v + " {\n}\n" + n + " {}");
    texts.push_back("  " + v + " 1\n  // " + v + "\n  output \"" + v + "\" {\n}");
  }
  // Four of the 32 fragments carry the name, one of them in quotes. Each is whole UTF-8, so the
  // joined texts decode.
  static const std::vector<std::string> fragments = {
      " ",      "\t",    "\n",   "\r\n", "\r",   "\x1c", "\x1d", "\x1e", "\x1f", "\xe2\x80\xa8", "\xc2\x85", "\xc2\xa0",
      "\xe1\xa0\x8e", "\xe3\x80\x80", "{", "}", "\"",  "//",   "on",   "off",  "output", "\xc3\xa9", "x", "-", "=", "\\", "1", "\x01",
      "@N", "@N", "@N", "\"@N\"",
  };
  for (int k = 0; k < 30; ++k) {
    std::string t;
    // One to 14 fragments. The raw output is taken with %, because the standard fixes what mt19937
    // yields but not what its distributions yield; a seed thus gives the same texts with any
    // standard library.
    const unsigned length = 1 + rng() % 14;
    for (unsigned i = 0; i < length; ++i) {
      const std::string& f = fragments[rng() % fragments.size()];
      if (f.find("@N") == std::string::npos) {
        t += f;
      } else {
        std::string g = f;
        g.replace(g.find("@N"), 2, n);
        t += g;
      }
    }
    texts.push_back(t);
  }
  return texts;
}

// Writes a result just as attempt() in the script below prints it, so that success and failure
// both compare as plain strings.
std::string outcome(const Edited& e) {
  return e ? "OK " + testkit::hex(*e) : e.error().type + ": " + e.error().message;
}

TEST(KdlPython, PatternsMatchAsPythonsRe) {
  // One generator runs through the names in order: runs repeat exactly, but a name added in the
  // middle changes the random texts of those after it.
  std::mt19937 rng(20261228);
  std::vector<testkit::FinditerCase> cases;
  // Some shapes, the empty text among them, come back for every name; the set keeps the fixed
  // forms from running over them again.
  std::set<std::string> all_texts;
  for (const auto& name : kNames) {
    for (const auto& text : texts_for(name, rng)) {
      all_texts.insert(text);
      for (std::string_view form : kNamedForms) cases.push_back({std::string(form), text, name});
    }
  }
  for (const auto& text : all_texts)
    for (std::string_view form : kFixedForms) cases.push_back({std::string(form), text, ""});
  testenv::expect_finditer_as_python(cases);
}

// The edits whose texts go through a template, and the removals, against
// the same steps written with Python's re and str methods: the template
// escapes (\1, \g<0>, a doubled backslash, bad escapes) must come out the
// same, failures included.
TEST(KdlPython, TemplatesAndRemovalsAsPython) {
  // A key is escaped in the pattern but enters the template raw. "k\" with an empty value ends the
  // template in a lone backslash, a re.error, and "\g<0>" stands for the whole match.
  const std::vector<std::string> keys = {"gaps", "width", "a.b", "k\\", "\\g<0>", "x\\1", "r\xc3\xa8gle", "(g)"};
  // The key pattern has one group, the indentation. So \1 and \g<1> copy it, \g<2> refers to no
  // group, \g<x> is an unknown name, which Python reports as an IndexError, and \400 is an octal
  // escape above 0o377.
  const std::vector<std::string> values = {"16", "\\1", "\\g<0>", "\\g<1>\\g<1>", "\\q", "a\\\\b", "\\g<2>", "\\n",
                                           "",   "\"\xc3\xa9\"", "x\\", "\\0", "\\400", "\\g<x>"};
  // Each key meets the bodies of all eight. 40 of the 48 are built for another key and take the
  // append path, where the value is literal.
  std::vector<std::string> bodies;
  for (const auto& k : keys) {
    bodies.push_back("\n    " + k + " 1\n    " + k + " 2\n");
    // Uncommenting matches \s*$ across line feeds, so the blank line goes too: for "gaps" the body
    // becomes a line feed, four spaces and "gaps".
    bodies.push_back("\n    // " + k + "\n\n");
    bodies.push_back("\n  //" + k + "\n  x\n");
    // "gapsx" is another word, so \b refuses it for "gaps". After "k\" it is the x that makes the
    // boundary, and this is the one body that sends that key through the template of set_in_block.
    bodies.push_back("\n    " + k + "x 1\n\t" + k + "\r\n    ");
    // Neither separator is a line start for ^ or indentation for [ \t]*, so set_in_block finds no
    // key here and appends.
    bodies.push_back("\x1c  " + k + "-y\xe2\x80\xa8" + k + " 1");
    bodies.push_back("\n\n\t" + k + " \n");
  }
  struct Case {
    std::string key, value, body;
  };
  std::vector<Case> cases;
  for (const auto& k : keys)
    for (const auto& v : values)
      for (const auto& b : bodies) cases.push_back({k, v, b});

  std::string input;
  // Hex keeps the blanks and line breaks of the texts out of the line format. An empty value
  // becomes an empty field, which split(" ") keeps.
  for (const auto& c : cases) input += testkit::hex_line({c.key, c.value, c.body});
  std::string script = "import re, sys\nFORMS = [bytes.fromhex(h).decode() for h in '";
  // The script unpacks these six by position, so this order and the one in its FORMS line must
  // agree.
  for (std::string_view form : {detail::kKeyLine, detail::kKeyLineWithEnd, detail::kFlagActive,
                                detail::kFlagCommented, detail::kFlagLine, detail::kFlagUncomment})
    script += testkit::hex(form) + " ";
  script += R"('.split()]
KEY_LINE, KEY_LINE_END, ACTIVE, COMMENTED, FLAG_LINE, UNCOMMENT = FORMS
def p(form, name):
    return form.replace("{}", re.escape(name), 1)
def attempt(f):
    try:
        return "OK " + f().encode().hex()
    except re.error as e:
        return "re.error: " + str(e)
    except IndexError as e:
        return "IndexError: " + str(e)
def set_in_block(body, key, value):
    if re.search(p(KEY_LINE, key), body):
        return re.sub(p(KEY_LINE, key), "\\g<1>" + key + (" " + value if value else ""), body, count=1)
    return body.rstrip() + "\n    " + key + (" " + value if value else "") + "\n"
def remove(body, key):
    return re.sub(p(KEY_LINE_END, key), "", body, count=1)
def flag(body, name, enable):
    active = re.search(p(ACTIVE, name), body)
    if not enable:
        return re.sub(p(FLAG_LINE, name), "", body, count=1) if active else body
    if active:
        return body
    if re.search(p(COMMENTED, name), body):
        return re.sub(p(UNCOMMENT, name), "\\g<1>" + name, body, count=1)
    return body.rstrip() + "\n        " + name + "\n    "
for line in sys.stdin.read().split("\n")[:-1]:
    key, value, body = (bytes.fromhex(x).decode() for x in line.split(" "))
    print(attempt(lambda: set_in_block(body, key, value)), attempt(lambda: remove(body, key)),
          attempt(lambda: "a {" + flag(body, key, True) + "}"),
          attempt(lambda: "a {" + flag(body, key, False) + "}"), sep="|")
)";
  const auto lines = testkit::split_lines(testkit::python(script, input));
  // A script that stops early prints fewer lines, so the count is checked before lines[k] is read.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    // No body holds a brace, so this is a balanced block with c.body as its body, and toggle_flag
    // works on the same text as flag() in the script.
    const std::string block = "a {" + c.body + "}";
    const std::string got = outcome(set_in_block(c.body, c.key, c.value)) + "|" +
                            outcome(remove_key_from_block_content(c.body, c.key)) + "|" +
                            outcome(toggle_flag(block, "a", c.key, true, false)) + "|" +
                            outcome(toggle_flag(block, "a", c.key, false, false));
    EXPECT_EQ(got, lines[k]) << "key " << testkit::hex(c.key) << " value " << testkit::hex(c.value) << " body "
                             << testkit::hex(c.body);
  }
}

// str.splitlines(True), str.lstrip() and str.rstrip() over the same texts.
TEST(KdlPython, TextUtilitiesAsPython) {
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (const auto& name : kNames)
    for (const auto& t : texts_for(name, rng)) texts.push_back(t);
  const auto lines = testkit::split_lines(testkit::python(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    t = bytes.fromhex(line).decode()
    print(",".join(x.encode().hex() for x in t.splitlines(True)), t.lstrip().encode().hex(),
          t.rstrip().encode().hex(), sep="|")
)",
                                                          testkit::hex_lines(texts)));
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::string parts;
    // An empty text has no lines and leaves this field empty, as join over an empty list does.
    for (std::string_view l : splitlines_keep(texts[k])) parts += (parts.empty() ? "" : ",") + testkit::hex(l);
    EXPECT_EQ(parts + "|" + testkit::hex(lstrip(texts[k])) + "|" + testkit::hex(rstrip(texts[k])), lines[k])
        << testkit::hex(texts[k]);
  }
}

}  // namespace
}  // namespace accel::niriconfig
