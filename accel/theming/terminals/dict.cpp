/*
 * Implements the ordered colour dictionary as a thin layer over a JSON object, along with the text
 * lookups and the file merge built on it. Entries from a JSON document, another dictionary or a
 * caller all go through set, which is what keeps the keys unique and in their first order.
 */
#include "accel/theming/terminals/dict.h"

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::terminals {

std::expected<Dict, Exc> Dict::from_json(Json value) {
  if (!value.is_object())
    return std::unexpected(
        pyrt::exc("AttributeError", "'" + std::string(value.type_name()) + "' object has no attribute 'items'"));
  Dict d;
  // Entries are set one at a time instead of adopting the object whole, because it may hold the
  // same key twice.
  for (auto& e : value.entries()) d.set(std::move(e.key), std::move(e.value));
  return d;
}

const Json* Dict::get(std::string_view key) const { return obj_.get(key); }

Json Dict::get_or(std::string_view key, Json fallback) const {
  if (const Json* v = get(key)) return *v;
  return fallback;
}

void Dict::set(std::string key, Json value) { obj_.set(std::move(key), std::move(value)); }

void Dict::update(const Dict& other) {
  for (const auto& e : other.entries()) set(e.key, e.value);
}

std::string hexes(const Dict& colours, std::string_view key, std::string_view fallback) {
  if (const Json* v = colours.get(key)) return pyrt::str_of(*v);
  return std::string(fallback);
}

std::string bare(const Dict& colours, std::string_view key, std::string_view fallback) {
  std::string text = hexes(colours, key, fallback);
  if (text.empty()) return text;
  char32_t cp = 0;
  std::size_t first = py::decode_utf8_at(text, 0, cp);
  // A byte that does not decode still counts as one character, so something is always dropped.
  if (first == 0) first = 1;
  if (first >= text.size()) return {};
  return text.substr(first);
}

std::expected<Dict, Exc> merged(const Dict& base, std::string_view path, const std::optional<std::string>& override_path) {
  auto doc = pyrt::json_load_input(path, kInputCap);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Works on a copy, so base is unchanged whether the merge succeeds or fails.
  Dict out = base;
  // Tested before from_json, which would report the same document as an AttributeError.
  if (!doc->is_object())
    return std::unexpected(pyrt::exc("TypeError", "'" + std::string(doc->type_name()) + "' object is not a mapping"));
  auto first = Dict::from_json(std::move(*doc));
  if (!first) return std::unexpected(std::move(first.error()));
  out.update(*first);
  // The override may be absent, but once it exists a read or parse error in it fails the merge.
  // The file at path has no such leave.
  if (override_path && pyrt::exists(*override_path)) {
    auto extra = pyrt::json_load_input(*override_path, kInputCap);
    if (!extra) return std::unexpected(std::move(extra.error()));
    if (!extra->is_object())
      return std::unexpected(
          pyrt::exc("TypeError", "'" + std::string(extra->type_name()) + "' object is not iterable"));
    auto second = Dict::from_json(std::move(*extra));
    if (!second) return std::unexpected(std::move(second.error()));
    out.update(*second);
  }
  return out;
}

}  // namespace accel::terminals
