/*
 * Edits, scrolls and draws one line of text held as code points, so positions and edits count
 * characters and UTF-8 appears only on the way in and out. A key reaches Update, which changes
 * value_ and pos_, lets fit() bring the scroll offset back in range and returns a fresh blink
 * timer. View draws from the same state and changes nothing. Its substr calls rely on 0 <= offset_
 * <= pos_ <= size, so code that changes the text or the cursor has to end in fit(), or zero both
 * positions as Wipe does.
 */
#include "nexil/tui/textinput.h"

#include <utf8proc.h>

#include <string.h>

#include <algorithm>

#include "nexil/tui/cut.h"

namespace nexil::tui {

namespace {

// A bad byte is skipped alone, so the characters after it survive: "a", 0xff, "b" becomes "ab".
std::u32string decode(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    out.push_back(static_cast<char32_t>(cp));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  // One buffer, never outgrown: a password's copy leaves no freed one behind.
  out.reserve(s.size() * 4);
  for (char32_t c : s) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

int charWidth(char32_t c) { return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(c))); }

int width(std::u32string_view s) {
  int w = 0;
  for (char32_t c : s) w += charWidth(c);
  return w;
}

// A plain memset before a free may be optimised away; explicit_bzero is not. The whole capacity
// and the terminator are cleared, since a longer earlier text can lie past size().
void wipe(std::u32string& s) {
  explicit_bzero(s.data(), (s.capacity() + 1) * sizeof(char32_t));
  s.clear();
}

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Pasted text on one line: line breaks and tabs become blanks, other
// control characters go.
std::u32string oneLine(std::u32string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only the LF of a CR LF pair makes a blank, so the pair gives one space and not two.
    if (c == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') continue;
    if (c == U'\n' || c == U'\r' || c == U'\t') {
      out.push_back(U' ');
    } else if (c >= 0x20 && c != 0x7f && (c < 0x80 || c >= 0xa0)) {
      out.push_back(c);
    }
  }
  return out;
}

// The cursor cell: reverse video in the cursor style.
std::string cursorCell(const ui::Style& s, std::string_view ch, ui::Profile p) {
  if (p == ui::Profile::NoTTY) return std::string(ch);
  return "\x1b[7m" + s.Render(ch, p) + "\x1b[27m";
}

}  // namespace

std::string TextInput::Value() const { return encode(value_); }

// The cursor index is kept, so an empty input that is filled here still has its cursor at 0 until
// CursorEnd().
void TextInput::SetValue(std::string_view text) {
  value_ = oneLine(decode(text));
  fit();
}

void TextInput::Wipe() {
  wipe(value_);
  pos_ = offset_ = 0;
}

// With a Mask the width is the mask's, to agree with what View draws. `i` must be below the text's
// length.
int TextInput::cellWidth(int i) const { return charWidth(Mask != 0 ? Mask : value_[static_cast<std::size_t>(i)]); }

void TextInput::CursorStart() {
  pos_ = 0;
  fit();
}

void TextInput::CursorEnd() {
  pos_ = static_cast<int>(value_.size());
  fit();
}

void TextInput::SetWidth(int columns) {
  width_ = std::max(0, columns);
  fit();
}

// No timer starts here. Blink() has to come after this call, as it returns Cmd::None() while
// unfocused.
void TextInput::Focus() {
  focused_ = true;
  cursorOn_ = true;
}

void TextInput::Blur() {
  focused_ = false;
  cursorOn_ = false;
}

// Moves offset_ right until the text before the cursor plus the cursor cell fits, then left while
// the rest of the text still fits. With width 5 and the cursor after "abcdefghij", the offset
// stops at 6: four characters and one cell. Cut to "abcd" with the offset at 2, it returns to 0,
// as 4 + 1 fits.
void TextInput::fit() {
  int len = static_cast<int>(value_.size());
  pos_ = std::clamp(pos_, 0, len);
  offset_ = std::clamp(offset_, 0, pos_);
  if (width_ <= 0) {
    offset_ = 0;
    return;
  }
  // At least one column, for the blank cell at the end and for a character of zero width.
  auto cursorWidth = [&] { return pos_ < len ? std::max(1, cellWidth(pos_)) : 1; };
  auto shown = [&](int from, int to) {
    int w = 0;
    for (int i = from; i < to; ++i) w += cellWidth(i);
    return w;
  };
  while (offset_ < pos_ && shown(offset_, pos_) + cursorWidth() > width_) ++offset_;
  // Text that got shorter scrolls back into view.
  while (offset_ > 0 && shown(offset_ - 1, len) + (pos_ == len ? 1 : 0) <= width_) --offset_;
}

void TextInput::insert(std::u32string_view text) {
  if (Mask != 0 && value_.size() + text.size() > value_.capacity()) {
    // Growing in place would free the old buffer with the secret in it.
    std::u32string grown;
    // Reserved before the copy, so that neither the copy nor the insert below has to reallocate.
    grown.reserve(std::max<std::size_t>({64, value_.capacity() * 2, value_.size() + text.size()}));
    grown = value_;
    // Wiped before the swap: `grown` then leaves with the old, zeroed buffer and frees it.
    wipe(value_);
    value_.swap(grown);
  }
  value_.insert(static_cast<std::size_t>(pos_), text);
  pos_ += static_cast<int>(text.size());
}

// Skips blanks, then the word before them: in "one two  three", 9 goes to 4. At 0 it stays, so
// erasing up to the cursor removes nothing.
int TextInput::wordStartBefore(int i) const {
  while (i > 0 && blank(value_[i - 1])) --i;
  while (i > 0 && !blank(value_[i - 1])) --i;
  return i;
}

int TextInput::wordEndAfter(int i) const {
  int len = static_cast<int>(value_.size());
  while (i < len && blank(value_[i])) ++i;
  while (i < len && !blank(value_[i])) ++i;
  return i;
}

Cmd TextInput::restartBlink() {
  cursorOn_ = true;
  // The new id makes a tick still on its way stale, so Update drops it.
  blinkID_ = NewTickID();
  return Cmd::After(kBlink, Tick{blinkID_});
}

Cmd TextInput::Blink() {
  if (!focused_) return Cmd::None();
  return restartBlink();
}

Cmd TextInput::Update(const Event& e) {
  if (const Tick* t = std::get_if<Tick>(&e)) {
    // Without the id check each key would leave one more timer running, and the cursor would blink
    // out of step.
    if (!focused_ || t->id != blinkID_) return Cmd::None();
    cursorOn_ = !cursorOn_;
    blinkID_ = NewTickID();
    return Cmd::After(kBlink, Tick{blinkID_});
  }
  const Key* k = std::get_if<Key>(&e);
  if (k == nullptr || !focused_) return Cmd::None();

  const std::string& n = k->name;
  auto erase = [&](int from, int to) {
    value_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    pos_ = from;
  };
  int len = static_cast<int>(value_.size());
  // Text is tested before the names, so a key that carries text is inserted whatever it is called.
  if (k->paste || !k->text.empty()) {
    std::u32string typed = decode(k->text);
    if (k->paste) {
      std::u32string flat = oneLine(typed);
      // Wiped before the swap, so `flat` frees a cleared buffer.
      if (Mask != 0) wipe(typed);
      typed.swap(flat);
    }
    insert(typed);
    if (Mask != 0) wipe(typed);
  } else if (n == "backspace" || n == "ctrl+h") {
    if (pos_ > 0) erase(pos_ - 1, pos_);
  } else if (n == "delete" || n == "ctrl+d") {
    if (pos_ < len) erase(pos_, pos_ + 1);
  } else if (n == "left" || n == "ctrl+b") {
    pos_ = std::max(0, pos_ - 1);
  } else if (n == "right" || n == "ctrl+f") {
    pos_ = std::min(len, pos_ + 1);
  } else if (n == "home" || n == "ctrl+a") {
    pos_ = 0;
  } else if (n == "end" || n == "ctrl+e") {
    pos_ = len;
  } else if (n == "alt+left" || n == "ctrl+left" || n == "alt+b") {
    pos_ = wordStartBefore(pos_);
  } else if (n == "alt+right" || n == "ctrl+right" || n == "alt+f") {
    pos_ = wordEndAfter(pos_);
  } else if (n == "ctrl+w" || n == "alt+backspace") {
    erase(wordStartBefore(pos_), pos_);
  } else if (n == "alt+d" || n == "alt+delete") {
    erase(pos_, wordEndAfter(pos_));
  } else if (n == "ctrl+k") {
    erase(pos_, len);
  } else if (n == "ctrl+u") {
    erase(0, pos_);
  }
  fit();
  // A key that matched nothing also gets here, showing the cursor and restarting its timer.
  return restartBlink();
}

std::string TextInput::View(ui::Profile p) const {
  std::string out = PromptStyle.Render(Prompt, p);
  bool cursor = focused_ && cursorOn_;
  if (value_.empty()) {
    std::string ph = width_ > 0 ? Cut(Placeholder, width_) : Placeholder;
    std::u32string chars = decode(ph);
    if (!focused_ || chars.empty()) {
      // The blank keeps the cell while the cursor is blinked off, so the line does not change
      // width.
      if (focused_) out += cursor ? cursorCell(CursorStyle, " ", p) : " ";
      return out + (ph.empty() ? "" : PlaceholderStyle.Render(ph, p));
    }
    std::string first = encode(std::u32string_view(chars).substr(0, 1));
    std::string rest = encode(std::u32string_view(chars).substr(1));
    out += cursor ? cursorCell(CursorStyle, first, p) : PlaceholderStyle.Render(first, p);
    if (!rest.empty()) out += PlaceholderStyle.Render(rest, p);
    return out;
  }

  int len = static_cast<int>(value_.size());
  const std::u32string masked = Mask != 0 ? std::u32string(value_.size(), Mask) : std::u32string();
  // `v` only points into `masked` or value_, so `masked` has to live until the return. It has one
  // mask per character, which keeps the indexes the same.
  std::u32string_view v(Mask != 0 ? masked : value_);
  // Without a limit, the extra column is for the cursor cell at the end.
  int budget = width_ > 0 ? width_ : width(v) + 1;
  int end = offset_;
  int used = 0;
  while (end < len && used + cellWidth(end) <= budget) used += cellWidth(end++);
  if (!focused_) return out + TextStyle.Render(encode(v.substr(offset_, end - offset_)), p);

  std::string before = encode(v.substr(offset_, pos_ - offset_));
  if (!before.empty()) out += TextStyle.Render(before, p);
  std::string under = pos_ < len ? encode(v.substr(pos_, 1)) : " ";
  out += cursor ? cursorCell(CursorStyle, under, p) : TextStyle.Render(under, p);
  // The test also keeps the unsigned count from wrapping when the cursor is on the last character
  // shown or past it.
  if (pos_ + 1 < end) out += TextStyle.Render(encode(v.substr(pos_ + 1, end - pos_ - 1)), p);
  return out;
}

}  // namespace nexil::tui
