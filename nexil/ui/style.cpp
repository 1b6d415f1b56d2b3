/*
 * Builds styles by value and turns text into a finished block of terminal lines. Each setter
 * returns a changed copy, so a chain never alters the style it starts from. Render works from the
 * inside out: it splits and wraps the text, pads the lines to one width, fills up the height, then
 * adds the border and last the margin. Widths are measured before its own escape codes go in, so
 * those never count as columns.
 */
#include "nexil/ui/style.h"

#include <algorithm>
#include <vector>

#include "nexil/ui/textwidth.h"

namespace nexil::ui {

namespace {

// The views point at string literals, so copies stay valid. Each glyph counts as one column in the
// layout, whatever its length in bytes, and charsOf fills the fields in this order.
struct BorderChars {
  std::string_view top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight;
};

// Hidden yields blanks, so its sides still take up their column or row. Render does not call this
// for None.
BorderChars charsOf(BorderKind kind) {
  switch (kind) {
    case BorderKind::Normal:
      return {"─", "─", "│", "│", "┌", "┐", "└", "┘"};
    case BorderKind::Rounded:
      return {"─", "─", "│", "│", "╭", "╮", "╰", "╯"};
    case BorderKind::Thick:
      return {"━", "━", "┃", "┃", "┏", "┓", "┗", "┛"};
    case BorderKind::Double:
      return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"};
    case BorderKind::Hidden:
    case BorderKind::None:
      break;
  }
  return {" ", " ", " ", " ", " ", " ", " ", " "};
}

// n counts copies, not bytes: "─" three times is nine bytes but three columns. The check comes
// before the cast, which would turn a negative n into a huge size.
std::string repeat(std::string_view s, int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Empty codes are skipped because terminals read an empty parameter as 0, a reset: "1;" would
// switch bold off again.
void addCode(std::string& codes, std::string_view code) {
  if (code.empty()) return;
  if (!codes.empty()) codes += ';';
  codes += code;
}

// Each piece ends in a full reset, so it must carry all its own codes and cannot colour what
// follows.
std::string wrapSGR(const std::string& codes, std::string_view text) {
  if (codes.empty() || text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + codes.size() + 8);
  out += "\x1b[";
  out += codes;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

// Gives at least one line, even for empty text, and "a\n" gives "a" and "". A tab becomes four
// spaces wherever it stands; a lone \r is kept.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else if (c == '\t') {
      cur += "    ";
    } else {
      cur += c;
    }
  }
  lines.push_back(std::move(cur));
  return lines;
}

}  // namespace

Style Style::Bold(bool on) const { Style s = *this; s.bold = on; return s; }
Style Style::Faint(bool on) const { Style s = *this; s.faint = on; return s; }
Style Style::Italic(bool on) const { Style s = *this; s.italic = on; return s; }
Style Style::Underline(bool on) const { Style s = *this; s.underline = on; return s; }
Style Style::Foreground(Color c) const { Style s = *this; s.fg = c; return s; }
Style Style::Background(Color c) const { Style s = *this; s.bg = c; return s; }
Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padding = {top, right, bottom, left};
  return s;
}
Style Style::PaddingLeft(int n) const { Style s = *this; s.padding.left = n; return s; }
Style Style::PaddingRight(int n) const { Style s = *this; s.padding.right = n; return s; }
Style Style::Margin(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.margin = {top, right, bottom, left};
  return s;
}
Style Style::MarginLeft(int n) const { Style s = *this; s.margin.left = n; return s; }
Style Style::MarginRight(int n) const { Style s = *this; s.margin.right = n; return s; }
Style Style::MarginBottom(int n) const { Style s = *this; s.margin.bottom = n; return s; }
// Replaces all four sides, so a second call does not add to the first.
Style Style::Border(BorderKind kind, bool top, bool right, bool bottom, bool left) const {
  Style s = *this;
  s.border = kind;
  s.borderTop = top;
  s.borderRight = right;
  s.borderBottom = bottom;
  s.borderLeft = left;
  return s;
}
Style Style::BorderStyle(BorderKind kind) const { Style s = *this; s.border = kind; return s; }
Style Style::BorderForeground(Color c) const { Style s = *this; s.borderFg = c; return s; }
Style Style::Width(int n) const { Style s = *this; s.width = n; return s; }
Style Style::Height(int n) const { Style s = *this; s.height = n; return s; }
Style Style::SetString(std::string str) const { Style s = *this; s.text = std::move(str); return s; }

std::string Style::Render(std::string_view content, Profile p) const {
  std::string whole = text;
  whole += content;
  std::vector<std::string> lines = splitLines(whole);

  const int left = std::max(padding.left, 0), right = std::max(padding.right, 0);
  // Width 8 with left padding 1 wraps at 7 columns. When the padding uses up the whole width,
  // lines stay unwrapped.
  if (width > 0 && width - left - right > 0) {
    std::vector<std::string> wrapped;
    for (const auto& l : lines) {
      for (auto& w : WrapLine(l, width - left - right)) wrapped.push_back(std::move(w));
    }
    lines = std::move(wrapped);
  }

  std::vector<int> widths;
  int contentWidth = 0;
  for (const auto& l : lines) {
    widths.push_back(DisplayWidth(l));
    contentWidth = std::max(contentWidth, widths.back());
  }
  // A line longer than the requested width widens the block, so the fill on the right is never
  // negative.
  if (width > 0) contentWidth = std::max(contentWidth, width - left - right);
  const int blockWidth = contentWidth + left + right;

  // Text carries every attribute; the blanks around it only the background.
  std::string textCodes;
  // Only NoTTY drops the attributes; a profile without colours still gets bold.
  if (p != Profile::NoTTY) {
    if (bold) addCode(textCodes, "1");
    if (faint) addCode(textCodes, "2");
    if (italic) addCode(textCodes, "3");
    if (underline) addCode(textCodes, "4");
  }
  addCode(textCodes, ColorSGR(fg, false, p));
  std::string bgCodes = ColorSGR(bg, true, p);
  addCode(textCodes, bgCodes);
  auto blanks = [&](int n) { return wrapSGR(bgCodes, std::string(static_cast<std::size_t>(std::max(n, 0)), ' ')); };

  std::vector<std::string> block;
  for (int i = 0; i < padding.top; ++i) block.push_back(blanks(blockWidth));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With "hi" and "日本" and a padding of 2 on both sides, contentWidth is 4: "hi" gets 2 blanks
    // before it and 4 - 2 + 2 = 4 after.
    block.push_back(blanks(left) + wrapSGR(textCodes, lines[i]) + blanks(contentWidth - widths[i] + right));
  }
  // Rows added to reach the height come below the bottom padding; a taller block is not cut.
  for (int i = 0; i < padding.bottom; ++i) block.push_back(blanks(blockWidth));
  while (height > 0 && static_cast<int>(block.size()) < height) block.push_back(blanks(blockWidth));

  // The border lies outside width and height and adds one column or row for each side.
  if (border != BorderKind::None && (borderTop || borderRight || borderBottom || borderLeft)) {
    const BorderChars ch = charsOf(border);
    const std::string codes = ColorSGR(borderFg, false, p);
    // A corner goes with its vertical side, so edges stay as wide as the framed lines.
    auto edge = [&](std::string_view corner1, std::string_view run, std::string_view corner2) {
      std::string s;
      if (borderLeft) s += corner1;
      s += repeat(run, blockWidth);
      if (borderRight) s += corner2;
      return wrapSGR(codes, s);
    };
    const std::string l = borderLeft ? wrapSGR(codes, ch.left) : "";
    const std::string r = borderRight ? wrapSGR(codes, ch.right) : "";
    std::vector<std::string> framed;
    if (borderTop) framed.push_back(edge(ch.topLeft, ch.top, ch.topRight));
    for (auto& line : block) framed.push_back(l + line + r);
    if (borderBottom) framed.push_back(edge(ch.bottomLeft, ch.bottom, ch.bottomRight));
    block = std::move(framed);
  }

  // Margins are plain spaces and newlines without background. The last line gets no newline unless
  // there is a bottom margin.
  std::string out;
  const std::string marginLeft(static_cast<std::size_t>(std::max(margin.left, 0)), ' ');
  const std::string marginRight(static_cast<std::size_t>(std::max(margin.right, 0)), ' ');
  for (int i = 0; i < margin.top; ++i) out += '\n';
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) out += '\n';
    out += marginLeft;
    out += block[i];
    out += marginRight;
  }
  for (int i = 0; i < margin.bottom; ++i) out += '\n';
  return out;
}

}  // namespace nexil::ui
