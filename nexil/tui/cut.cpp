/*
 * Cuts or pads terminal text by its display width, walking it unit by unit so that escape
 * sequences pass through uncounted.
 */
#include "nexil/tui/cut.h"

#include <algorithm>

#include "nexil/ui/textwidth.h"

namespace nexil::tui {

std::string Cut(std::string_view text, int width, std::string_view tail) {
  if (ui::DisplayWidth(text) <= width) return std::string(text);
  // "hello" in 4 columns with "…" leaves room for 3, giving "hel…".
  int room = std::max(0, width - ui::DisplayWidth(tail));
  std::string out;
  int used = 0;
  bool cut = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [n, w, escape] = ui::FirstUnit(text.substr(i));
    if (escape) {
      out += text.substr(i, n);
      i += n;
      continue;
    }
    if (!cut && used + w > room) {
      cut = true;
      // A tail wider than `width` is dropped too. The loop still runs on to collect later escapes.
      if (width >= ui::DisplayWidth(tail)) out += tail;
    }
    if (!cut) {
      out += text.substr(i, n);
      used += w;
    }
    i += n;
  }
  return out;
}

std::string Pad(std::string_view text, int width) {
  std::string out(text);
  int w = ui::DisplayWidth(text);
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

}  // namespace nexil::tui
