// The template placeholder scanner on arbitrary bytes (also text that is
// not UTF-8, which the renderer never hands it): it must never read out of
// bounds, a resolver that keeps every placeholder must give the input back
// unchanged, and no token may hold a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "accel/palette/material/templates.h"
#include "accel/runtime/py/py.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using accel::material::script::detail::substitute;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t found = 0;
  auto keep = [&](std::string_view token) -> std::optional<std::string> {
    if (token.find('\n') != std::string_view::npos) std::abort();
    ++found;
    return std::nullopt;
  };
  if (substitute(text, keep) != text) std::abort();
  std::size_t replaced = 0;
  auto mark = [&](std::string_view token) -> std::optional<std::string> {
    ++replaced;
    return "<" + std::string(token) + ">";
  };
  std::string out = substitute(text, mark);
  if (replaced != found || out.size() > text.size() + 2 * replaced) std::abort();
  // Keys reach the alias rule as UTF-8 text (JSON keys, role names).
  if (!accel::py::first_invalid_utf8(text)) (void)accel::material::script::detail::snake_alias(text);
  return 0;
}
