// Sampling over fixture /proc trees and sensor files: each step's parsing,
// the power gate, the defaults and the printed line.
#include "accel/telemetry/sensors/resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::sensors {
namespace {

namespace fs = std::filesystem;

// Sandbox with an empty proc directory, so each source is absent until a test puts it there. box
// must be declared before proc, whose initializer uses box.root.
struct Proc {
  testkit::Sandbox box;
  fs::path proc = box.root / "proc";
  Proc() { fs::create_directories(proc); }
  void put(const std::string& name, const std::string& text) { testkit::write_file(proc / name, text); }
  // Writes a file beside proc and returns its path, ready to serve as a sensor map value.
  std::string file(const std::string& name, const std::string& text) {
    testkit::write_file(box.root / name, text);
    return (box.root / name).string();
  }
  ResourceSample sample(const SensorMap& map = {}) { return sample_resources(map, proc.string(), box.root.string()); }
};

TEST(Resources, Memory) {
  Proc p;
  // There is no MemAvailable line, so available stays 0 and the whole total counts as used. A swap
  // total of 0 must give a ratio of 0.0, not NaN.
  p.put("meminfo", "MemTotal:       16315820 kB\nMemFree: 1 kB\nSwapTotal:  0 kB\nSwapFree: 0 kB\n");
  auto s = p.sample();
  EXPECT_EQ(s.memoryTotalKb, 16315820u);
  EXPECT_EQ(s.memoryAvailableKb, 0u);
  EXPECT_EQ(s.memoryUsedKb, 16315820u);
  EXPECT_EQ(s.memoryUsedPercentage, 1.0);
  EXPECT_EQ(s.swapUsedKb, 0u);
  EXPECT_EQ(s.swapUsedPercentage, 0.0);

  // Mixes line endings and repeats MemAvailable; used is 100 - 40 = 60 from the second value.
  p.put("meminfo", "MemTotal: 100 kB\r\nMemAvailable: 25 kB\r\nMemAvailable: 40 kB\nSwapTotal: 8 kB\nSwapFree: 10 kB\n");
  s = p.sample();
  EXPECT_EQ(s.memoryAvailableKb, 40u);  // the later line wins
  EXPECT_EQ(s.memoryUsedKb, 60u);
  EXPECT_EQ(s.memoryUsedPercentage, 0.6);
  EXPECT_EQ(s.swapUsedKb, 0u);  // free above total floors at 0

  EXPECT_EQ(parse_first_u64("  16315820 kB"), 16315820u);
  EXPECT_EQ(parse_first_u64("+7"), 7u);
  // One above the 64-bit maximum yields 0, not a wrapped or capped number.
  EXPECT_EQ(parse_first_u64("18446744073709551616"), 0u);
  EXPECT_EQ(parse_first_u64("-1"), 0u);
  EXPECT_EQ(parse_first_u64(""), 0u);
}

TEST(Resources, CpuCountersAndClock) {
  struct Case {
    std::string stat;
    std::uint64_t total, idle;
  };
  // The first line sums 10 to 80 to 360, leaving out 90 and 100, and idle is 40 + 50 = 90. In the
  // line with "x" the bad word takes one of the eight places, so 1 to 7 are summed and 8 is not
  // reached. The maximum plus 2 wraps to 1. A summed line that is not first in the file gives
  // zeros.
  for (const auto& c : std::vector<Case>{{"cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 1 1 1 1\n", 360, 90},
                                         {"cpu  1 2 3 4\n", 0, 0},
                                         {"cpu0 1 2 3 4 5 6\n", 0, 0},
                                         {"cpu  1 x 2 3 4 5 6 7 8\n", 1 + 2 + 3 + 4 + 5 + 6 + 7, 4 + 5},
                                         {"cpu  18446744073709551615 2 0 0 0\n", 1, 0},
                                         {"intr 1\ncpu  1 2 3 4 5\n", 0, 0}}) {
    Proc p;
    p.put("stat", c.stat);
    auto s = p.sample();
    EXPECT_EQ(s.cpuTotalJiffies, c.total) << c.stat;
    EXPECT_EQ(s.cpuIdleJiffies, c.idle) << c.stat;
  }
  Proc p;
  EXPECT_EQ(p.sample().cpuFrequencyMhz, -1.0);
  // A line without a colon and one with text come before the usable value; the later 1.0 must not
  // replace 3400.125.
  p.put("cpuinfo", "processor: 0\ncpu MHz\ncpu MHz\t\t: fast\ncpu MHz\t\t: 3400.125\ncpu MHz : 1.0\n");
  EXPECT_EQ(p.sample().cpuFrequencyMhz, 3400.125);
}

TEST(Resources, Temperatures) {
  struct Case {
    std::string text;
    std::int32_t degrees;
  };
  // The pair 149400 and 149500 sits on either side of the upper bound after rounding, to 149 and
  // 150. 1e300 first saturates to the integer maximum and is then refused as out of range.
  for (const auto& c : std::vector<Case>{{"45500\n", 46},
                                         {"149400", 149},
                                         {"149500", 0},
                                         {"0", 0},
                                         {"-5000", 0},
                                         {"NaN", 0},
                                         {"1500", 2},
                                         {" 37250.0 \n", 37},
                                         {"1e300", 0},
                                         {"warm", 0}}) {
    Proc p;
    // Feeds the same text to both sensors, as CPU and GPU share one conversion. The map has no
    // gpuRuntime, so the gate is open.
    auto s = p.sample({{"cpu", p.file("t", c.text)}, {"gpu", p.file("g", c.text)}});
    EXPECT_EQ(s.cpuTempCelsius, c.degrees) << c.text;
    EXPECT_EQ(s.gpuTempCelsius, c.degrees) << c.text;
  }
}

TEST(Resources, GpuGateLoadAndMemory) {
  struct Case {
    const char* runtime;  // nullptr: no key
    bool runs;
  };
  // The empty string is a runtime file that exists with no content, which blocks the steps;
  // nullptr leaves the key out of the map, which lets them run.
  for (const auto& c : std::vector<Case>{{"suspended\n", false}, {"active\n", true}, {"unsupported", true},
                                         {nullptr, true}, {"", false}}) {
    Proc p;
    fs::path dev = p.box.root / "dev0";
    p.file("dev0/gpu_busy_percent", "37\n");
    p.file("dev0/mem_info_vram_used", "536870912\n");
    p.file("dev0/mem_info_vram_total", "8589934592\n");
    SensorMap map = {{"gpuDevice", dev.string()}, {"gpu", p.file("gt", "61000")}};
    if (c.runtime) map["gpuRuntime"] = p.file("rt", c.runtime);
    auto s = p.sample(map);
    SCOPED_TRACE(c.runtime ? c.runtime : "(absent)");
    // A closed gate must leave every GPU field at its default, including the temperature, although
    // all the files are readable.
    EXPECT_EQ(s.gpuTempCelsius, c.runs ? 61 : 0);
    EXPECT_EQ(s.gpuUsage, c.runs ? 0.37 : 0.0);
    EXPECT_EQ(s.gpuMemoryUsedGb, c.runs ? 0.5 : -1.0);
    EXPECT_EQ(s.gpuMemoryTotalGb, c.runs ? 8.0 : -1.0);
  }
  Proc p;
  // The runtime path names a file that is never written, unlike the empty file in the cases above.
  SensorMap map = {{"gpuDevice", (p.box.root / "d").string()}, {"gpuRuntime", (p.box.root / "none").string()}};
  p.file("d/gpu_busy_percent", "250");
  // "inf" parses as a number and stays infinite in the sample; only the printed form turns it into
  // null. The used figure has no file and keeps -1.
  p.file("d/mem_info_vram_total", "inf");
  auto s = p.sample(map);
  EXPECT_EQ(s.gpuUsage, 1.0);  // an unreadable runtime file lets the steps run
  EXPECT_EQ(s.gpuMemoryUsedGb, -1.0);
  EXPECT_TRUE(std::isinf(s.gpuMemoryTotalGb));
  EXPECT_NE(to_json(s).find(R"("gpuMemoryUsedGb":-1.0,"gpuMemoryTotalGb":null,)"), std::string::npos);
}

TEST(Resources, EmptyMapAndDisk) {
  Proc p;
  auto s = p.sample();
  EXPECT_EQ(s.cpuTempCelsius, 0);
  EXPECT_EQ(s.gpuUsage, 0.0);
  EXPECT_EQ(s.gpuMemoryTotalGb, -1.0);
  // The sandbox lies on a real file system, so only relations that hold on any machine are
  // checked.
  EXPECT_GE(s.diskTotalBytes, 1u);
  EXPECT_LE(s.diskUsedBytes, s.diskTotalBytes);
  EXPECT_EQ(s.diskUsedPercentage, static_cast<double>(s.diskUsedBytes) / static_cast<double>(s.diskTotalBytes));
  // statvfs fails for a path that does not exist, which leaves the total at 0 and not at the floor
  // of 1.
  auto none = sample_resources({}, p.proc.string(), (p.box.root / "missing").string());
  EXPECT_EQ(none.diskTotalBytes, 0u);
  EXPECT_EQ(none.diskUsedPercentage, 0.0);
}

TEST(Resources, PrintedLine) {
  // The values need not agree with each other: to_json prints what the record holds, so a
  // percentage of 1e16 or a temperature of -3 comes out as it is.
  ResourceSample s;
  s.memoryTotalKb = 3;
  s.memoryUsedKb = 1;
  s.memoryUsedPercentage = 1.0 / 3.0;
  s.cpuFrequencyMhz = 60;
  s.gpuUsage = 1.5e-6;
  s.diskTotalBytes = 1;
  s.diskUsedPercentage = 1e16;
  s.cpuTempCelsius = -3;
  // Python's repr gives the shortest digits that read back as the same double, which is the form
  // expected for 1/3.
  const std::string third = testkit::python("print(repr(1/3), end='')");
  EXPECT_EQ(to_json(s), "{\"memoryTotalKb\":3,\"memoryAvailableKb\":0,\"memoryUsedKb\":1,\"memoryUsedPercentage\":" +
                            third +
                            ",\"swapTotalKb\":0,\"swapFreeKb\":0,\"swapUsedKb\":0,\"swapUsedPercentage\":0.0,"
                            "\"cpuTotalJiffies\":0,\"cpuIdleJiffies\":0,\"cpuFrequencyMhz\":60.0,\"cpuTempCelsius\":-3,"
                            "\"gpuTempCelsius\":0,\"gpuUsage\":1.5e-6,\"gpuMemoryUsedGb\":-1.0,\"gpuMemoryTotalGb\":-1.0,"
                            "\"diskTotalBytes\":1,\"diskUsedBytes\":0,\"diskUsedPercentage\":1e16}");
}

TEST(Resources, CommandOnThisMachine) {
  testkit::Sandbox box;
  // The extra argument must change nothing. Figures differ between machines, so only the status,
  // the line's end and the keys are compared.
  auto r = box.run("nexil-accel", {"resources", "extra"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.out.ends_with("}\n"));
  std::vector<std::string> keys;
  // Collects the text between each pair of quotes. Values are numbers or null and never quoted, so
  // this yields just the keys, in printed order.
  for (std::size_t at = 0; (at = r.out.find('"', at)) != std::string::npos;) {
    std::size_t end = r.out.find('"', at + 1);
    keys.push_back(r.out.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"memoryTotalKb", "memoryAvailableKb", "memoryUsedKb",
                                            "memoryUsedPercentage", "swapTotalKb", "swapFreeKb", "swapUsedKb",
                                            "swapUsedPercentage", "cpuTotalJiffies", "cpuIdleJiffies",
                                            "cpuFrequencyMhz", "cpuTempCelsius", "gpuTempCelsius", "gpuUsage",
                                            "gpuMemoryUsedGb", "gpuMemoryTotalGb", "diskTotalBytes", "diskUsedBytes",
                                            "diskUsedPercentage"}));
}

}  // namespace
}  // namespace accel::sensors
