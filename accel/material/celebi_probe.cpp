/*
 * Reads a file as raw bytes, quantizes them and prints the colours as argb:count pairs on one
 * line, with the colour score_first picks on the next. A missing argument or a failed read returns
 * 2 and prints nothing.
 */
#include "accel/material/celebi_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "accel/material/celebi.h"
#include "accel/material/score.h"

namespace accel::material {
namespace {

std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives, so it is tried again instead of
    // failing the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int probe_celebi(std::span<const std::string> args) {
  if (args.empty()) return 2;
  auto bytes = read_bytes(args[0]);
  if (!bytes) return 2;
  // Three bytes make a pixel: 10 bytes count as 3 pixels, the division dropping the remainder.
  const quantize::ColourCounts colours = quantize::quantize_celebi(*bytes, bytes->size() / 3);
  std::string out;
  const char* sep = "";
  for (const auto& c : colours) {
    fmt::format_to(std::back_inserter(out), "{}{}:{}", sep, c.argb, c.count);
    sep = " ";
  }
  fmt::format_to(std::back_inserter(out), "\n{}\n", quantize::score_first(colours));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace accel::material
