// The pin manifest and the URLs built from it, from arbitrary bytes.
//
// The input as a pin manifest: read back whole when it is within the
// reader's 1 MiB bound and refused unread past it, decoded or refused
// without a crash, and a decoded one stays the same
// pins for samePins. Its first line as a URL: parsed or refused, and a
// file name joined to it or not, without a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "nexil/prebuilt/pins.h"
#include "nexil/prebuilt/url.h"

namespace {

const std::string& manifestPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/nexil-pins-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    return std::string(dir) + "/prebuilt.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(manifestPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto r = nexil::prebuilt::ReadManifest(manifestPath());
  if (size > (std::size_t{1} << 20)) {
    if (r.status || !r.raw.empty()) std::abort();
  } else if (r.raw != bytes) {
    std::abort();
  }
  if (r.status && !nexil::prebuilt::samePins(manifestPath(), r.raw)) std::abort();
  if (r.status) (void)r.manifest.addon("velmo-webengine");

  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (auto u = nexil::prebuilt::parseURL(line)) {
    (void)u->string();
    (void)u->hostname();
  }
  (void)nexil::prebuilt::joinURLPath(line, "a.tar.gz");
  return 0;
}
