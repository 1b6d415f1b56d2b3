// The least-busy-region command (`region`, least_busy_region.py): where a
// widget finds the calmest or busiest spot of the wallpaper as the desktop
// draws it, the largest calm rectangle, the colour and brightness at a
// spot, or the per-cell luma grid, printed as the former script printed it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/vision/region/measures.h"

namespace accel::region {

namespace script {

struct Args {
  std::string image_path;
  std::int64_t width = 300;
  std::int64_t height = 200;
  bool visual_output = false;
  std::int64_t screen_width = 1920;
  std::int64_t screen_height = 1080;
  std::int64_t stride = 10;
  std::string screen_mode = "fill";
  bool verbose = false;
  bool largest_region = false;
  double variance_threshold = 1000.0;
  double aspect_ratio = 1.78;
  std::int64_t horizontal_padding = 50;
  std::int64_t vertical_padding = 50;
  bool busiest = false;
  bool color_only = false;
  std::int64_t position_x = 0;
  std::int64_t position_y = 0;
  std::int64_t luma_grid = 0;
};

// The parse alone: none for any usage error (the help included).
std::optional<Args> parse(std::span<const std::string> args);

// The whole command: 0, 1 (image or padding failure, traceback written) or
// 2 (usage).
int run(std::span<const std::string> args, const std::optional<std::string>& site_packages);

// Python's round(x, 1).
double round1(double x);
// "-" then a digit or "." and a decimal number.
bool is_negative_number(std::string_view arg);

}  // namespace script

// `region`, `least-busy-region` and the least_busy_region.py alias.
int cmd_region(std::span<const std::string> args);

// 64-bit FNV-1a of the one least_busy_region.py the port reproduces, once
// it is known. That script ships with the shell, not with this repository,
// and no copy of it has been at hand to take the digest from: so none is
// known, and every least_busy_region.py goes to the real interpreter.
inline constexpr std::optional<std::uint64_t> kScriptDigest = std::nullopt;

// The shim's port: the command when the script file is the ported version,
// else 125 (the real interpreter runs it).
int run_script(const std::string& script, std::span<const std::string> args);

// The luma grid of an image brought to a screen, without the cache, for
// the accelerator's benchmark word.
std::expected<script::LumaGrid, std::string> compute_luma_grid(const std::string& path, std::int64_t cell,
                                                              std::int64_t width, std::int64_t height,
                                                              const std::string& mode);

namespace detail {
int run_script_with(const std::string& script, std::span<const std::string> args, std::uint64_t digest);
}

}  // namespace accel::region
