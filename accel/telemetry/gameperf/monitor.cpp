/*
 * Finds the CSV log a game is writing, remembers what its head says, and builds a JSON snapshot
 * from its newest usable row. While no log is held, snapshot() calls discover() once per discovery
 * interval; that picks a file from the configured path, the files open in the process tree, or the
 * log directories. cache_path() then fills log_path, header, system and source together, and later
 * snapshots read just the tail. When no row is usable or the file has gone stale, let_go() clears
 * those four, so a later call searches again.
 */
#include "accel/telemetry/gameperf/monitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "accel/telemetry/gameperf/process.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/clock.h"
#include "base/path.h"
#include "base/utf8.h"

namespace accel::gameperf {

namespace {

using jsonvalue::Number;
using jsonvalue::Value;

constexpr auto kLossy = base::utf8::Replace::MaximalSubpart;
constexpr std::size_t kHeadBytes = 65536;
constexpr std::size_t kVersionBytes = 4096;
constexpr std::size_t kTailBytes = 131072;
// A tail read stops here however fast the log grows meanwhile.
constexpr std::size_t kTailCap = 4 * kTailBytes;
// A log last written longer ago than this is let go; an age of exactly 3000 ms still counts as
// fresh.
constexpr std::int64_t kFreshMs = 3000;

constexpr std::array<const char*, 17> kMetrics = {
    "fps",           "frametime", "cpu_load",      "cpu_power",    "gpu_load",      "cpu_temp",
    "gpu_temp",      "gpu_core_clock", "gpu_mem_clock", "gpu_vram_used", "gpu_power", "gpu_voltage",
    "ram_used",      "swap_used", "process_rss",   "cpu_mhz",      "elapsed"};

// Pairs of the column name in the log and the key it gets in the snapshot.
constexpr std::array<std::pair<const char*, const char*>, 6> kSystemFields = {{{"os", "osName"},
                                                                               {"cpu", "cpuName"},
                                                                               {"gpu", "gpuName"},
                                                                               {"kernel", "kernelVersion"},
                                                                               {"driver", "gpuDriver"},
                                                                               {"cpuscheduler", "cpuScheduler"}}};

const pyrt::Regex& version_re() {
  // Holds no \s, so Python's spelling of it changes nothing.
  static const pyrt::Regex re = pyrt::re(R"(^v\d+(?:\.\d+)+$)");
  return re;
}

// A regular file opened for reading without blocking on a FIFO.
int open_regular(const std::string& path, struct stat& st) {
  // The caller owns the descriptor. The type check below runs on it rather than on the path, so it
  // concerns the very file that will be read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Up to `limit` bytes from `fd`'s offset; none on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string tail_text(const std::string& path) {
  struct stat st{};
  int fd = open_regular(path, st);
  if (fd < 0) return {};
  std::optional<std::string> bytes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size >= 0) {
    // A log over 128 KiB is entered mid-file, so the first line can be a fragment. snapshot()
    // searches from the end and reaches that line last.
    const off_t from = size > static_cast<off_t>(kTailBytes) ? size - static_cast<off_t>(kTailBytes) : 0;
    if (::lseek(fd, from, SEEK_SET) >= 0) bytes = read_up_to(fd, kTailCap);
  }
  ::close(fd);
  return bytes ? base::utf8::lossy(*bytes, kLossy) : std::string();
}

std::optional<double> finite(std::string_view text) {
  auto v = unitext::parse_float(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

double mtime_seconds(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

__int128 mtime_ns(const struct stat& st) {
  return static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string i128_text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string digits;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    // The remainder takes the sign of v, so each digit is flipped on its own: -15 gives 5, then 1,
    // then the sign. Negating v up front would overflow for the smallest value.
    digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The last path component without its last extension, as a file stem.
std::string file_stem(const std::string& path) {
  std::string name = base::base_name(path);
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".csv", is kept whole; "a.b.csv" gives "a.b".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

double wall_seconds() {
  const auto since = base::clock::now().time_since_epoch();
  // A clock set before 1970 gives zero rather than a negative time.
  if (since.count() < 0) return 0.0;
  return std::chrono::duration<double>(since).count();
}

std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one and a comma is plain text: "a ""b"",c",d
      // splits into a "b",c and d. A quote opens a quoted field only as its first character, and
      // an unclosed one runs to the end of the line.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else {
      field += c;
    }
  }
  // The last field has no comma after it. An empty line returned early with no fields, but ","
  // gives two empty ones.
  fields.push_back(std::move(field));
  for (auto& f : fields) f = std::string(unitext::strip(f));
  return fields;
}

std::optional<std::string> read_prefix(const std::string& path, std::size_t limit) {
  struct stat st{};
  int fd = open_regular(path, st);
  if (fd < 0) return std::nullopt;
  auto bytes = read_up_to(fd, limit);
  ::close(fd);
  if (!bytes) return std::nullopt;
  return base::utf8::lossy(*bytes, kLossy);
}

std::vector<std::string> header_for_log(const std::string& path) {
  auto text = read_prefix(path, kHeadBytes);
  if (!text) return {};
  for (auto line : pyrt::splitlines(*text)) {
    auto fields = csv_fields(line);
    // The column names may follow other lines, so each line of the head is tried until one starts
    // with these two fields.
    if (fields.size() >= 2 && fields[0] == "fps" && fields[1] == "frametime") return fields;
  }
  return {};
}

std::string mangohud_version(const std::string& path) {
  auto text = read_prefix(path, kVersionBytes);
  if (!text) return {};
  for (auto line : pyrt::splitlines(*text)) {
    const std::string_view trimmed = unitext::strip(line);
    // Needs at least one dotted part: "v0.7.2" matches, "v1" does not.
    if (version_re().search(trimmed)) return std::string(trimmed);
  }
  return {};
}

std::vector<std::string> directory_log_files(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base::join_path(dir, name);
    // The decoded text serves only the suffix test; the raw path is what gets opened and returned,
    // so names that are not UTF-8 still work.
    const std::string text = base::utf8::lossy(path, kLossy);
    if (!text.ends_with(".csv") || base::base_name(path).ends_with("_summary.csv") || !regular_file(path)) continue;
    files.push_back(path);
  }
  ::closedir(d);
  return files;
}

void push_unique(std::vector<std::string>& paths, const std::string& path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

bool Monitor::cache_path(std::string path, bool skip_owner) {
  auto found = header_for_log(path);
  // No member has been touched yet, so a file without a header leaves the monitor as it was.
  if (found.empty()) return false;
  Value::Object facts;
  if (auto text = read_prefix(path, kHeadBytes)) {
    auto lines = pyrt::splitlines(*text);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      auto names = csv_fields(lines[i]);
      if (names.empty() || names[0] != "os") continue;
      auto values = csv_fields(lines[i + 1]);
      // The line after the names holds the values, paired by position: "os,cpu" over "A,B" gives
      // osName A and cpuName B. A shorter line just leaves keys out.
      for (std::size_t j = 0; j < names.size() && j < values.size(); ++j)
        for (auto [field, key] : kSystemFields)
          if (names[j] == field) facts[key] = values[j];
      break;
    }
  }
  facts["mangoHudVersion"] = mangohud_version(path);
  std::optional<Value> details;
  if (!skip_owner) {
    auto owners = log_owner_pids(path);
    // The lowest pid is taken so that the choice does not depend on the order of the owners.
    if (!owners.empty()) details = process_details(*std::min_element(owners.begin(), owners.end()));
  }
  // Reached when the owner search was skipped or gave no details; the watched pid stands in for
  // the owner.
  if (!details) details = pid >= 1 ? process_details(pid32()) : Value(Value::Object{});
  source = details->is_object() ? details->members() : Value::Object{};
  log_path = std::move(path);
  header = std::move(found);
  system = std::move(facts);
  return true;
}

void Monitor::discover(double now) {
  // Set before the search, so a search that finds nothing also waits a full interval before the
  // next one.
  last_discovery = now;
  ambiguous = false;
  // A configured file is the only candidate, even while it has no usable header yet.
  if (log_file && !log_file->empty()) {
    cache_path(*log_file, false);
    return;
  }
  std::vector<std::string> candidates;
  for (auto p : process_tree(pid32())) {
    auto targets = open_files(p);
    if (!targets) continue;
    for (const auto& target : *targets) {
      const std::string text = base::utf8::lossy(target, kLossy);
      // The case is folded first, so "GAME.CSV" is accepted too.
      if (text.ends_with(" (deleted)") || !lower_ascii(text).ends_with(".csv")) continue;
      if (base::base_name(target).ends_with("_summary.csv") || !regular_file(target)) continue;
      push_unique(candidates, target);
    }
  }
  std::optional<std::string> best;
  double best_time = 0;
  for (const auto& c : candidates) {
    struct stat st{};
    if (::stat(c.c_str(), &st) != 0) continue;
    const double t = mtime_seconds(st);
    // Being strict, this keeps the first one found when two files have the same time.
    if (!best || t > best_time) {
      best = c;
      best_time = t;
    }
  }
  if (best && cache_path(*best, true)) return;
  if (!allow_directory_fallback || !is_xwayland_process(pid32())) return;
  std::vector<std::string> files;
  for (const auto& dir : log_dirs)
    for (const auto& f : directory_log_files(py::expanduser(dir))) push_unique(files, f);
  std::vector<std::string> kept;
  for (const auto& f : files) {
    std::string stem;
    // Reduces the name to lowercase letters and digits before looking for tokens in it: "My
    // Game-2_2024.csv" becomes "mygame22024".
    for (char c : unitext::lower(base::utf8::lossy(file_stem(f), kLossy)))
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) stem += c;
    // With no tokens this holds for every file, so the directory fallback then finds nothing.
    if (std::none_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return stem.find(t) != std::string::npos; }))
      continue;
    struct stat st{};
    if (::stat(f.c_str(), &st) != 0) continue;
    const double age = (now - mtime_seconds(st)) * 1000.0;
    // A file stamped later than now has a negative age and is refused as well.
    if (!(age >= 0 && age <= 3000)) continue;
    // Files without a header must not count towards the ambiguity below.
    if (header_for_log(f).empty()) continue;
    kept.push_back(f);
  }
  // Two or more matches are reported as ambiguous rather than guessed between; the flag stays up
  // until the next discover().
  if (kept.size() == 1) cache_path(kept.front(), false);
  else if (kept.size() > 1) ambiguous = true;
}

// Leaves last_discovery alone, so the next search still keeps to the interval.
void Monitor::let_go() {
  log_path.reset();
  header.clear();
  system.clear();
  source.clear();
}

Value Monitor::snapshot() {
  const double now = wall_seconds();
  if (!log_path && now - last_discovery >= discovery_interval) discover(now);
  Value::Object snap;
  snap["pid"] = Number::of_signed(pid);
  snap["targetKey"] = target_key;
  // Defaults for the case without a log; an age of -1 means that none is known.
  snap["available"] = false;
  snap["logAgeMs"] = Number::of_signed(-1);
  if (ambiguous) snap["ambiguous"] = true;
  if (!log_path) return snap;

  std::optional<std::vector<std::string>> row;
  if (!header.empty()) {
    const std::string tail = tail_text(*log_path);
    auto lines = pyrt::splitlines(tail);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      auto fields = csv_fields(*it);
      // Passes over blank lines, repeated headers and a last row that still has too few fields,
      // going back until one has numbers in both leading columns.
      if (fields.size() >= header.size() && fields.size() >= 2 && finite(fields[0]) && finite(fields[1])) {
        row = std::move(fields);
        break;
      }
    }
  }
  Value::Object sample;
  if (!row) {
    sample["available"] = false;
  } else {
    sample["available"] = true;
    for (const char* metric : kMetrics) {
      auto at = std::find(header.begin(), header.end(), metric);
      const std::size_t index = static_cast<std::size_t>(at - header.begin());
      std::optional<double> v;
      if (at != header.end() && index < row->size()) v = finite(unitext::strip((*row)[index]));
      // A metric without a column or a finite number becomes null, so every metric key is present
      // once a row was found.
      sample[metric] = v ? Value(Number::of_double(*v)) : Value(nullptr);
    }
    for (const auto& [k, v] : system) sample[k] = v;
    struct stat st{};
    if (::stat(log_path->c_str(), &st) != 0) {
      sample["available"] = false;
    } else {
      // Inode, size and modification time together change when the log grows or is replaced, which
      // lets a reader tell a new sample from a repeated one.
      sample["sampleId"] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + i128_text(mtime_ns(st));
      const auto now_ns = static_cast<__int128>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(base::clock::now().time_since_epoch()).count());
      __int128 age = (now_ns - mtime_ns(st)) / 1000000;
      // A file time slightly ahead of the clock counts as age zero.
      if (age < 0) age = 0;
      if (age > std::numeric_limits<std::int64_t>::max()) age = std::numeric_limits<std::int64_t>::max();
      sample["logAgeMs"] = Number::of_signed(static_cast<std::int64_t>(age));
    }
  }
  // The sample overwrites the defaults above, and the process details come last, so they win where
  // keys coincide.
  for (auto& [k, v] : sample) snap[k] = std::move(v);
  for (const auto& [k, v] : source) snap[k] = v;
  // Both keys were set at the start, so these lookups add nothing to the object.
  const Value* available = &snap["available"];
  const Value* age = &snap["logAgeMs"];
  // Only the cached log is dropped; the snapshot being returned keeps what it has, so the last
  // stale sample is still reported once.
  if (!available->boolean() || age->number().i > kFreshMs) let_go();
  return snap;
}

}  // namespace accel::gameperf
