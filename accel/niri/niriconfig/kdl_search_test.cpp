// The block search finds a head by its name rather than by trying the head
// pattern at every line feed. It must answer what the pattern answers:
// held here against the pattern walked as finditer walks it, over the
// configurations of the fixtures (and those texts with long blank runs,
// Python's other separators and unclosed braces put in), and over random
// texts around names that are the pattern's corner cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/pyrt/re.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

namespace fs = std::filesystem;

// The search as the head pattern defines it: every match from the end of
// the last, the depth before it counted with a surplus '}' ignored, the
// braces from its '{' counted to their close.
std::vector<std::pair<BlockBounds, std::string>> by_pattern(std::string_view text, const pyrt::Regex& head,
                                                           bool top_level, bool all) {
  std::vector<std::pair<BlockBounds, std::string>> found;
  for (std::size_t pos = 0; auto m = head.search(text, pos);) {
    pos = m->end();
    if (top_level) {
      long depth = 0;
      for (std::size_t i = 0; i < m->start(); ++i) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}' && depth > 0) --depth;
      }
      if (depth != 0) continue;
    }
    if (m->end() >= text.size()) continue;
    long inner = 1;
    std::size_t i = m->end();
    for (; i < text.size(); ++i) {
      if (text[i] == '{') ++inner;
      else if (text[i] == '}' && --inner == 0) break;
    }
    if (inner != 0) continue;
    found.emplace_back(BlockBounds{m->start(), m->end(), i, i + 1},
                       m->groups() ? std::string(m->group(1).value_or("")) : std::string());
    if (!all) break;
  }
  return found;
}

std::optional<BlockBounds> expected_bounds(std::string_view text, std::string_view name, bool top_level) {
  auto found = by_pattern(text, pyrt::re(detail::pattern(detail::kHead, name)), top_level, false);
  if (found.empty()) return std::nullopt;
  return found.front().first;
}

std::string shown(const std::optional<BlockBounds>& b) {
  if (!b) return "none";
  return std::to_string(b->head_start) + "," + std::to_string(b->body_start) + "," + std::to_string(b->body_end) +
         "," + std::to_string(b->end);
}

const std::vector<std::string> kBlockNames = {
    "layout",     "overview",       "binds",       "input",       "keyboard",    "xkb",         "touchpad",
    "mouse",      "trackpoint",     "cursor",      "animations",  "window-open", "focus-ring",  "border",
    "shadow",     "struts",         "blur",        "gestures",    "hot-corners", "recent-windows",
    "window-rule", "layer-rule",    "environment", "output",      "workspace-switch", "tab-indicator",
    "insert-hint", "spawn-at-startup", "Mod+T",    "missing",
};

// The names that test the pattern itself: metacharacters, white space in
// and around them, characters beyond ASCII.
const std::vector<std::string> kOddNames = {
    "on", "a.b", "x+y*", "(g)", "a\\s", "\\", "s", "{", "}", "r\xc3\xa8gle", "\xe5\x90\x8d", "a b", "t\tb",
    "$^|?", "#x", "\x1f", "\xe2\x80\xa8", " x", "x ", "\"q\"", "",
};

std::vector<std::string> fixture_texts() {
  std::vector<std::string> texts;
  for (const char* dir : {"niri", "niri-shell"}) {
    for (const auto& e : fs::recursive_directory_iterator(testkit::fixture(dir))) {
      if (e.is_regular_file() && e.path().extension() == ".kdl") texts.push_back(testkit::read_file(e.path()));
    }
  }
  return texts;
}

// The fixture texts again with what the search must walk through: long
// runs of blank lines before heads, Python's other separators, and a head
// whose braces never close.
std::vector<std::string> variants(const std::string& text) {
  std::vector<std::string> out = {text};
  std::string blank, spaced, open = "layout {\n" + text, crlf;
  for (char c : text) {
    if (c == '\n') {
      blank += "\n\n\n \t\n";
      spaced += "\n\xe2\x80\xa8\x1c\xc2\xa0";
      crlf += "\r\n";
    } else {
      blank.push_back(c);
      spaced.push_back(c);
      crlf.push_back(c);
    }
  }
  out.insert(out.end(), {blank, spaced, open, crlf, text + "\nbinds {\n", "}}\n" + text});
  return out;
}

TEST(KdlSearch, BlocksOfTheFixturesAsThePatternFindsThem) {
  std::size_t found = 0;
  for (const auto& base : fixture_texts()) {
    for (const auto& text : variants(base)) {
      for (const auto& name : kBlockNames) {
        for (bool top : {false, true}) {
          const auto want = expected_bounds(text, name, top);
          found += want.has_value();
          EXPECT_EQ(shown(find_block_bounds(text, name, top)), shown(want))
              << name << (top ? " top level" : "") << " in " << testkit::hex(text);
        }
      }
      const auto outputs = by_pattern(text, pyrt::re(detail::kAnyOutputHead), true, true);
      const auto got = iter_output_blocks(text);
      ASSERT_EQ(got.size(), outputs.size()) << testkit::hex(text);
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].name, outputs[k].second);
        const BlockBounds& b = outputs[k].first;
        EXPECT_EQ(got[k].body, text.substr(b.body_start, b.body_end - b.body_start));
      }
    }
  }
  EXPECT_GT(found, 100u);  // the fixtures hold the blocks searched for
}

TEST(KdlSearch, RandomTextsAsThePatternFindsThem) {
  static const std::vector<std::string> fragments = {
      " ", "\t", "\n", "\n", "\n\n\n", "\r\n", "\r", "\x1c", "\x1f", "\xe2\x80\xa8", "\xc2\x85", "\xc2\xa0",
      "\xe1\xa0\x8e", "\xe3\x80\x80", "{", "{", "}", "\"", "//", "x", "output", "output \"DP-1\" ", "@N", "@N", "@N",
  };
  std::mt19937 rng(93);
  std::vector<std::string> names = kOddNames;
  names.insert(names.end(), {"layout", "binds", "output"});
  for (const auto& name : names) {
    for (int k = 0; k < 300; ++k) {
      std::string text;
      const unsigned length = 1 + rng() % 24;
      for (unsigned i = 0; i < length; ++i) {
        const std::string& f = fragments[rng() % fragments.size()];
        text += f == "@N" ? name : f;
      }
      for (bool top : {false, true}) {
        EXPECT_EQ(shown(find_block_bounds(text, name, top)), shown(expected_bounds(text, name, top)))
            << testkit::hex(name) << (top ? " top level" : "") << " in " << testkit::hex(text);
      }
      const auto outputs = by_pattern(text, pyrt::re(detail::kAnyOutputHead), true, true);
      const auto got = iter_output_blocks(text);
      ASSERT_EQ(got.size(), outputs.size()) << testkit::hex(text);
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].name, outputs[i].second);
    }
  }
}

}  // namespace
}  // namespace accel::niriconfig
