/*
 * Takes one snapshot of memory, swap, processor, graphics and disk figures from the proc and sys
 * trees and statvfs, and writes it out as a JSON object. sample_resources runs one reader after
 * another over a single ResourceSample; each fills its own fields and gives up quietly when its
 * source is missing, so one absent file never costs the other figures. The readers share a small
 * layer that loads a file as UTF-8 text, cuts it into lines and words and parses numbers strictly.
 * The SensorMap says which sensor files exist on this machine.
 */
#include "accel/sensors/resources.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "accel/publication/json.h"
#include "accel/unitext/text.h"
#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::sensors {

namespace {

// /proc/meminfo and /proc/stat are a few kilobytes, cpuinfo some hundred
// on a large machine.
constexpr std::size_t kProcCap = 16 << 20;

// An unreadable file and one that is not valid UTF-8 look the same to callers: no value, and the
// fields they would have filled stay as they were.
std::optional<std::string> read_text(const std::string& path) {
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.max_bytes = kProcCap;
  auto bytes = base::read_file(path, opts);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The lines as Rust's str::lines gives them: split at line feeds, a
// carriage return before one dropped, no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b":
  // after the last line feed start equals the size, so no empty line follows.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Words between runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(text, i, cp);
    // A length of zero would leave i where it is and the loop would never end, so an undecodable
    // byte is stepped over singly.
    if (n == 0) n = 1;
    bool space = unitext::is_white_space(cp);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// All or nothing: one character that is not a digit rejects the whole word, so "12kB" gives no
// value rather than 12.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a next digit of 5 still
    // passes and makes the largest 64-bit value, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A float as Rust's parser reads one: an optional sign, decimal digits
// with an optional point and exponent, or inf/infinity/nan in any case.
std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no leading plus. It does accept a
  // minus, so without this test "+-5" would parse as -5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string low = lower(text);
  double v = 0;
  if (low == "inf" || low == "infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (low == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars knows spellings of its own, such as "nan(1)"; letting through only the characters
    // of a decimal number keeps them out.
    if (!std::all_of(text.begin(), text.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
        }))
      return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // The whole text has to be used up: "1.5.2" stops after 1.5 and gives nothing.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // Rust rounds: huge magnitudes to infinity, tiny ones to zero.
      v = std::strtod(std::string(text).c_str(), nullptr);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -v : v;
}

// Files in sysfs end in a line feed, which parse_f64 would refuse, hence the strip.
std::optional<double> read_float(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse_f64(unitext::strip(*text));
}

// Millidegrees to whole degrees, half away from zero, saturating; kept
// only where a sensor reads plausibly.
std::int32_t temperature(const std::string& path) {
  // 45500 becomes 45.5 and rounds to 46. Zero stands for every kind of failure, so it cannot be
  // told apart from a sensor that reads zero.
  auto milli = read_float(path);
  if (!milli) return 0;
  double c = std::round(*milli / 1000.0);
  std::int32_t degrees = 0;
  // Casting NaN or a value outside the int32 range is undefined in C++, so these cases are settled
  // before the cast.
  if (std::isnan(c)) degrees = 0;
  else if (c >= 2147483647.0) degrees = std::numeric_limits<std::int32_t>::max();
  else if (c <= -2147483648.0) degrees = std::numeric_limits<std::int32_t>::min();
  else degrees = static_cast<std::int32_t>(c);
  // 150000 millidegrees give 150, which is out of range and reported as 0.
  return degrees >= 1 && degrees <= 149 ? degrees : 0;
}

const std::string* find(const SensorMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Without meminfo every field keeps its default. The percentages are fractions from 0 to 1: 16000
// kB in total with 4000 available gives 12000 used and 0.75.
void memory(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "meminfo"));
  if (!text) return;
  std::uint64_t swap_free = 0;
  for (auto line : lines_of(*text)) {
    auto take = [&](std::string_view prefix, std::uint64_t& into) {
      // For "MemTotal:   16000 kB" the rest after the prefix is handed on, and its first word,
      // 16000, is the value; the unit is ignored. The colon in each prefix keeps longer names from
      // matching.
      if (line.starts_with(prefix)) into = parse_first_u64(line.substr(prefix.size()));
    };
    take("MemTotal:", s.memoryTotalKb);
    take("MemAvailable:", s.memoryAvailableKb);
    take("SwapTotal:", s.swapTotalKb);
    take("SwapFree:", swap_free);
  }
  s.swapFreeKb = swap_free;
  // The values are unsigned, so a plain subtraction would wrap to a huge number if more were
  // available than there is in total.
  s.memoryUsedKb = s.memoryTotalKb >= s.memoryAvailableKb ? s.memoryTotalKb - s.memoryAvailableKb : 0;
  if (s.memoryTotalKb != 0)
    s.memoryUsedPercentage = static_cast<double>(s.memoryUsedKb) / static_cast<double>(s.memoryTotalKb);
  s.swapUsedKb = s.swapTotalKb >= s.swapFreeKb ? s.swapTotalKb - s.swapFreeKb : 0;
  if (s.swapTotalKb != 0)
    s.swapUsedPercentage = static_cast<double>(s.swapUsedKb) / static_cast<double>(s.swapTotalKb);
}

void cpu_counters(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "stat"));
  if (!text) return;
  auto lines = lines_of(*text);
  // The space after "cpu" marks the line that sums all processors; the per-core lines start with
  // "cpu0" and so on.
  if (lines.empty() || !lines.front().starts_with("cpu ")) return;
  std::vector<std::uint64_t> numbers;
  auto words = words_of(lines.front().substr(4));
  // Only the first eight columns are added. The guest columns after them are already contained in
  // user and nice and would be counted twice.
  for (std::size_t i = 0; i < words.size() && i < 8; ++i)
    if (auto v = parse_u64(words[i])) numbers.push_back(*v);
  if (numbers.size() < 5) return;
  std::uint64_t total = 0;
  for (auto v : numbers) total += v;  // unsigned: wraps
  s.cpuTotalJiffies = total;
  // Idle plus iowait. For "cpu  10 0 5 100 20 0 1 0" the total is 136 and the idle part 120. Both
  // counters run from boot, so a load figure needs the difference between two samples.
  s.cpuIdleJiffies = numbers[3] + numbers[4];
}

// The first core whose clock parses stands for the whole processor; lines without a colon or a
// readable number are passed over.
void cpu_clock(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "cpuinfo"));
  if (!text) return;
  for (auto line : lines_of(*text)) {
    if (!line.starts_with("cpu MHz")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (auto mhz = parse_f64(unitext::strip(line.substr(colon + 1)))) {
      s.cpuFrequencyMhz = *mhz;
      return;
    }
  }
}

// A runtime state other than active or unsupported, such as suspended, ends the function before
// any other file of the device is opened. If the state file is not listed or cannot be read,
// sampling goes on.
void gpu(const SensorMap& map, ResourceSample& s) {
  if (auto runtime = find(map, "gpuRuntime")) {
    if (auto text = read_text(*runtime)) {
      auto state = unitext::strip(*text);
      if (state != "active" && state != "unsupported") return;
    }
  }
  if (auto path = find(map, "gpu")) s.gpuTempCelsius = temperature(*path);
  auto device = find(map, "gpuDevice");
  if (!device) return;
  if (auto busy = read_float(base::join_path(*device, "gpu_busy_percent")))
    s.gpuUsage = std::clamp(*busy / 100.0, 0.0, 1.0);
  // Multiplying by this turns bytes into GiB: 8589934592 becomes 8.0.
  constexpr double kGib = 1.0 / 1073741824.0;
  if (auto used = read_float(base::join_path(*device, "mem_info_vram_used"))) s.gpuMemoryUsedGb = *used * kGib;
  if (auto total = read_float(base::join_path(*device, "mem_info_vram_total"))) s.gpuMemoryTotalGb = *total * kGib;
}

void disk_use(const std::string& disk, ResourceSample& s) {
  struct statvfs st{};
  if (::statvfs(disk.c_str(), &st) != 0) return;
  const std::uint64_t size = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
  // f_bavail leaves out the blocks reserved for root, so these count as used.
  const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  const std::uint64_t used = size >= avail ? size - avail : 0;
  // A file system that reports no blocks gets a total of 1, which keeps the division below from
  // being 0/0.
  s.diskTotalBytes = std::max<std::uint64_t>(size, 1);
  s.diskUsedBytes = used;
  s.diskUsedPercentage = static_cast<double>(used) / static_cast<double>(s.diskTotalBytes);
}

// JSON has no infinity or NaN, yet parse_f64 accepts both from a sensor file, so they are written
// as null.
std::string float_text(double v) { return std::isfinite(v) ? publication::double_text(v) : "null"; }

}  // namespace

// " 16000 kB" gives 16000; an empty text, a word that is no number and an overflow all give 0.
std::uint64_t parse_first_u64(std::string_view text) {
  auto words = words_of(text);
  if (words.empty()) return 0;
  return parse_u64(words.front()).value_or(0);
}

ResourceSample sample_resources(const SensorMap& map, const std::string& proc, const std::string& disk) {
  ResourceSample s;
  memory(proc, s);
  cpu_counters(proc, s);
  cpu_clock(proc, s);
  if (auto path = find(map, "cpu")) s.cpuTempCelsius = temperature(*path);
  gpu(map, s);
  disk_use(disk, s);
  return s;
}

std::string to_json(const ResourceSample& s) {
  std::string out = "{";
  bool first = true;
  // The value is appended as raw JSON, without quoting, so it must already be a number or null.
  auto field = [&](const char* key, const std::string& value) {
    if (!first) out += ',';
    first = false;
    publication::write_string(key, out);
    out += ':';
    out += value;
  };
  auto u = [](std::uint64_t v) { return std::to_string(v); };
  field("memoryTotalKb", u(s.memoryTotalKb));
  field("memoryAvailableKb", u(s.memoryAvailableKb));
  field("memoryUsedKb", u(s.memoryUsedKb));
  field("memoryUsedPercentage", float_text(s.memoryUsedPercentage));
  field("swapTotalKb", u(s.swapTotalKb));
  field("swapFreeKb", u(s.swapFreeKb));
  field("swapUsedKb", u(s.swapUsedKb));
  field("swapUsedPercentage", float_text(s.swapUsedPercentage));
  field("cpuTotalJiffies", u(s.cpuTotalJiffies));
  field("cpuIdleJiffies", u(s.cpuIdleJiffies));
  field("cpuFrequencyMhz", float_text(s.cpuFrequencyMhz));
  field("cpuTempCelsius", std::to_string(s.cpuTempCelsius));
  field("gpuTempCelsius", std::to_string(s.gpuTempCelsius));
  field("gpuUsage", float_text(s.gpuUsage));
  field("gpuMemoryUsedGb", float_text(s.gpuMemoryUsedGb));
  field("gpuMemoryTotalGb", float_text(s.gpuMemoryTotalGb));
  field("diskTotalBytes", u(s.diskTotalBytes));
  field("diskUsedBytes", u(s.diskUsedBytes));
  field("diskUsedPercentage", float_text(s.diskUsedPercentage));
  out += '}';
  return out;
}

// The arguments are ignored, and the exit code is 0 even when sensors are missing.
int cmd_resources(std::span<const std::string>) {
  base::out(to_json(sample_resources(detect_sensors("/sys"))) + "\n");
  return 0;
}

}  // namespace accel::sensors
