// The colour dictionary every terminal writer works on: keys in the order
// they were first set, compared byte for byte, each present once; values
// are JSON, in practice "#rrggbb" texts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::terminals {

using py::Json;
using pyrt::Exc;

class Dict {
 public:
  Dict() = default;

  // An object, entry by entry (a repeated key keeps its first place and its
  // last value); anything else is the AttributeError of calling .items().
  static std::expected<Dict, Exc> from_json(Json value);

  // The value of the key, or none.
  const Json* get(std::string_view key) const;
  // A copy of the key's value, else the default.
  Json get_or(std::string_view key, Json fallback) const;
  // Replaces the value in place, else appends the key.
  void set(std::string key, Json value);
  // Every entry of the other dictionary set here, in its order.
  void update(const Dict& other);

  const Json::Object& entries() const { return obj_.entries(); }
  std::size_t size() const { return entries().size(); }

 private:
  Json obj_ = Json::object();
};

// The value's str() text, or the fallback when the key is absent.
std::string hexes(const Dict& colours, std::string_view key, std::string_view fallback);

// That text without its first character (counted in characters): "#282828"
// gives "282828", a value without "#" loses a digit, under two characters
// gives "".
std::string bare(const Dict& colours, std::string_view key, std::string_view fallback);

// The most a palette input (the SCSS variables, the palette and terminal
// JSON files) may hold: they are a few kilobytes. Inputs are read only
// from regular files, so a FIFO or a device there fails at once.
inline constexpr std::size_t kInputCap = 4u << 20;

// A copy of `base` updated with every entry of the JSON object at `path`,
// then with those of the object at `override_path` when a file is there.
std::expected<Dict, Exc> merged(const Dict& base, std::string_view path,
                                const std::optional<std::string>& override_path = std::nullopt);

}  // namespace accel::terminals
