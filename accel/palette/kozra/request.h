// The kozra request: design language, material, accent and highlight
// choices, per-scheme tuning and seed colours, with the lenient decoding,
// the error texts and the compact encoding of the former stand-alone
// solver.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/kozra/oklab.h"

namespace accel::kozra {

struct Tune {
  double tone = 0;
  std::optional<double> colour;
  std::optional<double> widgets;
  std::optional<double> warmth;
};

struct Seeds {
  std::string wallpaper, primary, secondary, tertiary, background;
  // Absent and empty differ: only a present list gives families.
  std::optional<std::vector<std::string>> colours;
};

struct Request {
  std::string language = "nexil";
  std::string variant;
  std::string material = "wallpaper";
  bool pureBlackApps = false;
  bool glass = false;
  std::string inkStyle;
  std::string darkStyle;
  std::string accent = "blue";
  double accentHue = 212;
  std::string highlight = "orange";
  double highlightHue = 32;
  double vibrance = 0.85;
  // By scheme name, in byte order.
  std::optional<std::map<std::string, Tune>> tune = std::map<std::string, Tune>{{"light", Tune{-8, {}, {}, 38}}};
  Seeds seeds;

  Request clone() const { return *this; }
};

Request default_request();

// The whole text as one request, or the first decoding error met.
std::expected<Request, std::string> decode_request(std::string_view text);

std::string encode_request(const Request& request);

// "#rrggbb", "rrggbb" or with an alpha pair in front, white space around
// it allowed.
std::optional<RGB> parse_hex(std::string_view text);
std::optional<LCH> seed_lch(std::string_view text);

}  // namespace accel::kozra
