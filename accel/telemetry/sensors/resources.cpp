/*
 * Takes one sample of system load from proc files, sensor files and statvfs, and renders it as a
 * JSON object. sample_resources starts from a default ResourceSample and passes it through
 * independent steps that each fill their own fields. A step that cannot read its source returns
 * early and leaves the defaults, so no error travels upwards. Small readers shared by the steps
 * turn a path into text, lines or a number, and to_json prints the finished record without
 * computing anything further.
 */
#include "accel/telemetry/sensors/resources.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::sensors {

namespace {

// /proc/meminfo and /proc/stat are a few kilobytes, cpuinfo some hundred
// on a large machine.
constexpr std::size_t kProcCap = 16 << 20;

// Gives nothing for a failed read and for bytes that are not valid UTF-8, so callers treat both as
// an absent source.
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
  // The views point into the caller's text, which must stay alive while they are used. "a\r\nb\n"
  // gives "a" and "b": after the last feed start equals the size and the loop ends without an
  // empty line.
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

std::optional<double> read_float(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // Strips white space first, since such files usually end in a line feed.
  return unitext::parse_float(unitext::strip(*text));
}

// Millidegrees to whole degrees, half away from zero, saturating; kept
// only where a sensor reads plausibly.
std::int32_t temperature(const std::string& path) {
  // 45500 becomes 45.5 and rounds to 46. 149500 rounds to 150, falls outside 1 to 149 and gives 0,
  // the same result as an unreadable file, so 0 means no usable reading.
  auto milli = read_float(path);
  if (!milli) return 0;
  double c = std::round(*milli / 1000.0);
  std::int32_t degrees = 0;
  // NaN and the two limits are handled before the cast, because converting a double that does not
  // fit the integer type is undefined behaviour.
  if (std::isnan(c)) degrees = 0;
  else if (c >= 2147483647.0) degrees = std::numeric_limits<std::int32_t>::max();
  else if (c <= -2147483648.0) degrees = std::numeric_limits<std::int32_t>::min();
  else degrees = static_cast<std::int32_t>(c);
  return degrees >= 1 && degrees <= 149 ? degrees : 0;
}

// The pointer refers into the map and holds only as long as the entry does.
const std::string* find(const SensorMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void memory(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "meminfo"));
  if (!text) return;
  std::uint64_t swap_free = 0;
  for (auto line : lines_of(*text)) {
    // Tests the current line against one prefix and overwrites the target on a match, so the last
    // matching line wins. A matching line without a valid number stores 0.
    auto take = [&](std::string_view prefix, std::uint64_t& into) {
      if (line.starts_with(prefix)) into = parse_first_u64(line.substr(prefix.size()));
    };
    take("MemTotal:", s.memoryTotalKb);
    take("MemAvailable:", s.memoryAvailableKb);
    take("SwapTotal:", s.swapTotalKb);
    take("SwapFree:", swap_free);
  }
  s.swapFreeKb = swap_free;
  // Floors at 0 instead of wrapping when available exceeds total. Total 100 and available 40 give
  // 60 used and a ratio of 0.6; without a MemAvailable line all memory counts as used.
  s.memoryUsedKb = s.memoryTotalKb >= s.memoryAvailableKb ? s.memoryTotalKb - s.memoryAvailableKb : 0;
  if (s.memoryTotalKb != 0)
    s.memoryUsedPercentage = static_cast<double>(s.memoryUsedKb) / static_cast<double>(s.memoryTotalKb);
  s.swapUsedKb = s.swapTotalKb >= s.swapFreeKb ? s.swapTotalKb - s.swapFreeKb : 0;
  // A machine without swap has total 0; skipping the division keeps the ratio at 0.0 instead of
  // NaN.
  if (s.swapTotalKb != 0)
    s.swapUsedPercentage = static_cast<double>(s.swapUsedKb) / static_cast<double>(s.swapTotalKb);
}

void cpu_counters(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "stat"));
  if (!text) return;
  auto lines = lines_of(*text);
  // The space after "cpu" tells the summed line from per-core lines such as "cpu0". It must be the
  // first line; later ones are not searched.
  if (lines.empty() || !lines.front().starts_with("cpu ")) return;
  std::vector<std::uint64_t> numbers;
  auto words = unitext::words(lines.front().substr(4));
  // Stops after eight words because Linux already counts the guest times that follow in user and
  // nice, and adding them would count them twice. A word that does not parse uses up one of the
  // eight places but adds no number.
  for (std::size_t i = 0; i < words.size() && i < 8; ++i)
    if (auto v = unitext::parse_u64(words[i])) numbers.push_back(*v);
  // Idle time reads indexes 3 and 4, so at least five numbers are needed; with fewer both counters
  // stay 0.
  if (numbers.size() < 5) return;
  std::uint64_t total = 0;
  for (auto v : numbers) total += v;  // unsigned: wraps
  s.cpuTotalJiffies = total;
  // Idle is the idle column plus the I/O wait column.
  s.cpuIdleJiffies = numbers[3] + numbers[4];
}

void cpu_clock(const std::string& proc, ResourceSample& s) {
  auto text = read_text(base::join_path(proc, "cpuinfo"));
  if (!text) return;
  // The first line with a readable number wins. Lines without a colon or with other text are
  // passed over, not treated as the end.
  for (auto line : lines_of(*text)) {
    if (!line.starts_with("cpu MHz")) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (auto mhz = unitext::parse_float(unitext::strip(line.substr(colon + 1)))) {
      s.cpuFrequencyMhz = *mhz;
      return;
    }
  }
}

void gpu(const SensorMap& map, ResourceSample& s) {
  // The runtime state gates the steps below: a readable file with another state, even an empty
  // one, leaves all GPU fields at their defaults. With no key or an unreadable file the steps run.
  if (auto runtime = find(map, "gpuRuntime")) {
    if (auto text = read_text(*runtime)) {
      auto state = unitext::strip(*text);
      if (state != "active" && state != "unsupported") return;
    }
  }
  if (auto path = find(map, "gpu")) s.gpuTempCelsius = temperature(*path);
  auto device = find(map, "gpuDevice");
  if (!device) return;
  // Percent to a ratio held within 0 to 1, so 37 gives 0.37 and 250 gives 1.0.
  if (auto busy = read_float(base::join_path(*device, "gpu_busy_percent")))
    s.gpuUsage = std::clamp(*busy / 100.0, 0.0, 1.0);
  // Bytes to units of 2^30, so 536870912 gives 0.5. Each figure is read on its own, and a missing
  // one stays at -1.
  constexpr double kGib = 1.0 / 1073741824.0;
  if (auto used = read_float(base::join_path(*device, "mem_info_vram_used"))) s.gpuMemoryUsedGb = *used * kGib;
  if (auto total = read_float(base::join_path(*device, "mem_info_vram_total"))) s.gpuMemoryTotalGb = *total * kGib;
}

void disk_use(const std::string& disk, ResourceSample& s) {
  struct statvfs st{};
  if (::statvfs(disk.c_str(), &st) != 0) return;
  // f_blocks counts in units of f_frsize, not f_bsize. The operands are widened first so the
  // product is computed in 64 bits.
  const std::uint64_t size = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
  // f_bavail leaves out blocks reserved for privileged users, so the reserve counts as used.
  const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  const std::uint64_t used = size >= avail ? size - avail : 0;
  // A file system that reports size 0 gets a total of 1, which keeps the division below defined. A
  // total of 0 therefore means that statvfs failed.
  s.diskTotalBytes = std::max<std::uint64_t>(size, 1);
  s.diskUsedBytes = used;
  s.diskUsedPercentage = static_cast<double>(used) / static_cast<double>(s.diskTotalBytes);
}

// JSON has no form for infinity or NaN, so both become null.
std::string float_text(double v) { return std::isfinite(v) ? jsonvalue::double_text(v) : "null"; }

}  // namespace

std::uint64_t parse_first_u64(std::string_view text) {
  auto words = unitext::words(text);
  if (words.empty()) return 0;
  // An unreadable word and a real 0 give the same result; callers cannot tell them apart.
  return unitext::parse_u64(words.front()).value_or(0);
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
  // Only the key is escaped; the value goes in verbatim, so it must already be valid JSON. The
  // order of the calls below is the order of the printed fields.
  auto field = [&](const char* key, const std::string& value) {
    if (!first) out += ',';
    first = false;
    jsonvalue::write_string(key, out);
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

// Arguments are ignored and the status is 0 even if every source was unreadable.
int cmd_resources(std::span<const std::string>) {
  base::out(to_json(sample_resources(detect_sensors("/sys"))) + "\n");
  return 0;
}

}  // namespace accel::sensors
