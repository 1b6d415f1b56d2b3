/*
 * Reads a whole file, views its bytes as packed triples and prints two lines: space-separated
 * colour:count pairs, both in decimal, then the scored seed.
 */
#include "accel/palette/material/celebi_probe.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "accel/runtime/pyrt/fileio.h"
#include "accel/palette/quantize/celebi.h"
#include "accel/palette/quantize/score.h"
#include "base/output.h"

namespace accel::material {

int probe_celebi(std::span<const std::string> args) {
  if (args.empty()) return 2;
  auto bytes = pyrt::read_file(args[0]);
  if (!bytes) return 2;
  const std::span rgb(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  // The pixel count rounds down, so trailing bytes short of a triple are not counted: 8 bytes give
  // 2 pixels.
  const quantize::ColourCounts colours = quantize::quantize_celebi(rgb, rgb.size() / 3);
  std::string out;
  const char* sep = "";
  for (const auto& c : colours) {
    fmt::format_to(std::back_inserter(out), "{}{}:{}", sep, c.argb, c.count);
    sep = " ";
  }
  fmt::format_to(std::back_inserter(out), "\n{}\n", quantize::score_first(colours));
  (void)base::out(out);
  return 0;
}

}  // namespace accel::material
