// The text colour scan of an icon theme's folder.svg on arbitrary bytes:
// what it finds is "#" and six hexadecimal digits written in the input.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "accel/theming/app_theming/gtk_polarity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto colour = accel::gtk_target::folder_colour(in);
  if (!colour) return 0;
  bool ok = colour->size() == 7 && (*colour)[0] == '#' && in.find(*colour) != std::string_view::npos;
  for (std::size_t i = 1; ok && i < 7; ++i) ok = std::isxdigit(static_cast<unsigned char>((*colour)[i])) != 0;
  if (!ok) {
    std::fprintf(stderr, "folder colour: not a colour of the input\n");
    std::abort();
  }
  return 0;
}
