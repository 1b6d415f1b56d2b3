// The options of `material-colors`, parsed exactly as the former script's
// argparse parser did: the same abbreviations, error order, error texts and
// help and usage texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace accel::material::script {

// The program name every usage line and error carries.
inline constexpr std::string_view kProgram = "generate_colors_material.py";

// A number that remembers whether it was written as an integer: the
// threshold's default is the integer 100, a given value is always a float,
// and the generated files print the two differently.
struct IntOrReal {
  bool is_int = true;
  std::int64_t integer = 0;
  double real = 0.0;

  static IntOrReal of_int(std::int64_t v) { return {true, v, 0.0}; }
  static IntOrReal of_real(double v) { return {false, 0, v}; }
  double value() const { return is_int ? static_cast<double>(integer) : real; }
  bool operator==(const IntOrReal&) const = default;
};

// One field per option destination; the initialisers are the defaults.
struct Args {
  std::optional<std::string> path;
  // Huge values saturate to the 64-bit range; callers square it, so they
  // compute in a wider type.
  std::int64_t size = 128;
  std::optional<std::string> color;
  std::string mode = "dark";
  std::string scheme = "vibrant";
  bool smart = false;
  std::string transparency = "opaque";
  std::optional<std::string> termscheme;
  double harmony = 0.4;
  IntOrReal harmonize_threshold = IntOrReal::of_int(100);
  double term_fg_boost = 0.35;
  double term_saturation = 0.65;
  double term_brightness = 0.6;
  double term_bg_brightness = 0.5;
  bool blend_bg_fg = false;
  std::optional<std::string> cache;
  bool soften = false;
  bool debug = false;
  std::optional<std::string> json_output;
  std::optional<std::string> palette_output;
  std::optional<std::string> app_palette_output;
  std::optional<std::string> terminal_output;
  std::optional<std::string> meta_output;
  std::optional<std::string> scss_output;
  std::optional<std::string> surface_seed;
  std::optional<std::string> accent_seed;
  std::optional<std::string> kozra_roles;
  std::optional<std::string> render_templates;
  double color_strength = 1.0;
  bool invert_hue = false;

  // The record before parsing (`default` is a keyword in C++).
  static Args defaults() { return Args{}; }
  bool operator==(const Args&) const = default;
};

struct UsageError {
  std::string message;  // without the program name and "error: "
};
struct HelpRequest {};

using ParseResult = std::variant<Args, UsageError, HelpRequest>;

// Parses the arguments after the program name or command word. Prints
// nothing; the caller prints help or the usage error.
ParseResult parse_args(std::span<const std::string> args);

// The full help text (ends with a newline).
const std::string& help_text();
// The usage block that precedes every usage error (ends with a newline).
const std::string& usage_text();
// What a usage error prints on standard error: the usage block, then
// "generate_colors_material.py: error: <message>" and a newline.
std::string usage_error_text(std::string_view message);

}  // namespace accel::material::script
