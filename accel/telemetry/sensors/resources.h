// One sample of the machine's load: memory, swap, CPU counters and clock,
// the temperatures and GPU figures the sensor map names, and the root file
// system's use. Raw counters only (a CPU load needs two samples); nothing
// fails, an unreadable source leaves its fields at their defaults.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "accel/telemetry/sensors/sensors.h"

namespace accel::sensors {

struct ResourceSample {
  std::uint64_t memoryTotalKb = 0;
  std::uint64_t memoryAvailableKb = 0;
  std::uint64_t memoryUsedKb = 0;
  double memoryUsedPercentage = 0.0;  // ratios are 0..1
  std::uint64_t swapTotalKb = 0;
  std::uint64_t swapFreeKb = 0;
  std::uint64_t swapUsedKb = 0;
  double swapUsedPercentage = 0.0;
  std::uint64_t cpuTotalJiffies = 0;
  std::uint64_t cpuIdleJiffies = 0;
  double cpuFrequencyMhz = -1.0;
  std::int32_t cpuTempCelsius = 0;
  std::int32_t gpuTempCelsius = 0;
  double gpuUsage = 0.0;
  double gpuMemoryUsedGb = -1.0;
  double gpuMemoryTotalGb = -1.0;
  std::uint64_t diskTotalBytes = 0;
  std::uint64_t diskUsedBytes = 0;
  double diskUsedPercentage = 0.0;
};

// The first white-space separated word as an unsigned 64-bit number (one
// optional "+", digits only, no overflow); 0 otherwise.
std::uint64_t parse_first_u64(std::string_view text);

// Reads <proc>/meminfo, stat and cpuinfo, the files the map names and the
// statistics of the file system holding `disk`.
ResourceSample sample_resources(const SensorMap& map, const std::string& proc = "/proc",
                                const std::string& disk = "/");

// The record as one compact JSON object, fields in declared order.
std::string to_json(const ResourceSample& sample);

// The resources adapter: discovery under /sys, one sample, one line.
int cmd_resources(std::span<const std::string> args);

}  // namespace accel::sensors
