#include "nexil/ui/textwidth.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace nexil::ui {

namespace {

// One unit of terminal text: an escape sequence (no width, never split) or
// a grapheme cluster.
struct Unit {
  std::string_view bytes;
  int width = 0;
  bool blank = false;
};

// Length of the escape sequence at the start of `s` (which begins with ESC):
// CSI up to its final byte, OSC up to BEL or ESC \, else ESC and one byte.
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

// A grapheme cluster: code points up to the next break.
std::pair<std::size_t, int> cluster(std::string_view s) {
  std::size_t i = 0;
  int width = 0;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = 0;
  while (i < s.size() && s[i] != '\x1b') {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      // A byte that is not UTF-8 stands alone, one column wide, as
      // terminals show a replacement character for it.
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

template <typename F>
void eachUnit(std::string_view text, F&& emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    TextUnit u = FirstUnit(text.substr(i));
    std::string_view bytes = text.substr(i, u.size);
    emit(Unit{bytes, u.width, !u.escape && bytes == " "});
    i += u.size;
  }
}

}  // namespace

TextUnit FirstUnit(std::string_view text) {
  if (text.empty()) return {};
  if (text[0] == '\x1b') return TextUnit{escapeLength(text), 0, true};
  auto [size, width] = cluster(text);
  return TextUnit{size, width, false};
}

int DisplayWidth(std::string_view text) {
  int w = 0;
  eachUnit(text, [&](const Unit& u) { w += u.width; });
  return w;
}

std::vector<std::string> WrapLine(std::string_view line, int limit) {
  if (limit < 1) return {std::string(line)};
  // Words are the runs between single blanks; escape sequences travel with
  // the word they sit in.
  struct Word {
    std::vector<Unit> units;
    int width = 0;
  };
  std::vector<Word> words(1);
  eachUnit(line, [&](const Unit& u) {
    if (u.blank) {
      words.emplace_back();
      return;
    }
    words.back().units.push_back(u);
    words.back().width += u.width;
  });

  std::vector<std::string> out;
  std::string cur;
  int curWidth = 0;
  bool curEmpty = true;
  auto flush = [&] {
    out.push_back(cur);
    cur.clear();
    curWidth = 0;
    curEmpty = true;
  };
  for (const Word& w : words) {
    if (!curEmpty && curWidth + 1 + w.width <= limit) {
      cur += ' ';
      curWidth += 1;
    } else if (!curEmpty) {
      flush();
    }
    if (w.width <= limit - curWidth) {
      for (const Unit& u : w.units) cur += u.bytes;
      curWidth += w.width;
      curEmpty = false;
      continue;
    }
    // Wider than a whole line: break inside the word.
    for (const Unit& u : w.units) {
      if (u.width > 0 && curWidth + u.width > limit && curWidth > 0) flush();
      cur += u.bytes;
      curWidth += u.width;
      curEmpty = false;
    }
  }
  if (!curEmpty || out.empty()) out.push_back(cur);
  return out;
}

}  // namespace nexil::ui
