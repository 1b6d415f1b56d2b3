// The layout-keeping TOML editor on arbitrary text: every text toml++
// accepts is read and rendered back byte for byte, and edits of it (a
// scalar set at each of its keys and at a new one, an output rule) end
// either in a message or in a text toml++ accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/session/jay_config/jay_config.h"
#include "accel/runtime/tomledit/tomledit.h"
#include "accel/runtime/toml/toml.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "toml editor: %s\n", what);
  std::abort();
}

void check_edit(const std::expected<std::string, std::string>& out) {
  if (out && !base::toml_parse(*out, "fuzz")) fail("an edit made a text toml++ refuses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!base::toml_parse(text, "fuzz")) return 0;
  auto doc = accel::tomledit::Document::parse(text);
  if (!doc) fail("a valid text was not understood");
  if (doc->render() != text) fail("the render differs from the text");
  const accel::jsonvalue::Value one(accel::jsonvalue::Number::of_signed(1));
  for (const auto& e : doc->root()->entries) {
    check_edit(accel::jay_config::edit(text, e.name, one));
    check_edit(accel::jay_config::edit(text, e.name + ".x", one));
  }
  check_edit(accel::jay_config::edit(text, "fuzz-new.key", one));
  check_edit(accel::jay_config::edit_output(text, "DP-1", "", "scale", "1.5"));
  check_edit(accel::jay_config::edit_output(text, "DP-1", "S", "mode", "800x600@60"));
  return 0;
}
