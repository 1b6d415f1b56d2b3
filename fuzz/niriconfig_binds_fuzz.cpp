// The binds listing and the bind lookup on arbitrary text. The input is
// "<key>\0<text>", or the text alone with "Mod+T" as the key. Every listed
// bind must carry a key combination of the allowed characters, a line
// number inside the text, and one of the fixed categories; the categories
// must hold every bind once; find_in_block must give a range of lines
// that starts on a line holding the key and ends past it, inside the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/niri/keybinds/comments.h"
#include "accel/niri/niriconfig/binds.h"
#include "accel/runtime/py/json.h"

namespace {

namespace nc = accel::niriconfig;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "binds listing: %s\n", what);
  std::abort();
}

bool key_chars(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view key = "Mod+T";
  std::string_view text = input;
  if (const std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
    key = input.substr(0, nul);
    text = input.substr(nul + 1);
  }
  const auto block = nc::find_block_bounds(text, "binds", true);
  if (!block) return 0;
  const auto lines = nc::body_lines(text.substr(block->body_start, block->body_end - block->body_start));

  auto listing = nc::list_binds(text, *block);
  if (!listing) fail("the listing raised");
  const auto last_line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const auto& b : listing->binds.items()) {
    if (!key_chars(b.get("key_combo")->str())) fail("a key combination with other characters");
    const auto line = b.get("line_number")->integer();
    if (line < 1 || static_cast<std::size_t>(line) > last_line) fail("a line number outside the text");
    const std::string& category = b.get("category")->str();
    if (std::find(accel::keybinds::kCategories.begin(), accel::keybinds::kCategories.end(), category) ==
        accel::keybinds::kCategories.end())
      fail("a category outside the fixed list");
  }
  std::size_t grouped = 0;
  for (const auto& c : listing->categories.items()) grouped += c.get("binds")->items().size();
  if (grouped != listing->binds.items().size()) fail("the categories do not hold every bind once");
  std::string out;
  accel::py::dumps_into(listing->binds, out);

  for (const bool commented : {false, true}) {
    const auto range = nc::find_in_block(lines, key, commented);
    if (!range) continue;
    if (!(range->first < range->second && range->second <= lines.size())) fail("a range outside the body");
    if (lines[range->first].find(key) == std::string_view::npos) fail("a range that starts without the key");
  }
  for (const auto line : lines) {
    const auto lead = nc::lead(line);
    if (!line.starts_with(lead) || lead.find_first_not_of(" \t") != std::string_view::npos) fail("a lead of other text");
  }
  return 0;
}
