#include "nexil/doctor/preflight.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/doctor/dir_names.h"
#include "nexil/doctor/helpers.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// The entries of `dir` whose names begin with `prefix`, joined to it, in
// name order; none when it cannot be read.
std::vector<std::string> entriesStarting(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> entries;
  for (const std::string& name : sortedNames(dir))
    if (name.starts_with(prefix)) entries.push_back(joinPath(dir, name));
  return entries;
}

// The VirtIO feature files of the render node's device: `virtio*/features`
// under it, links followed; none for a device that cannot be resolved.
std::vector<std::string> virtioFeatureFiles(const std::string& sysfs, std::string_view node) {
  std::string device = readlinkF(sysfs + "/class/drm/" + std::string(node) + "/device");
  std::vector<std::string> files;
  if (device.empty()) return files;
  for (const std::string& dir : entriesStarting(device, "virtio")) {
    std::string features = dir + "/features";
    if (::access(features.c_str(), F_OK) == 0) files.push_back(std::move(features));
  }
  return files;
}

// The file's first byte; 0 when it cannot be opened or is empty.
char firstByte(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char c = 0;
  if (::read(fd, &c, 1) != 1) c = 0;
  ::close(fd);
  return c;
}

// What the program printed when it ran and succeeded, without the white
// space around it; empty otherwise.
std::string answerOf(const std::string& program, const std::vector<std::string>& args) {
  RunResult r = stdout(5s, program, args);
  if (r.code != 0) return {};
  return std::string(text::trimSpace(r.out));
}

constexpr std::string_view kOnlyRelease = "This nexil release supports Void Linux x86_64 glibc only";

}  // namespace

Preflight GraphicsPreflight(const Lookup& getenv) {
  if (getenv("NEXIL_SKIP_GRAPHICS_PREFLIGHT") == "1")
    return {"Graphics preflight skipped by NEXIL_SKIP_GRAPHICS_PREFLIGHT=1", 0};
  std::string dri = getenv("NEXIL_DRI_ROOT");
  if (dri.empty()) dri = "/dev/dri";
  std::string sysfs = getenv("NEXIL_SYSFS_ROOT");
  if (sysfs.empty()) sysfs = "/sys";

  int accessible = 0;
  bool withoutVirgl = false;
  for (const std::string& node : entriesStarting(dri, "renderD")) {
    if (::access(node.c_str(), R_OK | W_OK) != 0) continue;
    std::vector<std::string> features = virtioFeatureFiles(sysfs, node.substr(node.rfind('/') + 1));
    if (features.empty()) return {"DRM render node available: " + node, 0};
    for (const std::string& file : features) {
      // The first character is feature bit 0 of the device: VirGL.
      char bit = firstByte(file);
      if (bit == '1') return {"VirtIO VirGL render node available: " + node, 0};
      if (bit == '0') withoutVirgl = true;
    }
    ++accessible;
  }
  if (accessible > 0) {
    if (withoutVirgl) {
      return {
          "VirtIO GPU has no VirGL support. Niri cannot use this VM renderer configuration.\n"
          "Enable 3D acceleration with virtio-vga-gl or virtio-gpu-gl; lavapipe/software EGL is not a "
          "supported fallback here.",
          3};
    }
    return {"DRM render node available.", 0};
  }
  return {"No accessible DRM render node was found under " + dri +
              ".\nVoid must already have working kernel/firmware and Mesa or vendor graphics support before "
              "installing nexil.",
          2};
}

Preflight VoidReleaseProfile(const Lookup& getenv) {
  std::string skip = getenv("NEXIL_SKIP_VOID_PROFILE_PREFLIGHT");
  if (skip == "1" || skip == "true")
    return {"Void release-profile preflight skipped by NEXIL_SKIP_VOID_PROFILE_PREFLIGHT=1", 0};
  std::string arch = getenv("NEXIL_TEST_VOID_ARCH");
  if (arch.empty()) arch = answerOf("uname", {"-m"});
  if (arch != "x86_64") return {"Unsupported Void architecture: " + arch + "\n" + std::string(kOnlyRelease) + ".", 2};
  std::string libc = getenv("NEXIL_TEST_VOID_LIBC");
  if (libc.empty()) libc = answerOf("getconf", {"GNU_LIBC_VERSION"});
  if (libc.starts_with("glibc ")) return {"Void release profile supported: " + arch + " / " + libc, 0};
  return {"Unsupported Void libc: " + (libc.empty() ? std::string("unknown/musl") : libc) + "\n" +
              std::string(kOnlyRelease) + "; musl is not a release target.",
          3};
}

}  // namespace nexil::doctor
