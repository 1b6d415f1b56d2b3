#include "nexil/tui/cut.h"

#include <utf8proc.h>

#include <algorithm>

#include "nexil/ui/textwidth.h"

namespace nexil::tui {

namespace {

// Length of the escape sequence at the start of `s` (which begins with ESC).
std::size_t escapeLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  if (s[1] == '[') {
    for (std::size_t i = 2; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
    }
    return s.size();
  }
  if (s[1] == ']') {
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

// Length and width of the grapheme cluster at the start of `s`; a byte that
// is not UTF-8 stands alone, one column wide.
std::pair<std::size_t, int> cluster(std::string_view s) {
  std::size_t i = 0;
  int width = 0;
  utf8proc_int32_t state = 0, prev = 0;
  while (i < s.size() && s[i] != '\x1b') {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      if (i == 0) return {1, 1};
      break;
    }
    if (i != 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
    width = std::max(width, utf8proc_charwidth(cp));
    prev = cp;
    i += static_cast<std::size_t>(n);
  }
  return {i, width};
}

}  // namespace

std::string Cut(std::string_view text, int width, std::string_view tail) {
  if (ui::DisplayWidth(text) <= width) return std::string(text);
  int room = std::max(0, width - ui::DisplayWidth(tail));
  std::string out;
  int used = 0;
  bool cut = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      std::size_t n = escapeLength(text.substr(i));
      out += text.substr(i, n);
      i += n;
      continue;
    }
    auto [n, w] = cluster(text.substr(i));
    if (!cut && used + w > room) {
      cut = true;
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
