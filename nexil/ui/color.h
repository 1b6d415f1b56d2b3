// Colours and what a destination can show of them. A colour is an RGB value
// or "no colour"; the profile of a destination decides how (and whether) it
// is written as an escape sequence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace nexil::ui {

struct Color {
  bool set = false;
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Color RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{true, r, g, b}; }
  static constexpr Color None() { return Color{}; }
  // "#RRGGBB" (exactly 7 bytes); nothing for any other text.
  static std::optional<Color> Hex(std::string_view text);

  bool operator==(const Color&) const = default;
  // "#rrggbb", or "" for no colour.
  std::string String() const;
};

// Picks the light-background or the dark-background colour.
inline Color LightDark(bool dark, Color light, Color darkColor) { return dark ? darkColor : light; }

// What a destination can show, from least to most.
enum class Profile {
  NoTTY,      // not a terminal: plain text, no escape sequences at all
  Ascii,      // a terminal without colours (NO_COLOR): attributes only
  ANSI,       // the 16 basic colours
  ANSI256,    // the xterm 256-colour palette
  TrueColor,  // 24-bit colour
};

// The profile of an open descriptor, from whether it is a terminal and from
// NO_COLOR, TERM and COLORTERM.
Profile ProfileFor(int fd);
Profile ProfileFor(std::FILE* f);

// The parameters of an SGR sequence (without ESC [ and m) that set `c` as
// foreground or background in `p`; empty when `p` shows no colour or `c` is
// no colour.
std::string ColorSGR(Color c, bool background, Profile p);

namespace detail {
// Nearest entries of the xterm palettes, for the reduced profiles.
int nearest256(Color c);  // 16..255
int nearest16(Color c);   // 0..15
}  // namespace detail

}  // namespace nexil::ui
