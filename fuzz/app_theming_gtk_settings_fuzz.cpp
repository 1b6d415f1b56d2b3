// The cleaning of a GTK settings.ini on arbitrary text, for GTK 3 and 4
// (the first byte's low bit). No gtk-modules line may still load the
// colour-reload module, GTK 4 keeps no dark preference, and cleaning what
// was cleaned changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/gtk_settings.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gtk settings: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool gtk4 = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)accel::gtk_target::settings_section(text);
  const std::string out = accel::gtk_target::clean_settings(text, gtk4);
  std::string_view rest = out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = accel::gtk_target::trim(line.substr(0, eq));
    if (gtk4 && key == "gtk-application-prefer-dark-theme") fail("GTK 4 kept a dark preference");
    if (key != "gtk-modules") continue;
    std::string_view items = line.substr(eq + 1);
    while (true) {
      std::size_t colon = items.find(':');
      if (accel::gtk_target::trim(items.substr(0, colon)) == "colorreload-gtk-module") fail("the module is still loaded");
      if (colon == std::string_view::npos) break;
      items.remove_prefix(colon + 1);
    }
  }
  if (accel::gtk_target::clean_settings(out, gtk4) != out) fail("cleaning twice changed the text");
  return 0;
}
