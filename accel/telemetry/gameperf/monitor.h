// MangoHud's CSV logs as the game-performance monitor reads them: finding
// the log that belongs to the target game, adopting it with its column
// header, its system facts and the process that writes it, and turning its
// newest complete row into one snapshot per tick. A log not written for
// more than 3 seconds is let go and the search starts again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::gameperf {

// The fields of one CSV line: quoted sections, doubled quotes, trimmed.
std::vector<std::string> csv_fields(std::string_view line);

// At most `limit` bytes from the start of a regular file, decoded with
// U+FFFD; none when it cannot be opened or read.
std::optional<std::string> read_prefix(const std::string& path, std::size_t limit);

// The column names of the first "fps,frametime,..." line in the first
// 64 KiB; empty when there is none.
std::vector<std::string> header_for_log(const std::string& path);

// The "v0.7.1"-style line in the first 4096 bytes, or "".
std::string mangohud_version(const std::string& path);

// The regular "*.csv" files of a directory (not "*_summary.csv"), in
// listing order.
std::vector<std::string> directory_log_files(const std::string& dir);

void push_unique(std::vector<std::string>& paths, const std::string& path);

struct Monitor {
  std::string target_key;
  std::vector<std::string> log_dirs;
  std::vector<std::string> header;
  std::optional<std::string> log_file;
  std::optional<std::string> log_path;
  std::set<std::string> tokens;
  std::int64_t pid = 0;
  double discovery_interval = 2.0;
  jsonvalue::Value::Object system;
  jsonvalue::Value::Object source;
  double last_discovery = 0.0;
  bool allow_directory_fallback = false;
  bool ambiguous = false;

  // Adopts `path` when it has a header; the owner's details unless
  // skip_owner (then those of pid).
  bool cache_path(std::string path, bool skip_owner);
  void discover(double now);
  jsonvalue::Value snapshot();

 private:
  std::int32_t pid32() const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(pid)); }
  void let_go();
};

// The wall clock as seconds since the epoch (0 before it).
double wall_seconds();

}  // namespace accel::gameperf
