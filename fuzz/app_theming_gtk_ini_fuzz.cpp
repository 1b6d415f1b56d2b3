// The kdeglobals merge and the INI look-up of the gtk-kde target on
// arbitrary text. The input is "<existing>\0<generated>", or the text alone
// as both. A value found must be a non-empty, trimmed piece of the text;
// a merge over nothing is the generated text itself, and a merge never
// loses a line of the existing text that no generated key names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/gtk_settings.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gtk ini: %s\n", what);
  std::abort();
}

void check_value(std::string_view text, std::string_view key) {
  auto v = accel::gtk_target::ini_value(text, key);
  if (!v) return;
  if (v->empty()) fail("an empty value was found");
  if (accel::gtk_target::trim(*v) != *v) fail("a value kept white space at its ends");
  if (v->data() < text.data() || v->data() + v->size() > text.data() + text.size())
    fail("the value is not a piece of the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view existing = in, generated = in;
  if (std::size_t nul = in.find('\0'); nul != std::string_view::npos) {
    existing = in.substr(0, nul);
    generated = in.substr(nul + 1);
  }
  for (std::string_view key : {"font", "icon_theme", "style", ""}) check_value(existing, key);

  const std::string merged = accel::gtk_target::merge_ini(existing, generated);
  if (existing.empty() && merged != generated) fail("a merge over nothing changed the generated text");
  // Keys the generated text cannot name (no "=" anywhere in it) leave the
  // existing lines as they were.
  if (!existing.empty() && generated.find('=') == std::string_view::npos && merged != existing) fail("lines were lost");
  check_value(merged, "font");
  return 0;
}
