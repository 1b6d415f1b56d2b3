// Spicetify's INI lookup on arbitrary text. The input is "<key>\0<text>"
// (or the text alone, looking up spotify_path in [Setting]). A value found
// is trimmed and appears in the text; looking up without a section finds
// something whenever a section lookup does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/spicetify_target.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "spicetify ini: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view key = "spotify_path", text = in;
  if (std::size_t nul = in.find('\0'); nul != std::string_view::npos) {
    key = in.substr(0, nul);
    text = in.substr(nul + 1);
  }
  auto in_section = accel::spicetify_target::ini(text, key, "Setting");
  auto anywhere = accel::spicetify_target::ini(text, key, std::nullopt);
  if (in_section && !anywhere) fail("found in a section but not in the whole text");
  for (const auto& v : {in_section, anywhere}) {
    if (!v) continue;
    if (text.find(*v) == std::string_view::npos) fail("a value the text does not hold");
    if (!v->empty() && (v->front() == ' ' || v->back() == ' ' || v->back() == '\r')) fail("an untrimmed value");
    if (v->find('\n') != std::string::npos) fail("a value spans lines");
  }
  return 0;
}
