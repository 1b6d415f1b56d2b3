// Display width of terminal text: wide (East Asian, emoji) characters take
// two columns, combining marks and escape sequences none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::ui {

// Columns that `text` (one line) takes on a terminal; escape sequences
// count zero and a grapheme cluster counts as its widest code point.
int DisplayWidth(std::string_view text);

// The piece of terminal text at the start of `text` (not empty): an escape
// sequence (no columns, never split) or a grapheme cluster (as wide as its
// widest code point; a byte that is not UTF-8 alone, one column).
struct TextUnit {
  std::size_t size = 0;
  int width = 0;
  bool escape = false;
};
TextUnit FirstUnit(std::string_view text);

// `line` broken into lines of at most `limit` columns: at blanks where it
// can, inside a word where the word alone is wider than the limit.
std::vector<std::string> WrapLine(std::string_view line, int limit);

}  // namespace nexil::ui
