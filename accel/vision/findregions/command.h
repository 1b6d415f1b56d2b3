// `nexil-accel find-regions`: rectangles of a screenshot worth offering as
// selection regions, by selective search on a shrunk copy, mapped back,
// filtered by size, near-duplicates suppressed, largest first, as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "accel/vision/region/mat.h"

namespace accel::findregions {

struct Options {
  std::string image = "/tmp/quickshell/media/screenshot/image";
  // No -i: the image is the shell's screenshot at the fixed place above.
  bool default_image = true;
  std::int64_t min_width = 200;
  std::int64_t min_height = 100;
  std::optional<std::int64_t> max_width;
  std::optional<std::int64_t> max_height;
  bool single = false;
  std::int64_t k = 3000;
  std::int64_t min_size = 50;
  double sigma = 0.6;
  double resize_factor = 0.1;
  bool hyprctl = false;
};

// The options, or the usage error's message.
std::variant<Options, std::string> parse(std::span<const std::string> args);

struct Box {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Largest first (a stable order of equal areas), then every box whose
// overlap with a kept one is at least 0.7 of their union dropped.
std::vector<Box> suppress(std::vector<Box> boxes);

// The shortest decimal that reads back as `v`, never with an exponent;
// "NaN", "inf", "-inf".
std::string plain_decimal(double v);

// The screenshot at `path` read only when it and its folder are the
// user's own (not links, not another user's, not writable by others), for
// the default place lies where every user can write: the image (none when
// it cannot be read), or why it was refused.
std::variant<std::optional<region::Mat>, std::string> read_own_image(const std::string& path);

// 0 after printing, 1 on a run-time failure, 2 on a usage error.
int run_cli(std::span<const std::string> args);

}  // namespace accel::findregions
