// Fitting terminal text into a number of columns. Escape sequences cost no
// column and are never split; a grapheme cluster is cut whole.
#pragma once

#include <string>
#include <string_view>

namespace nexil::tui {

// `text` (one line) in at most `width` columns. When it does not fit, it is
// cut so that `tail` ("…") still fits after it. Escape sequences after the
// cut are kept, so a style that was opened is still closed.
std::string Cut(std::string_view text, int width, std::string_view tail = "");

// `text` followed by blanks up to `width` columns.
std::string Pad(std::string_view text, int width);

}  // namespace nexil::tui
