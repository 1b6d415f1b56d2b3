/*
 * Walks a sysfs tree to pick one CPU temperature file, the leading DRM card and that card's own
 * temperature file, then returns them as a key to value map or prints them. detect_sensors lists
 * the hwmon chips once and gives that list to both the CPU and the GPU choice. The GPU choice also
 * needs the first card from drm_cards, because a chip counts only when its device link resolves to
 * the same directory as the card's. Files and directories that cannot be read come back as empty
 * results, so they simply drop a candidate.
 */
#include "accel/telemetry/sensors/sensors.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/output.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::sensors {

namespace {

// Attributes are a line or two; a file past this is no attribute.
constexpr std::size_t kAttributeCap = 1 << 20;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Paths are raw bytes and may not be UTF-8. The result is for name tests and map values; the files
// themselves are opened by the untouched path.
std::string text_of(std::string_view path) { return base::utf8::lossy(path, base::utf8::Replace::MaximalSubpart); }

// With a null buffer realpath allocates the result itself, hence the free. A missing path or a
// dangling link gives nullopt.
std::optional<std::string> canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string name_of(const std::string& path) { return text_of(base::base_name(path)); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<LabelledInput> labelled_inputs(const std::string& dir) {
  std::vector<LabelledInput> out;
  for (auto& path : temp_inputs(dir)) {
    // Cuts the six characters of "_input" and adds "_label": temp1_input leads to temp1_label. The
    // subtraction cannot wrap, because temp_inputs returns only names with that ending. A missing
    // label file gives an empty label and keeps the input.
    std::string label_path = path.substr(0, path.size() - std::string_view("_input").size()) + "_label";
    out.push_back({path, get_content(label_path)});
  }
  return out;
}

// Lower-cased so that a chip calling itself "K10TEMP" still matches the lists below, which must
// therefore stay in lower case.
std::string chip_name(const std::string& dir) { return lower_ascii(get_content(base::join_path(dir, "name"))); }

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The order is the ranking: choose_cpu looks for each name among all chips before trying the next,
// so coretemp in hwmon1 beats k10temp in hwmon0.
constexpr std::array<std::string_view, 6> kPreferredCpuChips = {"coretemp",     "k10temp",     "zenpower",
                                                                 "fam15h_power", "cpu_thermal", "via_cputemp"};
constexpr std::array<std::string_view, 5> kCpuZoneTypes = {"cpu", "package", "processor", "cpu_thermal",
                                                           "x86_pkg_temp"};
constexpr std::array<std::string_view, 6> kBoardChips = {"it87", "lm75", "lm78", "lm85", "w83627ehf", "nct6775"};
constexpr std::array<std::string_view, 10> kGpuChips = {"xe",     "v3d",    "vc4",     "i915",    "lima",
                                                        "amdgpu", "radeon", "nvidia", "nouveau", "panfrost"};

bool cpu_zone_type(std::string_view type) {
  if (one_of(type, kCpuZoneTypes)) return true;
  // The length test asks for at least one character after "cpu", since all_of is true on an empty
  // range. "cpu0" and "cpu12" pass, "cpu-thermal" does not.
  if (type.size() <= 3 || !type.starts_with("cpu")) return false;
  return std::all_of(type.begin() + 3, type.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Three passes in falling order of trust: the preferred chips, then the thermal zones, then the
// board chips. A later pass runs only when the earlier ones found nothing.
std::optional<LabelledInput> choose_cpu(const std::string& root, const std::vector<std::string>& chips) {
  for (std::string_view want : kPreferredCpuChips) {
    for (const auto& dir : chips) {
      if (chip_name(dir) != want) continue;
      // A chip with the right name but no temperature input yields nothing, and the search goes on
      // to the next chip.
      if (auto pick = cpu_sensor_input(dir, std::string(want))) return pick;
    }
  }
  for (const auto& entry : list_dir(base::join_path(root, "class/thermal"))) {
    std::string type = lower_ascii(get_content(base::join_path(entry, "type")));
    std::string temp = base::join_path(entry, "temp");
    // A zone has no label file, so its lower-cased type serves as the label.
    if (is_regular(temp) && cpu_zone_type(type)) return LabelledInput{temp, type};
  }
  for (const auto& dir : chips) {
    if (!one_of(chip_name(dir), kBoardChips)) continue;
    auto pick = cpu_sensor_input(dir, "board");
    // cpu_sensor_input falls back to the chip's first input when no label fits, so the label is
    // tested again here. Without that, a board's "SYSTIN" would be reported as the CPU.
    if (pick && explicit_cpu_label(pick->label)) return pick;
  }
  return std::nullopt;
}

std::optional<LabelledInput> choose_gpu(const std::vector<std::string>& chips, const DrmCard& card) {
  for (const auto& dir : chips) {
    if (!one_of(chip_name(dir), kGpuChips)) continue;
    auto device = canonical(base::join_path(dir, "device"));
    // Both sides are canonical paths, so plain string equality tells whether chip and card are the
    // same device. A second GPU's chip is skipped here.
    if (!device || *device != card.device) continue;
    auto inputs = labelled_inputs(dir);
    // "edge" gets a pass of its own, so it wins over an unlabelled or "gpu" input listed before
    // it.
    for (auto& in : inputs)
      if (contains(lower_ascii(in.label), "edge")) return in;
    for (auto& in : inputs) {
      std::string low = lower_ascii(in.label);
      // These labels must match in full, unlike "edge". A chip with only "junction" or "mem" gives
      // no pick, and the next chip is tried.
      if (unitext::strip(in.label).empty() || low == "gpu" || low == "core" || low == "gpu core") return in;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string get_content(const std::string& path) {
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.max_bytes = kAttributeCap;
  auto bytes = base::read_file(path, opts);
  if (!bytes || !base::utf8::valid(*bytes)) return {};
  return std::string(unitext::strip(*bytes));
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(base::join_path(dir, name));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes every "first match" choice in this code repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temp_inputs(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& path : list_dir(dir)) {
    std::string name = name_of(path);
    if (name.starts_with("temp") && name.ends_with("_input")) out.push_back(path);
  }
  return out;
}

// Expects the chip name in lower case. It gives nullopt only for a chip without inputs; otherwise
// a label that fits the chip wins, and the first input in byte order is the fallback.
std::optional<LabelledInput> cpu_sensor_input(const std::string& dir, const std::string& chip) {
  auto inputs = labelled_inputs(dir);
  if (inputs.empty()) return std::nullopt;
  auto first_with = [&](auto pred) -> std::optional<LabelledInput> {
    for (auto& in : inputs)
      if (pred(in)) return in;
    return std::nullopt;
  };
  auto label_has = [](std::string_view word) {
    return [word](const LabelledInput& in) { return contains(lower_ascii(in.label), word); };
  };
  if (chip == "k10temp" || chip == "zenpower" || chip == "fam15h_power") {
    // Two separate passes, so Tdie wins even when Tctl is listed first: temp1 "Tctl" and temp2
    // "Tdie" give temp2.
    if (auto in = first_with(label_has("tdie"))) return in;
    if (auto in = first_with(label_has("tctl"))) return in;
  } else if (chip == "coretemp") {
    if (auto in = first_with(label_has("package"))) return in;
  } else if (auto in = first_with([](const LabelledInput& in) { return explicit_cpu_label(in.label); })) {
    return in;
  }
  return inputs.front();
}

// Compares whole words, split at anything but ASCII letters and digits. "cpu_package" gives cpu
// and package and passes; "CPUTIN" is a single unknown word and fails.
bool explicit_cpu_label(const std::string& label) {
  std::vector<std::string> words;
  std::string word;
  for (char c : lower_ascii(label)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  constexpr std::array<std::string_view, 4> kVeto = {"vr", "vrm", "soc", "pch"};
  constexpr std::array<std::string_view, 5> kCpu = {"cpu", "tdie", "tctl", "package", "processor"};
  // The veto comes first, so one such word outweighs a CPU word: "CPU VRM-1" splits into cpu, vrm
  // and 1 and is refused.
  if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return one_of(w, kVeto); })) return false;
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return one_of(w, kCpu); });
}

std::vector<DrmCard> drm_cards(const std::string& root) {
  std::vector<DrmCard> cards;
  for (auto& entry : list_dir(base::join_path(root, "class/drm"))) {
    std::string name = name_of(entry);
    if (!name.starts_with("card")) continue;
    // The whole rest of the name must be a number, which drops connector entries such as
    // "card0-eDP-1" and numbers that do not fit 32 bits.
    auto index = unitext::parse_u32(std::string_view(name).substr(4));
    if (!index) continue;
    auto device = canonical(base::join_path(entry, "device"));
    if (!device) continue;
    DrmCard card;
    card.card_path = entry;
    card.device = *device;
    card.vendor = lower_ascii(get_content(base::join_path(*device, "vendor")));
    card.index = *index;
    card.has_busy_percent = is_regular(base::join_path(*device, "gpu_busy_percent"));
    cards.push_back(std::move(card));
  }
  std::stable_sort(cards.begin(), cards.end(), [](const DrmCard& a, const DrmCard& b) {
    // false sorts before true, hence the negated tests. A busy-percent card 2 has the key (true,
    // false, 2) and comes before card 1 without the file, (true, true, 1).
    auto key = [](const DrmCard& c) { return std::tuple(c.vendor != "0x10de", !c.has_busy_percent, c.index); };
    return key(a) < key(b);
  });
  return cards;
}

SensorMap detect_sensors(const std::string& root) {
  SensorMap map;
  const auto chips = list_dir(base::join_path(root, "class/hwmon"));
  const auto cpu = choose_cpu(root, chips);
  const auto cards = drm_cards(root);
  std::optional<LabelledInput> gpu;
  // Only the leading card is considered. When it has no matching chip, the temperature keys stay
  // out and no other card is tried.
  if (!cards.empty() && !chips.empty()) gpu = choose_gpu(chips, cards.front());

  if (cpu) {
    // The link is resolved so that the value names the real device file; the path as listed is
    // used if that fails.
    map["cpu"] = text_of(canonical(cpu->path).value_or(cpu->path));
    if (!cpu->label.empty()) map["cpuLabel"] = cpu->label;
  }
  if (!cards.empty()) {
    const DrmCard& card = cards.front();
    map["gpuDevice"] = text_of(card.device);
    map["gpuVendor"] = card.vendor;
    map["gpuCard"] = text_of(card.card_path);
    std::string runtime = base::join_path(card.device, "power/runtime_status");
    if (exists(runtime)) map["gpuRuntime"] = text_of(canonical(runtime).value_or(runtime));
  }
  if (gpu) {
    map["gpu"] = text_of(canonical(gpu->path).value_or(gpu->path));
    if (!gpu->label.empty()) map["gpuLabel"] = gpu->label;
  }
  return map;
}

// Arguments after the first are ignored, and the status is 0 even when nothing was found and
// nothing is printed.
int cmd_detect_sensors(std::span<const std::string> args) {
  std::string out;
  for (const auto& [key, value] : detect_sensors(args.empty() ? std::string("/sys") : args.front()))
    out += key + ":" + value + "\n";
  base::out(out);
  return 0;
}

}  // namespace accel::sensors
