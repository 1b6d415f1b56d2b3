/*
 * Parses and prints colours, works out how much colour a destination can show, and turns a colour
 * into the SGR parameters for that level. ColorSGR takes the Profile that ProfileFor chose and,
 * below TrueColor, asks nearest16 or nearest256 for the closest palette entry. Both compare by the
 * same weighted distance.
 */
#include "nexil/ui/color.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace nexil::ui {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Unset and empty look the same to callers, so an empty NO_COLOR does not turn colours off.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

struct Rgb {
  int r, g, b;
};

// Weighted distance that follows the eye better than plain RGB distance,
// so reds and blues are not matched as greys.
long distance(Rgb a, Rgb b) {
  // The mean red shifts the weights: red counts from 2 up to about 3 as it rises, blue the other
  // way, green stays at 4. The result is squared, good only for comparing.
  long rm = (a.r + b.r) / 2;
  long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return ((512 + rm) * dr * dr >> 8) + 4 * dg * dg + ((767 - rm) * db * db >> 8);
}

// The order matters: the index is also the SGR colour number, with the bright ones from 8.
constexpr std::array<Rgb, 16> kBasic = {{{0, 0, 0},       {205, 0, 0},     {0, 205, 0},   {205, 205, 0},
                                         {0, 0, 238},     {205, 0, 205},   {0, 205, 205}, {229, 229, 229},
                                         {127, 127, 127}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                         {92, 92, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255}}};

constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};

int nearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    // A tie keeps the lower level: 115 is 20 away from both 95 and 135 and gives index 1.
    if (std::abs(kCube[i] - v) < std::abs(kCube[best] - v)) best = i;
  }
  return best;
}

}  // namespace

std::optional<Color> Color::Hex(std::string_view text) {
  // Just the seven-character form passes, so "#fff" is refused. "#6b50ff" gives 107, 80, 255, as 6
  // * 16 + 11 is 107.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  int d[6];
  for (int i = 0; i < 6; ++i) {
    d[i] = hexDigit(text[i + 1]);
    if (d[i] < 0) return std::nullopt;
  }
  return Color::RGB(static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                    static_cast<std::uint8_t>(d[4] * 16 + d[5]));
}

std::string Color::String() const { return set ? fmt::format("#{:02x}{:02x}{:02x}", r, g, b) : std::string(); }

Profile ProfileFor(int fd) {
  // The order of the tests decides: no terminal or a dumb one beats everything, NO_COLOR beats any
  // sign of colour, and COLORTERM beats the name in TERM.
  if (fd < 0 || !isatty(fd)) return Profile::NoTTY;
  std::string_view term = env("TERM");
  if (term == "dumb") return Profile::NoTTY;
  if (!env("NO_COLOR").empty()) return Profile::Ascii;
  std::string_view colorterm = env("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  // Matched anywhere in the name, so "xterm-kitty" counts.
  for (std::string_view t : {"truecolor", "direct", "kitty", "alacritty", "foot", "ghostty", "wezterm"}) {
    if (term.find(t) != std::string_view::npos) return Profile::TrueColor;
  }
  if (term.find("256color") != std::string_view::npos) return Profile::ANSI256;
  return Profile::ANSI;
}

Profile ProfileFor(std::FILE* f) { return ProfileFor(f ? fileno(f) : -1); }

std::string ColorSGR(Color c, bool background, Profile p) {
  if (!c.set) return "";
  switch (p) {
    case Profile::NoTTY:
    case Profile::Ascii:
      return "";
    case Profile::ANSI: {
      int i = detail::nearest16(c);
      int base = i < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      // Index 9 gives 91 as text colour and 101 as background.
      return std::to_string(base + i % 8);
    }
    case Profile::ANSI256:
      return fmt::format("{};5;{}", background ? 48 : 38, detail::nearest256(c));
    case Profile::TrueColor:
      return fmt::format("{};2;{};{};{}", background ? 48 : 38, c.r, c.g, c.b);
  }
  return "";
}

namespace detail {

int nearest256(Color c) {
  Rgb want{c.r, c.g, c.b};
  int ri = nearestCubeLevel(c.r), gi = nearestCubeLevel(c.g), bi = nearestCubeLevel(c.b);
  Rgb cube{kCube[ri], kCube[gi], kCube[bi]};
  int cubeIndex = 16 + 36 * ri + 6 * gi + bi;
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10.
  int avg = (c.r + c.g + c.b) / 3;
  // Rounds to the nearest step, halves upwards: 12 gives step 0 (level 8), 13 gives step 1 (level
  // 18).
  int gi2 = avg < 8 ? 0 : (avg > 238 ? 23 : (avg - 8 + 5) / 10);
  if (gi2 > 23) gi2 = 23;
  int level = 8 + 10 * gi2;
  Rgb grey{level, level, level};
  // On a tie the cube wins. Pure black stays 16, since the darkest grey is 8 and the cube has an
  // exact 0.
  return distance(want, grey) < distance(want, cube) ? 232 + gi2 : cubeIndex;
}

int nearest16(Color c) {
  Rgb want{c.r, c.g, c.b};
  int best = 0;
  long bestD = std::numeric_limits<long>::max();
  for (int i = 0; i < 16; ++i) {
    long d = distance(want, kBasic[i]);
    // The strict comparison keeps the lowest index among equals.
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

}  // namespace detail

}  // namespace nexil::ui
