// The in-place edit of one top-level key of a JSONC text. The input is
// "<key>\0<value>\0<text>" (an empty value removes the key), or, with
// fewer than two NULs, the text alone with a key to set. What json_set
// returns must read as an object that holds the new value under the key
// (or lacks the key) and every other member as it was, and doing the same
// edit again must return the text unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/files.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_set: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using accel::app_theming::Json;
  namespace files = accel::app_theming::files;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view key = "editor.fontSize", text = in;
  std::optional<Json> value = Json(accel::jsonvalue::Number::of_unsigned(14));
  std::size_t a = in.find('\0');
  std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  if (b != std::string_view::npos) {
    key = in.substr(0, a);
    std::string_view v = in.substr(a + 1, b - a - 1);
    text = in.substr(b + 1);
    if (v.empty()) {
      value.reset();
    } else {
      auto parsed = accel::jsonvalue::parse(v);
      if (!parsed) return 0;
      value = std::move(*parsed);
    }
  }

  auto before = files::json_object(text);
  auto out = files::json_set(text, key, value);
  if (!before && out) fail("an edit of a text that does not read as an object");
  if (!out) return 0;

  auto after = files::json_object(*out);
  if (!after) fail("the edited text does not read as an object");
  Json want = *before;
  if (value) {
    want.members().insert_or_assign(std::string(key), *value);
  } else if (auto it = want.members().find(key); it != want.members().end()) {
    want.members().erase(it);
  }
  if (!(*after == want)) fail("members other than the key changed, or the key does not hold the value");
  if (*before == want && *out != text) fail("a text already holding the value was altered");

  auto again = files::json_set(*out, key, value);
  if (!again || *again != *out) fail("the same edit twice changed the text");
  return 0;
}
