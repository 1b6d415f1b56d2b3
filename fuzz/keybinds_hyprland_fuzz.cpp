// The Hyprland cheatsheet's section tree over arbitrary lines: it either
// fails with the ValueError of a bind line or gives a tree, read to the
// last line, whose compact JSON reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/niri/keybinds/hyprland_cheatsheet.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "hyprland cheatsheet: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = accel::py::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  accel::keybinds::Hypr hypr{accel::pyrt::splitlines(text)};
  auto root = hypr.section("", 0);
  if (!root) {
    if (root.error().type != "ValueError") fail("a failure other than a bind line's ValueError");
    return 0;
  }
  if (hypr.pos < hypr.lines.size()) fail("the root section stopped before the last line");
  std::string out;
  accel::py::compact_sorted_into(*root, out);
  const auto back = accel::py::parse_document(out);
  if (!back || !(*back == *root)) fail("the compact JSON does not read back as the same value");
  return 0;
}
