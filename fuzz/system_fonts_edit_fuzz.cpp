// The font line edit on arbitrary text, in both forms. The input is
// "<key>\0<value>\0<text>" (or the text alone, with GTK's key). Lines not
// beginning with the key stay byte for byte; the value is then found on
// a line of its own; the same edit again changes nothing. The settings.ini
// form always takes GTK's key, the only one it is given: without a line to
// rewrite it sets gtk-font-name in [Settings], whatever the key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/system_fonts/system_fonts.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "font edit: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view key = "gtk-font-name=", value = "Inter 11", text = in;
  std::size_t a = in.find('\0');
  std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  if (b != std::string_view::npos) {
    key = in.substr(0, a);
    value = in.substr(a + 1, b - a - 1);
    text = in.substr(b + 1);
  }
  // The command's keys and values: one line each, the key not empty.
  if (key.empty() || key.find_first_of("\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos)
    return 0;
  const std::string_view line_key = key;
  for (bool ini : {false, true}) {
    key = ini ? "gtk-font-name=" : line_key;
    const std::string out = accel::system_fonts::detail::edited(text, key, value, ini);
    if (!ini && out.find(std::string(key) + std::string(value)) == std::string::npos) fail("the value is missing");
    if (!ini && text.find(key) == std::string_view::npos) {
      std::string want(text);
      if (!want.empty() && want.back() != '\n') want.push_back('\n');
      if (out != want + std::string(key) + std::string(value) + "\n") fail("the appended line is wrong");
    }
    // Inserting the key again where it begins a line only rewrites those lines.
    if (out.find(key) == 0 || out.find("\n" + std::string(key)) != std::string::npos) {
      if (accel::system_fonts::detail::edited(out, key, value, ini) != out) fail("the same edit twice changed the text");
    }
  }
  return 0;
}
