// The niri cheatsheet's reading of configuration text: the binds blocks
// it finds and the binds it parses from them. Every block body must be a
// piece of the text, every modifier a run of the combination's own
// characters, and the document built from the binds must be JSON that
// reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/niri/keybinds/comments.h"
#include "accel/niri/keybinds/niri_cheatsheet.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"

namespace {

namespace kb = accel::keybinds;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "niri cheatsheet: %s\n", what);
  std::abort();
}

bool combo_piece(std::string_view piece) {
  for (char c : piece)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The command reads decoded text only.
  const std::string text = accel::py::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const kb::BindsBlocks blocks = kb::find_binds_blocks(text);
  accel::py::Json list = accel::py::Json::list();
  for (const auto* bodies : {&blocks.top_level, &blocks.recent_windows}) {
    for (const std::string& body : *bodies) {
      if (text.find(body) == std::string::npos) fail("a block body that is not in the text");
      for (const kb::Bind& bind : kb::parse_block(body)) {
        for (const std::string& mod : bind.mods)
          if (!combo_piece(mod)) fail("a modifier holds a character no combination has");
        if (bind.action.ends_with(';')) fail("an action keeps a trailing semicolon");
        const std::string_view category = kb::categorize(bind.comment, bind.action);
        bool known = false;
        for (std::string_view c : kb::kCategories) known = known || c == category;
        if (!known) fail("a category outside the fixed list");
        // Keys in sorted order, so the value read back compares equal.
        accel::py::Json o = accel::py::Json::object();
        o.set("category", accel::py::Json(std::string(category)));
        o.set("comment", accel::py::Json(bind.comment));
        o.set("key", accel::py::Json(bind.key));
        list.push(std::move(o));
      }
    }
  }
  std::string out;
  accel::py::compact_sorted_into(list, out);
  const auto back = accel::py::parse_document(out);
  if (!back || !(*back == list)) fail("the compact JSON does not read back as the same value");
  return 0;
}
