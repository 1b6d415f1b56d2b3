/*
 * Small string helpers for reading a tag's link and wording a missing title, each a pure function
 * of its arguments.
 */
#include "accel/session/addplugin/pieces.h"

#include "accel/niri/keybinds/text.h"
#include "base/utf8.h"

namespace accel::addplugin {

std::optional<std::string> href(const Attributes& attributes) {
  for (const auto& [name, value] : attributes)
    if (name == "href") return value;
  return std::nullopt;
}

std::string capitalised(std::string_view word) {
  if (word.empty()) return {};
  char32_t cp = 0;
  std::size_t first = base::utf8::decode_at(word, 0, cp);
  // Bytes that decode to no character count as one, so the first part is never empty for a
  // non-empty word.
  if (first == 0) first = 1;
  return keybinds::upper(word.substr(0, first)) + keybinds::lower(word.substr(first));
}

std::string title_fallback_message(std::string_view name) {
  return "[add-plugin] Could not fetch title, using '" + std::string(name) + "'";
}

}  // namespace accel::addplugin
