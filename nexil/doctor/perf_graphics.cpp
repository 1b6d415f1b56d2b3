// The sensor, GPU, graphics and media sections of the performance report:
// what the shell renders with, and the devices and decoders it holds.
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "base/path.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/perf.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

struct sensor {
  std::string path;
  std::string label;
  // Whole degrees Celsius.
  std::int64_t temp = 0;
  // The lowest rank a candidate can get is 1, so it beats a freshly created entry.
  int priority = 0;
};

// Compares whole names and gives an empty view for any other family, which makes the caller skip
// the sensor. The views point to literals, so they can serve as map keys after the family's string
// is gone.
std::string_view kindOf(std::string_view family) {
  for (std::string_view cpu : {"acpitz", "k10temp", "coretemp", "zenpower", "cpu-thermal", "cpu_thermal", "x86_pkg_temp"})
    if (family == cpu) return "CPU";
  for (std::string_view gpu : {"xe", "i915", "amdgpu", "nvidia", "radeon", "nouveau", "gpu-thermal"})
    if (family == gpu) return "GPU";
  return {};
}

// The hottest-reporting sensor of each kind, the best placed first.
void sensors(std::string& out) {
  out += "\n=== Sensor selection ===\n";
  std::map<std::string_view, sensor> chosen;
  // The hwmon inputs come before the thermal zones, which decides ties further down.
  std::vector<std::string> candidates = perfFiles(session::systemPath("/sys/class/hwmon/hwmon*/temp*_input"));
  for (std::string& zone : perfFiles(session::systemPath("/sys/class/thermal/thermal_zone*/temp")))
    candidates.push_back(std::move(zone));
  for (const std::string& t : candidates) {
    const std::string dir = base::dir_name(t);
    // A hwmon directory names its driver in "name", a thermal zone in "type"; the second is read
    // only when the first gives nothing.
    std::string family = perfRead(dir + "/name");
    if (family.empty()) family = perfRead(dir + "/type");
    const std::string_view kind = kindOf(family);
    if (kind.empty()) continue;
    // "temp1_input" loses its last 6 characters and becomes "temp1_label".
    std::string labelFile = t;
    if (labelFile.ends_with("_input")) labelFile.resize(labelFile.size() - 6);
    const std::string label = perfRead(labelFile + "_label");
    // The rank comes from the source and the label, not from the temperature. A coretemp hwmon
    // input labelled "Package id 0" gets 2 + 1 + 1 = 4, an acpitz hwmon input 1 + 1 = 2, and an
    // x86_pkg_temp zone 2.
    int priority = family == "acpitz" ? 1 : 2;
    if (t.find("hwmon") != std::string::npos) ++priority;
    if (label == "Tctl" || label == "Package id 0" || label == "edge") ++priority;
    auto value = detail::atoi(perfRead(t));
    // Must come before the map lookup, which creates an entry: a sensor without a usable reading
    // would otherwise suppress the "no sensor selected" line.
    if (!value || *value <= 0) continue;
    sensor& best = chosen[kind];
    // On equal rank the earlier candidate stays, so an acpitz hwmon input keeps its place against
    // an x86_pkg_temp zone.
    if (priority <= best.priority) continue;
    // The kernel reports thousandths of a degree: 45875 is shown as 45.
    best = {t, label.empty() ? family : family + "/" + label, *value / 1000, priority};
  }
  // The fixed list puts the CPU first; a kind without a sensor gets no line.
  for (std::string_view kind : {"CPU", "GPU"}) {
    auto it = chosen.find(kind);
    if (it == chosen.end()) continue;
    out += fmt::format("  {} temp:       {} = {}\u00b0C ({})\n", kind, it->second.path, it->second.temp, it->second.label);
  }
  if (chosen.empty()) out += "  CPU/GPU temp:   no hwmon or thermal_zone sensor selected\n";
}

// The GPU sections; the device lines are shown later, with the media.
std::vector<std::string> gpus(bool monitoring, Recommendations& recs, std::string& out) {
  // One usage source and one hybrid line are shown for all cards together, so both are kept
  // outside the loop.
  std::string usage, hybrid = "none detected";
  std::vector<std::string> devices;
  const std::vector<std::string> cards = perfFiles(session::systemPath("/sys/class/drm/card[0-9]*/device/vendor"));
  for (const std::string& vendorFile : cards) {
    const std::string d = base::dir_name(vendorFile);
    const std::string vendor = perfRead(vendorFile);
    std::string smi;
    if (vendor == "0x10de") smi = lookPath("nvidia-smi");
    // A found nvidia-smi replaces a sysfs source noted for an earlier card, while a sysfs file is
    // taken only when no source is known yet.
    if (!smi.empty()) {
      usage = "nvidia-smi " + smi;
    } else if (usage.empty()) {
      // The file only has to exist; its value is not read.
      if (struct stat st {}; ::stat((d + "/gpu_busy_percent").c_str(), &st) == 0) usage = "sysfs " + d + "/gpu_busy_percent";
    }
    const std::string bootVGA = perfRead(d + "/boot_vga");
    // A card that did not start the display counts as the second GPU only when there is more than
    // one card. With several such cards the last one is shown, but each active one adds its
    // advice.
    if (cards.size() > 1 && bootVGA == "0") {
      const std::string status = perfRead(d + "/power/runtime_status");
      hybrid = d + "/power/runtime_status = " + status;
      if (monitoring && status == "active")
        recs.push_back(
            "GPU monitoring is enabled while the dGPU is active. Try disabling Resource Monitor GPU polling to test "
            "idle temperature.");
    }
    for (const std::string& node : perfFiles(d + "/drm/renderD*")) {
      const std::string name = base::base_name(node);
      const std::string driver = readlinkF(d + "/driver");
      // access() checks the user who runs this command, and both reading and writing must be
      // allowed for a "yes".
      const bool access = ::access(session::systemPath("/dev/dri/" + name).c_str(), R_OK | W_OK) == 0;
      // `d` ends in "card0/device", so the name of its parent directory gives "card0", and the
      // line starts "card0 -> renderD128".
      devices.push_back(fmt::format("{} -> {}, driver={}, vendor={}, device={}, boot_vga={}, render_access={}",
                                    base::base_name(base::dir_name(d)), name,
                                    driver.empty() ? "" : base::base_name(driver), vendor, perfRead(d + "/device"),
                                    bootVGA, access ? "yes" : "no"));
    }
  }
  // These lines have no heading of their own and continue the sensor section, so this function has
  // to run directly after sensors().
  out += fmt::format("  GPU usage:      {}\n", usage.empty() ? "none" : usage);
  out += fmt::format("  Hybrid dGPU:    {}\n", hybrid);
  out += fmt::format("  GPU monitoring: {}\n", monitoring ? "true" : "false");
  return devices;
}

// Thread names are tried first, as they show a renderer at work, while a mapped library shows only
// that it was loaded. With no such thread and both libvulkan and libEGL mapped, the answer stays
// "ambiguous".
std::string observedRenderer(std::string_view threads, std::string_view maps) {
  if (threads.find("qs:vk") != std::string_view::npos) return "vulkan (renderer thread)";
  if (threads.find("qs:gl") != std::string_view::npos) return "opengl (renderer thread)";
  static const RE2 gl(R"(/lib(EGL|GLX)|/radeonsi_dri\.so)");
  const bool vulkan = maps.find("/libvulkan.so") != std::string_view::npos;
  const bool opengl = RE2::PartialMatch(maps, gl);
  if (vulkan && opengl) return "ambiguous (OpenGL and Vulkan libraries loaded)";
  if (vulkan) return "vulkan (renderer library)";
  if (opengl) return "opengl (renderer library)";
  return "unknown";
}

// A variable that is unset and one that is set but empty both give the fallback.
std::string orDefault(const session::Env& shell, std::string_view name, std::string_view fallback) {
  std::string v = shell.Get(name);
  return v.empty() ? std::string(fallback) : v;
}

std::string hwaccels() {
  const std::vector<std::string> all = lines(perfOutput("ffmpeg", {"-hide_banner", "-hwaccels"}));
  std::string joined;
  // Starts at 1 because the first line ffmpeg prints is a heading. Without any method after it the
  // result is "ffmpeg unavailable" too.
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string_view method = text::trimUnicodeSpace(all[i]);
    if (method.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += method;
  }
  return joined.empty() ? "ffmpeg unavailable" : joined;
}

std::string vaapiDrivers() {
  std::vector<std::string> names;
  for (const char* pattern : {"/usr/lib/dri/*_drv_video.so", "/usr/lib64/dri/*_drv_video.so", "/usr/lib/*/dri/*_drv_video.so"})
    for (const std::string& p : perfFiles(session::systemPath(pattern))) names.push_back(base::base_name(p));
  // The same driver name can turn up in more than one directory. std::unique drops only neighbours
  // that are equal, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
}

// Judges by the name alone and ignores case, so "/v/A.MP4" counts as ".mp4".
bool mediaFile(std::string_view path) {
  const std::string ext = text::lowerASCII(detail::extension(path));
  for (std::string_view m : {".mp4", ".webm", ".mkv", ".avi", ".mov", ".gif", ".m4v", ".mpeg", ".mpg"})
    if (ext == m) return true;
  return false;
}

std::string linkTarget(const std::string& path) {
  char buf[4096];
  // readlink adds no final null, so the string is built from the returned length. A descriptor
  // closed since the listing gives -1 and thus an empty target, which is counted nowhere.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// Sections are written as the function goes, but the device lines gathered by gpus() wait until
// the media part. Advice is added in the same run, GPU first, then decoding, then duplicate files.
Recommendations perfGraphics(const std::string& pid, const session::Env& shell, std::string_view maps,
                             const std::vector<std::string>& fds, bool gpuMonitoring, std::string& out) {
  Recommendations recs;
  sensors(out);
  const std::vector<std::string> devices = gpus(gpuMonitoring, recs, out);

  // One listing of the thread names serves the renderer, render loop and multimedia lines, so they
  // agree with each other.
  const std::string threads = perfOutput("ps", {"-T", "-p", pid, "-o", "comm="});
  out += "\n=== Graphics and media ===\n";
  out += fmt::format("  RHI requested:        {}\n", orDefault(shell, "QSG_RHI_BACKEND", "auto"));
  out += fmt::format("  RHI observed:         {}\n", observedRenderer(threads, maps));
  out += fmt::format("  Render loop:          {} ({} QSG render threads)\n", orDefault(shell, "QSG_RENDER_LOOP", "auto"),
                     detail::count(threads, "QSGRenderThread"));
  out += fmt::format("  Qt platform:          {} | Wayland display: {}\n", orDefault(shell, "QT_QPA_PLATFORM", "auto"),
                     orDefault(shell, "WAYLAND_DISPLAY", "unset"));

  std::string policy = "auto";
  // Here unset and empty differ, which is why Has is asked first: unset shows "auto", empty shows
  // "disabled" and adds advice, and a value such as "vaapi" is shown as it is.
  if (shell.Has("QT_FFMPEG_DECODING_HW_DEVICE_TYPES")) {
    policy = shell.Get("QT_FFMPEG_DECODING_HW_DEVICE_TYPES");
    if (policy.empty()) {
      policy = "disabled";
      recs.push_back("Qt FFmpeg hardware decoding is disabled by an empty QT_FFMPEG_DECODING_HW_DEVICE_TYPES value.");
    }
  }

  int renderFDs = 0;
  // Counts descriptors by target path; the map also lists the files in path order.
  std::map<std::string, int> media;
  for (const std::string& fd : fds) {
    const std::string target = linkTarget(fd);
    if (target.starts_with("/dev/dri/render")) ++renderFDs;
    if (mediaFile(target)) ++media[target];
  }
  out += fmt::format("  Qt FFmpeg policy:     {}\n", policy);
  out += fmt::format("  FFmpeg hwaccels:      {}\n", hwaccels());
  out += fmt::format("  VA-API drivers:       {}\n", vaapiDrivers());
  out += fmt::format("  VA-API runtime:       libva loaded={}, render-node FDs={}\n",
                     maps.find("/libva") != std::string_view::npos ? "yes" : "no", renderFDs);
  // Linux cuts thread names to 15 characters, so the names searched for are cut as well:
  // "QFFmpeg::Demuxe" is exactly 15 long.
  out += fmt::format("  Qt Multimedia:        {} demuxer, {} video, {} audio, {} codec workers\n",
                     detail::count(threads, "QFFmpeg::Demuxe"), detail::count(threads, "QFFmpeg::VideoR"),
                     detail::count(threads, "QFFmpeg::AudioR"), detail::count(threads, "av:"));
  out += "  DRM devices:\n";
  for (const std::string& d : devices) out += "    " + d + "\n";
  if (devices.empty()) out += "    none\n";
  out += "  Open media files:\n";
  for (const auto& [path, n] : media) {
    out += fmt::format("    {}\u00d7 {}\n", n, path);
    // Two descriptors on "/w/a.mp4" give a count of 2 and one piece of advice. The advice does not
    // name the file, so two such files repeat the same sentence.
    if (n > 1)
      recs.push_back(
          "The same media file is open more than once inside Quickshell. Check for duplicate video surfaces or "
          "retained decoders.");
  }
  if (media.empty()) out += "    none\n";

  const std::vector<std::string> layers = perfLayers(pid, shell);
  out += "  Mapped layer surfaces:\n";
  if (layers.empty()) {
    out += "    unavailable (compositor query failed or no mapped surfaces)\n";
  } else {
    out += fmt::format("    {} total: {}\n", layers.size(), fmt::join(layers, ", "));
  }
  return recs;
}

}  // namespace nexil::doctor
