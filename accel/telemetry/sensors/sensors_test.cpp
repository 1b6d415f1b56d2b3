// Discovery over fixture sysfs trees: the chip, zone and card choices, the
// map's keys and the printed lines.
#include "accel/telemetry/sensors/sensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace accel::sensors {
namespace {

namespace fs = std::filesystem;

// A sysfs root under a sandbox: chips with their temperature inputs and
// labels, zones, and DRM cards whose "device" links lead to a PCI device.
struct Sys {
  // Must stay declared before root: members are initialised in declaration order, and root is
  // built from box.root.
  testkit::Sandbox box;
  fs::path root = box.root / "sys";
  std::string r() const { return root.string(); }
  // The added newline mimics kernel attributes, so each fixture value also relies on get_content
  // trimming it.
  void file(const std::string& rel, const std::string& text) { testkit::write_file(root / rel, text + "\n"); }
  // A chip: its name and (input, label) pairs; an empty label means no label file.
  fs::path chip(const std::string& dir, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& inputs, const std::string& device = "") {
    fs::path d = root / "class/hwmon" / dir;
    fs::create_directories(d);
    testkit::write_file(d / "name", name + "\n");
    for (auto& [input, label] : inputs) {
      testkit::write_file(d / (input + "_input"), "42000\n");
      if (!label.empty()) testkit::write_file(d / (input + "_label"), label + "\n");
    }
    // The link is resolved only when detection runs, so the device directory may be created before
    // or after the chip. Without a device argument there is no link, and choose_gpu can never pick
    // the chip.
    if (!device.empty()) fs::create_directory_symlink(root / device, d / "device");
    return d;
  }
  // With temp set to false the zone has a type but no temperature file, which choose_cpu has to
  // pass over.
  void zone(const std::string& dir, const std::string& type, bool temp = true) {
    file("class/thermal/" + dir + "/type", type);
    if (temp) file("class/thermal/" + dir + "/temp", "50000");
  }
  // A PCI device and a card entry linking to it.
  void card(const std::string& entry, const std::string& device, const std::string& vendor, bool busy,
            bool runtime = true) {
    // The device directory lies outside class/drm, so the canonical device path differs from the
    // listed card path and a test can tell which of the two was reported.
    fs::create_directories(root / device);
    file(device + "/vendor", vendor);
    if (busy) file(device + "/gpu_busy_percent", "3");
    if (runtime) file(device + "/power/runtime_status", "active");
    fs::create_directories(root / "class/drm" / entry);
    fs::create_directory_symlink(root / device, root / "class/drm" / entry / "device");
  }
  // Detection reports resolved paths, so expected values are resolved too, in case the sandbox
  // itself lies behind a link. fs::canonical throws on a missing path, so a mistyped expectation
  // fails loudly.
  std::string real(const std::string& rel) const { return fs::canonical(root / rel).string(); }
};

// Each case builds a tree, runs the whole detection and checks just the two CPU keys, so the cases
// cover the order of the passes in choose_cpu as well as the pick within one chip.
TEST(Sensors, CpuChoice) {
  struct Case {
    const char* name;
    std::function<void(Sys&)> build;
    std::string cpu;  // relative to the root; "" for none
    std::string label;
  };
  const std::vector<Case> cases = {
      {"two coretemp chips: hwmon10 sorts first",
       [](Sys& s) {
         // Both chips match equally well, so the listing order decides, and "hwmon10" sorts before
         // "hwmon2" because '1' is less than '2'.
         s.chip("hwmon2", "coretemp", {{"temp1", "Package id 0"}});
         s.chip("hwmon10", "coretemp", {{"temp1", "Package id 0"}});
       },
       "class/hwmon/hwmon10/temp1_input", "Package id 0"},
      {"k10temp Tctl then Tdie",
       [](Sys& s) { s.chip("hwmon0", "k10temp", {{"temp1", "Tctl"}, {"temp2", "Tdie"}}); },
       "class/hwmon/hwmon0/temp2_input", "Tdie"},
      {"k10temp only Tctl", [](Sys& s) { s.chip("hwmon0", "k10temp", {{"temp3", "Tccd1"}, {"temp4", "Tctl"}}); },
       "class/hwmon/hwmon0/temp4_input", "Tctl"},
      {"k10temp without labels: the first by name",
       [](Sys& s) { s.chip("hwmon0", "K10TEMP", {{"temp2", ""}, {"temp10", ""}}); },
       "class/hwmon/hwmon0/temp10_input", ""},
      {"coretemp package over core 0",
       [](Sys& s) { s.chip("hwmon0", "coretemp", {{"temp1", "Core 0"}, {"temp2", "Package id 0"}}); },
       "class/hwmon/hwmon0/temp2_input", "Package id 0"},
      {"the chip name outranks the directory order",
       [](Sys& s) {
         // hwmon0 is listed first and has a good label, yet coretemp ranks above k10temp. "Core 0"
         // is no package label, so that chip's first input is taken as the fallback.
         s.chip("hwmon0", "k10temp", {{"temp1", "Tdie"}});
         s.chip("hwmon1", "coretemp", {{"temp1", "Core 0"}});
       },
       "class/hwmon/hwmon1/temp1_input", "Core 0"},
      {"zone CPU0", [](Sys& s) { s.zone("thermal_zone0", "CPU0"); }, "class/thermal/thermal_zone0/temp", "cpu0"},
      {"zone cpu-thermal is not a CPU zone", [](Sys& s) { s.zone("thermal_zone0", "cpu-thermal"); }, "", ""},
      {"zone x86_pkg_temp after a zone without temp",
       [](Sys& s) {
         // The first zone has an accepted type but no temp file, so the scan must move on instead
         // of stopping there.
         s.zone("thermal_zone0", "cpu", false);
         s.zone("thermal_zone1", "x86_pkg_temp");
       },
       "class/thermal/thermal_zone1/temp", "x86_pkg_temp"},
      {"nct6775 SYSTIN/CPUTIN", [](Sys& s) { s.chip("hwmon0", "nct6775", {{"temp1", "SYSTIN"}, {"temp2", "CPUTIN"}}); },
       "", ""},
      {"nct6775 CPU", [](Sys& s) { s.chip("hwmon0", "nct6775", {{"temp1", "SYSTIN"}, {"temp2", "CPU"}}); },
       "class/hwmon/hwmon0/temp2_input", "CPU"},
      {"it87 PECI Agent 0 CPU",
       [](Sys& s) { s.chip("hwmon0", "it87", {{"temp1", "AUXTIN"}, {"temp2", "PECI Agent 0 CPU"}}); },
       "class/hwmon/hwmon0/temp2_input", "PECI Agent 0 CPU"},
      {"nct6775 CPU VRM", [](Sys& s) { s.chip("hwmon0", "nct6775", {{"temp1", "CPU VRM"}}); }, "", ""},
      {"a zone beats a board chip",
       [](Sys& s) {
         // "CPU" would be accepted on a board chip, so the case fails if the board pass ever runs
         // before the zones.
         s.chip("hwmon0", "nct6775", {{"temp1", "CPU"}});
         s.zone("thermal_zone3", "package");
       },
       "class/thermal/thermal_zone3/temp", "package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so chips and zones of an earlier one cannot win the choice.
    Sys s;
    c.build(s);
    auto map = detect_sensors(s.r());
    if (c.cpu.empty()) {
      // contains is used because operator[] would insert the key it is asked about.
      EXPECT_FALSE(map.contains("cpu"));
      EXPECT_FALSE(map.contains("cpuLabel"));
      continue;
    }
    EXPECT_EQ(map["cpu"], s.real(c.cpu));
    // An unlabelled input must leave the key out of the map, not store an empty value.
    if (c.label.empty()) EXPECT_FALSE(map.contains("cpuLabel"));
    else EXPECT_EQ(map["cpuLabel"], c.label);
  }
}

// The refused labels cover both ways to fail: a veto word beside a CPU word, before it ("SoC CPU")
// or after it ("CPU VRM"), and no whole CPU word at all ("CPUTIN" and the empty label).
TEST(Sensors, ExplicitCpuLabel) {
  for (auto [label, yes] : std::vector<std::pair<std::string, bool>>{{"CPU", true},
                                                                    {"PECI Agent 0 CPU", true},
                                                                    {"cpu_package", true},
                                                                    {"CPU VRM", false},
                                                                    {"CPU VRM-1", false},
                                                                    {"SoC CPU", false},
                                                                    {"CPUTIN", false},
                                                                    {"", false},
                                                                    {"Processor", true}}) {
    EXPECT_EQ(explicit_cpu_label(label), yes) << label;
  }
}

TEST(Sensors, NvidiaCardWinsAndOnlyItsChipCounts) {
  Sys s;
  // This card has no busy-percent file, so only its vendor id can put it first. The upper-case
  // digits check that the vendor is lower-cased before it is compared.
  s.card("card0", "devices/pci0/0000:01:00.0", "0x10DE", false);
  s.card("card1", "devices/pci0/0000:02:00.0", "0x1002", true);
  // A tempting wrong answer: it is listed first and has an "edge" label, but its device belongs to
  // the losing card.
  s.chip("hwmon0", "amdgpu", {{"temp1", "edge"}}, "devices/pci0/0000:02:00.0");
  s.chip("hwmon1", "nouveau", {{"temp1", ""}}, "devices/pci0/0000:01:00.0");
  auto map = detect_sensors(s.r());
  // The card path is reported as listed, while the device path is resolved.
  EXPECT_EQ(map["gpuCard"], s.r() + "/class/drm/card0");
  EXPECT_EQ(map["gpuDevice"], s.real("devices/pci0/0000:01:00.0"));
  EXPECT_EQ(map["gpuVendor"], "0x10de");
  EXPECT_EQ(map["gpu"], s.real("class/hwmon/hwmon1/temp1_input"));
  EXPECT_FALSE(map.contains("gpuLabel"));
  EXPECT_EQ(map["gpuRuntime"], s.real("devices/pci0/0000:01:00.0/power/runtime_status"));
}

TEST(Sensors, CardOrderAndNames) {
  Sys s;
  s.card("card3", "devices/c3", "0x8086", false);
  // The number parser accepts a leading plus sign, so this entry counts as card 1.
  s.card("card+1", "devices/c1", "0x8086", false);
  // The entries that must be dropped carry the top vendor id and a busy-percent file, so any one
  // wrongly accepted would move to the front and break the expected order.
  s.card("card0-eDP-1", "devices/x", "0x10de", true);
  s.card("renderD128", "devices/y", "0x10de", true);
  s.card("card2", "devices/c2", "0x1002", true);
  // Too large for 32 bits, so the entry is dropped rather than wrapped to some other number.
  s.card("card99999999999", "devices/z", "0x10de", true);
  fs::create_directories(s.root / "class/drm/card7");  // no device link
  auto cards = drm_cards(s.r());
  std::vector<std::uint32_t> order;
  for (auto& c : cards) order.push_back(c.index);
  // Card 2 leads through its busy-percent file; 1 and 3 tie on everything else and follow by
  // number.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 3}));
  EXPECT_TRUE(cards[0].has_busy_percent);
}

TEST(Sensors, GpuSensorPicks) {
  Sys s;
  s.card("card0", "devices/gpu", "0x1002", true, false);
  // "edge" comes last, so the pick must be made by label and not by position.
  s.chip("hwmon0", "amdgpu", {{"temp1", "junction"}, {"temp2", "mem"}, {"temp3", "edge"}}, "devices/gpu");
  auto map = detect_sensors(s.r());
  EXPECT_EQ(map["gpu"], s.real("class/hwmon/hwmon0/temp3_input"));
  EXPECT_EQ(map["gpuLabel"], "edge");
  EXPECT_FALSE(map.contains("gpuRuntime"));
  EXPECT_TRUE(map.contains("gpuVendor"));

  Sys t;
  t.card("card0", "devices/gpu", "0x8086", false);
  t.chip("hwmon0", "i915", {{"temp1", "junction"}}, "devices/gpu");  // no pick there
  // "pkg" is no accepted label, while "GPU Core" matches after lower-casing. The pick also shows
  // that the search goes on after the i915 chip on the same device gave nothing.
  t.chip("hwmon1", "xe", {{"temp1", "pkg"}, {"temp2", "GPU Core"}}, "devices/gpu");
  EXPECT_EQ(detect_sensors(t.r())["gpu"], t.real("class/hwmon/hwmon1/temp2_input"));
}

TEST(Sensors, NoCardsMeansNoGpuKeys) {
  Sys s;
  // A GPU chip alone is not enough: without a DRM card there is no device to match it against, so
  // just the two CPU keys remain.
  s.chip("hwmon0", "amdgpu", {{"temp1", "edge"}});
  s.chip("hwmon1", "coretemp", {{"temp1", "Package id 0"}});
  auto map = detect_sensors(s.r());
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains("cpu"));
  EXPECT_TRUE(map.contains("cpuLabel"));
}

TEST(Sensors, CommandPrintsKeyLines) {
  Sys s;
  s.chip("hwmon0", "coretemp", {{"temp1", "Package id 0"}});
  s.card("card0", "devices/gpu", "0x1002", true);
  // The lines follow the map's key order. There is no "gpu" line, because the tree has a card but
  // no GPU chip.
  const std::string expected = "cpu:" + s.real("class/hwmon/hwmon0/temp1_input") + "\ncpuLabel:Package id 0\n" +
                               "gpuCard:" + s.r() + "/class/drm/card0\ngpuDevice:" + s.real("devices/gpu") +
                               "\ngpuRuntime:" + s.real("devices/gpu/power/runtime_status") + "\ngpuVendor:0x1002\n";
  // Both command words must print the same, and the extra argument must change nothing.
  for (const char* word : {"detect-sensors", "sensors"}) {
    auto r = s.box.run("nexil-accel", {word, s.r(), "ignored"});
    EXPECT_EQ(r.out, expected) << word;
    EXPECT_EQ(r.status, 0);
  }
  for (const char* alias : {"detect_sensors", "detect_sensors.py"}) {
    testkit::RunOptions o;
    // Here the name the program is started under selects the command, so the root is already the
    // first argument.
    o.argv0 = alias;
    auto r = s.box.run("nexil-accel", {s.r()}, o);
    EXPECT_EQ(r.out, expected) << alias;
    EXPECT_EQ(r.status, 0);
  }
  // A wrong root prints nothing; "--sysfs" is a (relative) root too.
  auto wrong = s.box.run("nexil-accel", {"detect-sensors", "--sysfs", "/sys"});
  // "--sysfs" is taken as the root and does not exist in this working directory, so the output is
  // empty and the status still 0.
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.status, 0);
  testkit::RunOptions in_sys;
  in_sys.cwd = s.box.root;
  fs::create_directory_symlink(s.root, s.box.root / "--sysfs");
  auto relative = s.box.run("nexil-accel", {"detect-sensors", "--sysfs", "/sys"}, in_sys);
  // Only gpuCard keeps the root as it was typed. The other paths go through realpath and come out
  // absolute.
  EXPECT_EQ(testkit::split_lines(relative.out),
            (std::vector<std::string>{"cpu:" + s.real("class/hwmon/hwmon0/temp1_input"), "cpuLabel:Package id 0",
                                      "gpuCard:--sysfs/class/drm/card0", "gpuDevice:" + s.real("devices/gpu"),
                                      "gpuRuntime:" + s.real("devices/gpu/power/runtime_status"),
                                      "gpuVendor:0x1002"}));
}

}  // namespace
}  // namespace accel::sensors
