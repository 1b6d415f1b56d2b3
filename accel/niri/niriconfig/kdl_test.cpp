/*
 * Pins the exact results of the text edits, block searches and text helpers on short inputs, so
 * that each rule can be read from one case without Python or a fixture. Five of the seven tests
 * are tables: a loop runs each case through the engine and compares the complete output, blanks
 * and line breaks included. Edits that can fail pass through ok(), which turns a failure into a
 * test failure and a marker text; the error messages have a table of their own. Expected bounds
 * are byte offsets into the case's text. The tests share no state and can run in any order.
 */
#include "accel/niri/niriconfig/kdl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace accel::niriconfig {
namespace {

using Bounds = std::optional<BlockBounds>;

// Unwraps an edit expected to succeed. No case expects "<failed>", so a failed edit also fails its
// comparison, and the message there names the case.
std::string ok(const Edited& e) {
  // error() may be called only on a failed result, hence the test of e inside the message.
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().type + ": " + e.error().message);
  return e ? *e : std::string("<failed>");
}

// `want` is the entire text after the edit, not just the changed block, so it also shows that the
// surroundings stay.
struct EditCase {
  const char* what;
  std::string text;
  // The edit gets a view into `text` and returns a string of its own, which is what lets the loop
  // look at `text` again afterwards.
  std::function<std::string(std::string_view)> edit;
  std::string want;
};

// The indentation of new text depends on the edit. A key is appended at four spaces and a flag at
// eight with the closing brace at four, whatever the depth of the block. set_xkb_value follows the
// keyboard block instead: with "keyboard" at two spaces, xkb goes to six and its value to ten.
TEST(Kdl, Edits) {
  // Two results worth tracing. In "a { gaps 3; }" the body is " gaps 3; ", its start counts as a
  // line start, and the match runs to the end of the body, so the semicolon and the blank before
  // the brace go: "a { gaps 1}". In the template case the doubled backslash becomes one and \g<1>
  // becomes the four blanks of the indentation, which with the blank before it makes five before
  // the x.
  const std::vector<EditCase> cases = {
      {"a value is replaced, its indentation kept", "layout {\n    gaps 8\n}\n",
       [](auto t) { return ok(set_value_in_block(t, "layout", "gaps", "16", true)); }, "layout {\n    gaps 16\n}\n"},
      {"a missing key is appended at four spaces, trailing blank lines gone", "layout {\n  gaps 8\n\n\n}\n",
       [](auto t) { return ok(set_value_in_block(t, "layout", "center-focused-column", "\"never\"", true)); },
       "layout {\n  gaps 8\n    center-focused-column \"never\"\n}\n"},
      {"a missing block leaves the text", "overview {\n}\n",
       [](auto t) { return ok(set_value_in_block(t, "layout", "gaps", "16", true)); }, "overview {\n}\n"},
      {"everything after the key on its line is replaced", "border {\n    width 4 // thin\n}",
       [](auto t) { return ok(set_value_in_block(t, "border", "width", "", false)); }, "border {\n    width\n}"},
      {"a brace in a comment leaves the block unbalanced, so absent", "border {\n    width 4 // {\n}",
       [](auto t) { return ok(set_value_in_block(t, "border", "width", "", false)); }, "border {\n    width 4 // {\n}"},
      {"an empty value appends the key alone", "layout {\n    gaps 8\n}",
       [](auto t) { return ok(set_value_in_block(t, "layout", "always-center-single-column", "", true)); },
       "layout {\n    gaps 8\n    always-center-single-column\n}"},
      {"a nested line that comes first is the one rewritten",
       "layout {\n    focus-ring {\n        width 2\n    }\n    width 4\n}",
       [](auto t) { return ok(set_value_in_block(t, "layout", "width", "6", true)); },
       "layout {\n    focus-ring {\n        width 6\n    }\n    width 4\n}"},
      {"a key also takes a first line whose word goes on after a hyphen", "a {\n    gaps-x 3\n    gaps 8\n}",
       [](auto t) { return ok(set_value_in_block(t, "a", "gaps", "1", true)); }, "a {\n    gaps 1\n    gaps 8\n}"},
      {"a commented-out line is not the key", "a {\n    // gaps 3\n}",
       [](auto t) { return ok(set_value_in_block(t, "a", "gaps", "1", true)); }, "a {\n    // gaps 3\n    gaps 1\n}"},
      {"the body's start counts as a line start", "a { gaps 3; }",
       [](auto t) { return ok(set_value_in_block(t, "a", "gaps", "1", true)); }, "a { gaps 1}"},
      {"the template reads a doubled backslash as one", "a {\n    k 1\n}",
       [](auto t) { return ok(set_value_in_block(t, "a", "k", "\"a\\\\b\" \\g<1>x", true)); },
       "a {\n    k \"a\\b\"     x\n}"},
      {"the appended line takes the value literally", "a {\n}",
       [](auto t) { return ok(set_value_in_block(t, "a", "k", "\"a\\\\b\"", true)); }, "a {\n    k \"a\\\\b\"\n}"},

      {"the first line of the key goes with its line feed", "cursor {\n    xcursor-size 24\n    hide-when-typing\n}",
       [](auto t) { return remove_key_from_section(t, "cursor", "xcursor-size"); }, "cursor {\n    hide-when-typing\n}"},
      {"removal only looks at the top-level block", "a {\n    cursor {\n        k 1\n    }\n}",
       [](auto t) { return remove_key_from_section(t, "cursor", "k"); }, "a {\n    cursor {\n        k 1\n    }\n}"},
      {"a last line without line feed is removed alone", "a {\n    k 1}",
       [](auto t) { return remove_key_from_section(t, "a", "k"); }, "a {\n}"},

      {"disabling the flag of a one-line block leaves it", "touchpad { tap }",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", false, false)); }, "touchpad { tap }"},
      {"disabling removes the flag line", "touchpad {\n    tap\n    dwt\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", false, false)); }, "touchpad {\n    dwt\n}"},
      {"disabling an absent flag leaves the text", "touchpad {\n    dwtp\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "dwt", false, false)); }, "touchpad {\n    dwtp\n}"},
      {"enabling uncomments with the indentation kept", "touchpad {\n    // tap\n    dwt\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", true, false)); }, "touchpad {\n    tap\n    dwt\n}"},
      {"a commented last line takes the closing brace onto its line", "touchpad {\n    //tap\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", true, false)); }, "touchpad {\n    tap}"},
      {"enabling a new flag appends it at eight spaces", "touchpad {\n    tap\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "dwt", true, false)); }, "touchpad {\n    tap\n        dwt\n    }"},
      {"enabling an active flag leaves the text", "touchpad {\n\n    tap  \n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", true, false)); }, "touchpad {\n\n    tap  \n}"},
      {"the section is never created", "input {\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", true, false)); }, "input {\n}"},
      {"with top_level a nested section is not toggled", "input {\n    touchpad {\n    }\n}",
       [](auto t) { return ok(toggle_flag(t, "touchpad", "tap", true, true)); }, "input {\n    touchpad {\n    }\n}"},

      {"a child is created empty in the parent", "layout {\n    gaps 8\n\n}\n",
       [](auto t) { return ensure_subsection(t, "layout", "shadow"); },
       "layout {\n    gaps 8\n    shadow {\n    }\n}\n"},
      {"a child anywhere in the text counts", "window-rule {\n    shadow {\n    }\n}\nlayout {\n}",
       [](auto t) { return ensure_subsection(t, "layout", "shadow"); }, "window-rule {\n    shadow {\n    }\n}\nlayout {\n}"},

      {"both on and off lines go, one line comes first", "shadow {\n    on\n    softness 30\n    off // old\n}",
       [](auto t) { return toggle_subsection_enabled(t, "shadow", false); }, "shadow {\n    off\n    softness 30\n}"},
      {"an empty body gets the word at eight spaces", "shadow {}",
       [](auto t) { return toggle_subsection_enabled(t, "shadow", true); }, "shadow {\n        on\n}"},
      {"the indentation is the body's first", "a {\n\t\ton\n}",
       [](auto t) { return toggle_subsection_enabled(t, "a", false); }, "a {\n\t\toff\n}"},
      {"a commented-out on stays, after the new line", "a {\n  // on\n  on\n}",
       [](auto t) { return toggle_subsection_enabled(t, "a", true); }, "a {\n  on\n  // on\n}"},
      {"an on with a comment is dropped", "a {\n  on // yes\n  k 1\n}",
       [](auto t) { return toggle_subsection_enabled(t, "a", false); }, "a {\n  off\n  k 1\n}"},

      {"two numbers with blanks", "layout {\n    shadow {\n        offset x=0 y=5\n    }\n}",
       [](auto t) { return ok(set_shadow_offset(t, " 3 , -4 ")); }, "layout {\n    shadow {\n        offset x=3 y=-4\n    }\n}"},
      {"no comma leaves the text", "shadow {\n    offset x=0 y=5\n}", [](auto t) { return ok(set_shadow_offset(t, "3")); },
       "shadow {\n    offset x=0 y=5\n}"},
      {"everything after the first comma goes after y=", "shadow {\n}",
       [](auto t) { return ok(set_shadow_offset(t, "1,2,3")); }, "shadow {\n    offset x=1 y=2,3\n}"},
      {"the first shadow block is written, whichever holds it",
       "window-rule {\n    shadow {\n    }\n}\nlayout {\n    shadow {\n    }\n}",
       [](auto t) { return ok(set_shadow_offset(t, ",")); },
       "window-rule {\n    shadow {\n    offset x= y=\n}\n}\nlayout {\n    shadow {\n    }\n}"},

      {"xkb is created under a keyboard indented by four", "input {\n    keyboard {\n        repeat-rate 40\n    }\n}\n",
       [](auto t) { return ok(set_xkb_value(t, "layout", "de")); },
       "input {\n    keyboard {\n        repeat-rate 40\n        xkb {\n            layout \"de\"\n        }\n    }\n}\n"},
      {"a body without trailing blanks gets the head's", "  keyboard {x}",
       [](auto t) { return ok(set_xkb_value(t, "options", "caps:escape")); },
       "  keyboard {x\n      xkb {\n          options \"caps:escape\"\n      }\n  }"},
      {"an xkb value is quoted, not escaped", "keyboard {\n    xkb {\n        layout \"us\"\n    }\n}",
       [](auto t) { return ok(set_xkb_value(t, "layout", "a\"b")); },
       "keyboard {\n    xkb {\n        layout \"a\"b\"\n    }\n}"},
      {"an empty value removes the key", "keyboard {\n    xkb {\n        layout \"us\"\n        variant \"\"\n    }\n}",
       [](auto t) { return ok(set_xkb_value(t, "variant", "")); }, "keyboard {\n    xkb {\n        layout \"us\"\n    }\n}"},
      {"an empty value without xkb leaves the text", "keyboard {\n}", [](auto t) { return ok(set_xkb_value(t, "layout", "")); },
       "keyboard {\n}"},
      {"no keyboard leaves the text", "input {\n}", [](auto t) { return ok(set_xkb_value(t, "layout", "de")); }, "input {\n}"},
  };
  for (const auto& c : cases) {
    // The edits get a view of the text; this copy shows that none of them wrote through it.
    const std::string before = c.text;
    EXPECT_EQ(c.edit(c.text), c.want) << c.what;
    EXPECT_EQ(c.text, before) << c.what;
  }
}

// A rewrite parses key and value as a template, and a template that does not parse must come back
// as an error with Python's wording, not as a partly edited text.
TEST(Kdl, TemplateFailuresAreReErrors) {
  // The key k is present and the flag t is commented out, as a rewrite needs.
  const std::string text = "a {\n    k 1\n    // t\n}";
  // Positions count within the template, not the text. For key k it is "\g<1>k " and then the
  // value: five characters, the key and a blank, so \q is at 7. For \2 the position is that of the
  // digit, 8. The shadow's template starts "\g<1>offset x=", which puts \e at 14, and the xkb
  // value follows "\g<1>layout " and a quote, which puts \d at 13.
  const std::vector<std::pair<Edited, std::string>> cases = {
      {set_value_in_block(text, "a", "k", "\\q", true), "bad escape \\q at position 7"},
      {set_value_in_block(text, "a", "k", "\\2", true), "invalid group reference 2 at position 8"},
      {set_in_block("\n    k\\x 1\n", "k\\", ""), "bad escape (end of pattern) at position 6"},
      {toggle_flag("a {\n    // t\\x\n}", "a", "t\\x", true, false), "bad escape \\x at position 6"},
      {set_shadow_offset("shadow {\n    offset 1\n}", "\\e,1"), "bad escape \\e at position 14"},
      {set_xkb_value("keyboard {\n    xkb {\n        layout \"us\"\n    }\n}", "layout", "\\d"),
       "bad escape \\d at position 13"},
  };
  for (const auto& [got, message] : cases) {
    // Fatal, because error() must not be called on a result that holds a value.
    ASSERT_FALSE(got.has_value()) << message;
    EXPECT_EQ(got.error().type, "re.error");
    EXPECT_EQ(got.error().message, message);
  }
  // The append path takes the same texts literally, and a key that is not
  // found never reaches the template.
  EXPECT_EQ(ok(set_value_in_block(text, "a", "q", "\\q", true)), "a {\n    k 1\n    // t\n    q \\q\n}");
}

// An empty `want` means that no block is found.
struct BoundsCase {
  const char* what;
  std::string text;
  std::string name;
  bool top_level;
  Bounds want;
};

TEST(Kdl, FindBlockBounds) {
  // A head match starts at the line feed before its line: the inner shadow at 8, the end of
  // "layout {", and the outer one at 29, just after the closing brace of layout at 28.
  const std::string nested = "layout {\n    shadow {\n    }\n}\nshadow {\n}\n";
  const std::string rule = "window-rule {\n    shadow { on }\n}\n";
  // Depth is a plain count of braces. In "a {", "// }", "layout {" the comment's brace brings the
  // depth back to 0, so the layout inside a passes as top level. Offsets are bytes: before the
  // body of the non-ASCII name stand 1 for \x1c, 3 for U+2028, 6 for the name, 1 for \x1f and 1
  // for the brace, 12 in all, where characters would give 9.
  const std::vector<BoundsCase> cases = {
      {"a head on the first line starts at 0", "layout {\n}", "layout", true, BlockBounds{0, 8, 9, 10}},
      {"leading blanks still start at 0", " \n\tlayout{}", "layout", true, BlockBounds{0, 10, 10, 11}},
      {"after a blank line, the line feed of the last text line", "x\n\n\nlayout {\n}", "layout", true,
       BlockBounds{1, 12, 13, 14}},
      {"white space, line breaks included, may part name and brace", "a\n  layout\n\n{}", "layout", true,
       BlockBounds{1, 13, 13, 14}},
      {"with top_level, the nested shadow is passed over", nested, "shadow", true, BlockBounds{29, 38, 39, 40}},
      {"without it, the first balanced one anywhere", nested, "shadow", false, BlockBounds{8, 21, 26, 27}},
      {"a window rule's shadow is no top-level block", rule, "shadow", true, std::nullopt},
      {"a brace in a string raises the depth", "title \"{\"\nlayout {\n}\n", "layout", true, std::nullopt},
      {"a brace in a comment lowers it", "a {\n// }\nlayout {\n}\n}", "layout", true, BlockBounds{8, 17, 18, 19}},
      {"a surplus closing brace is ignored", "}\n}\nlayout {\n}", "layout", true, BlockBounds{3, 12, 13, 14}},
      {"an unbalanced head is skipped, the search goes on inside it", "layout {\n  layout {\n  }\n", "layout", false,
       BlockBounds{8, 19, 22, 23}},
      {"inside it, the head is nested", "layout {\n  layout {\n  }\n", "layout", true, std::nullopt},
      {"a head at the end of the text", "x\nlayout {", "layout", false, std::nullopt},
      {"a longer name", "layout-x {\n}", "layout", false, std::nullopt},
      {"a node with arguments", "output \"x\" {\n}", "output", false, std::nullopt},
      {"a head behind a comment", "// layout {\n}", "layout", false, std::nullopt},
      {"a head after text on its line", "x layout {\n}", "layout", false, std::nullopt},
      {"a name with metacharacters matches itself", "a.b+(c) {}", "a.b+(c)", false, BlockBounds{0, 9, 9, 10}},
      {"and nothing else", "axb+(c) {}", "a.b+(c)", false, std::nullopt},
      {"a backslash and an s are themselves", "a\\s {}", "a\\s", false, BlockBounds{0, 5, 5, 6}},
      {"not white space", "a  {}", "a\\s", false, std::nullopt},
      {"a non-ASCII name, Python's separators before it", "\x1c\xe2\x80\xa8r\xc3\xa8gle\x1f{}", "r\xc3\xa8gle",
       false, BlockBounds{0, 12, 12, 13}},
      {"they are no line break before it", "x\x1c\xe2\x80\xa8r\xc3\xa8gle{}", "r\xc3\xa8gle", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_block_bounds(c.text, c.name, c.top_level), c.want) << c.what;
    auto body = extract_block(c.text, c.name, c.top_level);
    // Fatal, since the comparison below reads c.want, which must then hold bounds.
    ASSERT_EQ(body.has_value(), c.want.has_value()) << c.what;
    if (body) {
      EXPECT_EQ(*body, c.text.substr(c.want->body_start, c.want->body_end - c.want->body_start)) << c.what;
    }
  }
}

TEST(Kdl, OutputBlocks) {
  // Five heads: two plain ones at top level, one nested in a, one with an escaped quote in its
  // name and one that is never closed.
  const std::string text =
      "output \"DP-1\" {\n    scale 1\n}\n"
      "\t  output \"eDP-1\" { scale 2; }\n"
      "a {\n    output \"HDMI-A-1\" {\n    }\n}\n"
      "output \"x\\\"y\" {\n}\n"
      "output \"open\" {\n";
  // The head starts at the first byte of its own line, the tab at 30, not at the line feed at 29
  // as find_block_bounds would report it.
  EXPECT_EQ(find_output_block_bounds(text, "eDP-1"), (BlockBounds{30, 49, 59, 60}));
  // The quotes are part of the pattern, so "DP-1" is not found inside "eDP-1".
  EXPECT_EQ(find_output_block_bounds(text, "DP-1"), (BlockBounds{0, 15, 28, 29}));
  EXPECT_EQ(find_output_block_bounds(text, "HDMI-A-1"), std::nullopt);
  EXPECT_EQ(find_output_block_bounds(text, "open"), std::nullopt);
  // A name is matched literally: the dot of "e.P-1" is no wildcard.
  EXPECT_EQ(find_output_block_bounds(text, "e.P-1"), std::nullopt);
  const auto blocks = iter_output_blocks(text);
  // The nested block and the unclosed one are left out. So is the name with the quote: [^"]+ stops
  // at the inner quote, and the pattern wants a brace after it but meets y.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].name, "DP-1");
  EXPECT_EQ(blocks[0].body, "\n    scale 1\n");
  EXPECT_EQ(blocks[1].name, "eDP-1");
  EXPECT_EQ(blocks[1].body, " scale 2; ");
}

TEST(Kdl, TopLevelFlag) {
  // A line counts if it is "off" once Python's white space is stripped from both ends and the
  // depth before it is 0. "inner { }" returns to 0 on its own line. A surplus closing brace takes
  // the depth to -1, so the "off" after it does not count, whereas the block search ignores such a
  // brace.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\n    off\n", true},
      {"\n  \x1f" "off\xe2\x80\x83\n", true},
      {"\n    passes 3\n    inner {\n        off\n    }\n", false},
      {"\n    inner { }\n    off\n", true},
      {"\n    off // later\n", false},
      {"\n    offset 2\n", false},
      {"\n    } off\n", false},
      {"\n    }\n    off\n", false},  // the depth is not clamped
      {"", false},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(has_top_level_flag(body), want) << body;
}

TEST(Kdl, Comments) {
  struct Case {
    std::string text, stripped, masked;
  };
  // Masking does not look at strings: in the first case it starts at the // inside "a//b" and
  // blanks 12 bytes up to the line feed, while stripping keeps the string. Blanks count bytes, so
  // "// été" becomes eight, not six. A comment ends only at a line feed: a carriage return or
  // U+2028 goes with it. For stripping, an unclosed string ends with its line, so the comment on
  // the next line is still removed.
  const std::vector<Case> cases = {
      {"    spawn \"a//b\" // note\n", "    spawn \"a//b\" \n", "    spawn \"a" + std::string(12, ' ') + "\n"},
      {"x // c\r\ny\n", "x \ny\n", "x " + std::string(5, ' ') + "\ny\n"},
      {"x // c\xe2\x80\xa8y", "x y", "x " + std::string(8, ' ')},
      {"\"a\\\"//b\" // c\n", "\"a\\\"//b\" \n", "\"a\\\"" + std::string(9, ' ') + "\n"},
      {"\"open\n// whole\n", "\"open\n\n", "\"open\n" + std::string(8, ' ') + "\n"},
      {"a / b /", "a / b /", "a / b /"},
      {"k // \xc3\xa9t\xc3\xa9\n", "k \n", "k " + std::string(8, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_kdl_line_comments(c.text), c.stripped) << c.text;
    EXPECT_EQ(mask_kdl_comments(c.text), c.masked) << c.text;
  }
}

TEST(Kdl, TextUtilities) {
  EXPECT_EQ(splice("abcdef", 1, 3, "XY"), "aXYdef");
  // Equal start and stop at the very end of the text insert without removing anything.
  EXPECT_EQ(splice("abc", 3, 3, "!"), "abc!");
  // The blanks stripped are Python's, \x1c and U+00A0 among them, and the other end of the text is
  // left alone.
  EXPECT_EQ(lstrip(" \x1c\t\xc2\xa0x \n"), "x \n");
  EXPECT_EQ(rstrip(" x\xe3\x80\x80\n"), " x");
  EXPECT_EQ(rstrip(" \n\x1f"), "");
  EXPECT_EQ(lstrip("\n\n"), "");
  // An empty text has no lines, rather than one empty line.
  EXPECT_TRUE(splitlines_keep("").empty());
  // "\r\n" is one break, \x1d and U+0085 break a line too, and \x1f does not. The literals are
  // split because a \x escape takes every hex digit that follows: unsplit, "\x1f" would swallow
  // the e.
  const std::vector<std::string_view> lines = {"a\r\n", "b\r", "c\x1d", "\xc2\x85", "d\x1f" "e"};
  EXPECT_EQ(splitlines_keep("a\r\nb\rc\x1d\xc2\x85" "d\x1f" "e"), lines);
}

}  // namespace
}  // namespace accel::niriconfig
