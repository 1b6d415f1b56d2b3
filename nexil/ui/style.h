// A style record for terminal text: attributes, colours, padding, margin,
// border and size. Render lays a block of text out and writes the escape
// sequences the destination's profile can show.
#pragma once

#include <string>
#include <string_view>

#include "nexil/ui/color.h"

namespace nexil::ui {

enum class BorderKind { None, Normal, Rounded, Thick, Double, Hidden };

struct Edges {
  int top = 0, right = 0, bottom = 0, left = 0;
};

struct Style {
  bool bold = false;
  bool faint = false;
  bool italic = false;
  bool underline = false;
  Color fg;
  Color bg;
  Edges padding;
  Edges margin;
  BorderKind border = BorderKind::None;
  bool borderTop = false, borderRight = false, borderBottom = false, borderLeft = false;
  Color borderFg;
  int width = 0;   // block width including padding (text wraps); 0: as wide as the text
  int height = 0;  // minimum block height including padding; 0: as tall as the text
  std::string text;  // shown before whatever is rendered with the style

  // Chainable copies, so a style reads as one expression.
  Style Bold(bool on = true) const;
  Style Faint(bool on = true) const;
  Style Italic(bool on = true) const;
  Style Underline(bool on = true) const;
  Style Foreground(Color c) const;
  Style Background(Color c) const;
  Style UnsetBackground() const { return Background(Color::None()); }
  Style Padding(int top, int right, int bottom, int left) const;
  Style Padding(int vertical, int horizontal) const { return Padding(vertical, horizontal, vertical, horizontal); }
  Style PaddingLeft(int n) const;
  Style PaddingRight(int n) const;
  Style Margin(int top, int right, int bottom, int left) const;
  Style MarginLeft(int n) const;
  Style MarginRight(int n) const;
  Style MarginBottom(int n) const;
  // A border of this kind on the given sides (all four by default).
  Style Border(BorderKind kind, bool top = true, bool right = true, bool bottom = true, bool left = true) const;
  // Changes the kind and keeps the sides (a hidden border keeps the layout).
  Style BorderStyle(BorderKind kind) const;
  Style BorderForeground(Color c) const;
  Style Width(int n) const;
  Style Height(int n) const;
  Style SetString(std::string s) const;

  // The style's own text followed by `content`, laid out and coloured for `p`.
  std::string Render(std::string_view content, Profile p) const;
  // The style's own text alone.
  std::string String(Profile p) const { return Render("", p); }
};

}  // namespace nexil::ui
