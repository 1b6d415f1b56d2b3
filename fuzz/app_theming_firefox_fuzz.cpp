// The Firefox target's readers on arbitrary text: the user.js line walk
// around the managed block, and the Path= lines of profiles.ini. A walk
// that succeeds keeps exactly the lines outside the block, each ended by a
// line feed, and walking what it kept finds no block; every value found is
// what follows "Path=" on a line of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/firefox_target.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "firefox readers: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto w = accel::firefox::detail::walk(text)) {
    if (!w->kept.empty() && w->kept.back() != '\n') fail("a kept line without its line feed");
    if (w->kept.size() > text.size() + 1) fail("the walk grew the text");
    auto again = accel::firefox::detail::walk(w->kept);
    if (!again || again->found || again->kept != w->kept) fail("what was kept still holds a block");
  }
  for (const std::string& value : accel::firefox::detail::path_values(text)) {
    if (value.find('\n') != std::string::npos) fail("a value spans lines");
    if (text.find("Path=" + value) == std::string_view::npos) fail("a value the text does not hold");
  }
  return 0;
}
