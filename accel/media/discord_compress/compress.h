// `compress-discord`: a copy of a video under a size target by two-pass
// x264, with a bitrate and picture-size ladder and retries, or the word
// that the input already fits. The screen recorder of `nexil` reads the
// JSON report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace accel::discord_compress {

struct Args {
  std::string preset = "slow";
  std::optional<std::string> input;
  std::optional<std::string> output;
  double target_mb = 10.0;
  double safety_margin_mb = 0.5;
  std::int64_t audio_kbps = 96;
  std::int64_t max_dimension = 1280;
  std::int64_t retries = 3;
  std::int64_t nice = 5;
  bool force = false;
  bool quiet = false;
  bool json = false;
};

// How a run ends early: `usage` (2) and `fail` (1) throw it, run_cli
// prints it. Unwinding lets the temporary output and the pass-log
// directory go on the way out.
struct Exit {
  std::string message;
  int code = 1;
  bool usage = false;
};
[[noreturn]] void usage(std::string_view message);
[[noreturn]] void fail(std::string_view message);
// The C library's text of an errno value with " (os error N)".
std::string os_error(int code);

Args parse_args(std::span<const std::string> args);

// "~" expanded, made absolute against the working directory, then the
// canonical path, else the canonical parent with the last name, else as
// it stands.
std::string resolve(std::string_view path);
// The file name up to its last "." (all of it without one, or with only
// a leading one); nothing for a path without a file name.
std::optional<std::string> file_stem(std::string_view path);

// The last `n` lines of a program's output, U+FFFD for bad bytes.
std::string tail(std::string_view bytes, std::size_t n);

struct Probe {
  double duration = 0;
  std::uint64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool audio = false;
};
// ffprobe's JSON answer (size left 0); fail()s as the command does.
Probe read_probe(std::string_view json);

// Megabytes as bytes: × 1,000,000 truncated and clamped, NaN 0, at least 1.
std::int64_t megabytes(double mb);

struct Plan {
  std::int64_t video_kbps = 0;
  std::int64_t audio_kbps = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
Plan plan_attempt(int attempt, std::int64_t budget, const Probe& probe, const Args& args);
// The even size of the source as a plan would keep it (no downscaling).
std::pair<std::int64_t, std::int64_t> even_size(std::int64_t width, std::int64_t height);

struct PassPaths {
  std::string ffmpeg;
  std::string input;
  std::string passlog;  // the attempt's prefix
  std::string temporary;
};
std::vector<std::string> pass_args(int pass, const PassPaths& paths, const Plan& plan, const Probe& probe,
                                   const Args& args);

// The report: keys in their written order, integers or texts.
using Value = std::variant<std::int64_t, std::string>;
using Report = std::vector<std::pair<std::string, Value>>;
// Compact JSON, non-ASCII as it is; only `"`, `\` and controls escaped.
std::string to_json(const Report& report);

// The whole run; returns the report or throws Exit.
Report compress(const Args& args);

int run_cli(std::span<const std::string> args);

}  // namespace accel::discord_compress
