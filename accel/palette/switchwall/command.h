// `switchwall-native SHELL_ROOT [options]`: the shell's wallpaper switch.
// Its options and derived paths; the work is run() in switch.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accel/runtime/jsonvalue/error.h"

namespace accel::switchwall {

struct Color {
  enum class State { Unset, Clear, Hex, Pick };
  State state = State::Unset;
  std::string hex;  // as typed, with or without '#'
};

struct Options {
  std::string image;
  std::string mode;
  std::string type;
  std::string monitor;
  Color color;
  std::int64_t start_workspace = 1;
  std::int64_t end_workspace = 10;
  bool noswitch = false;
  bool auto_only = false;
  bool skip_config_write = false;
  bool skip_accent_write = false;
};

struct Paths {
  std::string root;
  std::string config;
  std::string templates;
  std::string generated;
  std::string cache;
};

// Six hexadecimal digits after at most one leading '#'.
bool valid_color(std::string_view text);

// The directory of the shell's config.json.
std::string shell_config_dir();

// The words after SHELL_ROOT; the first error as it is printed.
jsonvalue::Result<Options> parse_options(std::span<const std::string> words);

Paths derive_paths(const std::string& root);

int run_cli(std::span<const std::string> args);

}  // namespace accel::switchwall
