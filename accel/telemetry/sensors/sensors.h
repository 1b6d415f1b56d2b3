// Which kernel files tell the CPU and GPU temperatures and which DRM card
// is the GPU, decided afresh on every call from a sysfs root: nothing is
// configured, cached or written, and nothing fails (what cannot be read is
// simply not a candidate).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace accel::sensors {

// Keys in byte order: cpu, cpuLabel, gpu, gpuCard, gpuDevice, gpuLabel,
// gpuRuntime, gpuVendor; each present only when found.
using SensorMap = std::map<std::string, std::string>;

// A sysfs attribute: the whole file as UTF-8, trimmed of Unicode white
// space; "" when missing, unreadable or not UTF-8.
std::string get_content(const std::string& path);

// The full paths of a directory's entries in byte order ("hwmon10" before
// "hwmon2"); nothing when it cannot be opened.
std::vector<std::string> list_dir(const std::string& dir);

// The temp*_input entries of a chip directory, in the same order.
std::vector<std::string> temp_inputs(const std::string& dir);

struct LabelledInput {
  std::string path;
  std::string label;  // case kept; "" without a temp*_label sibling
};

// The input of one chip for its chip name ("board" for the board chips).
std::optional<LabelledInput> cpu_sensor_input(const std::string& dir, const std::string& chip);

// Whether a label clearly names a CPU temperature ("CPU", "Tdie", "PECI
// Agent 0 CPU"), and not a regulator or a chipset ("CPU VRM").
bool explicit_cpu_label(const std::string& label);

struct DrmCard {
  std::string card_path;  // <root>/class/drm/card<N> as listed
  std::string device;     // canonical <card_path>/device
  std::string vendor;     // lower-cased <device>/vendor
  std::uint32_t index = 0;
  bool has_busy_percent = false;
};

// The DRM cards, the GPU first: NVIDIA's vendor id, then cards with a
// busy-percent file, then the lower card number.
std::vector<DrmCard> drm_cards(const std::string& root);

SensorMap detect_sensors(const std::string& root);

// The detect-sensors / sensors adapter: the first argument, whatever it
// is, is the sysfs root ("/sys" without one); one key:value line per entry.
int cmd_detect_sensors(std::span<const std::string> args);

}  // namespace accel::sensors
