// `nexil-accel claude-code-theme --terminal T --palette P --out-dir D
// [--mode dark|light] [--print]`: the four Claude Code themes written into
// D (only those that changed) or printed.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace accel::claude_theme {

struct Args {
  std::string terminal, palette, out_dir;
  std::string mode = "dark";
  bool print = false;
};

// The options as the former script's parser read them; the first error's
// message.
std::expected<Args, std::string> parse_args(std::span<const std::string> words);

// 0 done, 1 after a traceback, 2 for a usage error.
int run_cli(std::span<const std::string> words);

}  // namespace accel::claude_theme
