// The keys the login theme's theme.conf takes from the shell: the palette
// file that supplies the colours, the look, the lock-screen settings with
// their defaults and checks, the kozra hand-off and the layout string of a
// login screen the user designed. Pure: reads files, writes none.
//
// Each value becomes the text of one "key=value" line, so every lookup
// takes a string holding a line break or another control character for a
// missing value: its key falls back as it does when nothing is set.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/py/json.h"

namespace accel::sddm {

using py::Json;
using Settings = std::vector<std::pair<std::string, Json>>;

// Python's truth of a value (a NaN float is true).
bool truthy(const Json& value);

// One JSON document (Python's reading: NaN, exact integers, duplicate
// keys kept) between white space; none for a missing, unreadable or
// non-UTF-8 file, a syntax error or trailing text. Prints nothing.
std::optional<Json> load(const std::string& path);

// The value at the key path: every step before the last an object with
// entries that holds the next key. Null when absent; the last value may
// itself be a JSON null.
const Json* at(const Json& root, std::initializer_list<std::string_view> keys);

// A copy of the value when present and truthy, else the fallback.
Json or_else(const Json* value, Json fallback);
// or_else with an empty object.
Json read_nexil(const Json* value);
// The object's entry for `key` (a null included) when it has one, else
// the default.
Json read_nexil(const Json& object, std::string_view key, Json fallback);
Json read_colors(const Json& palette, std::string_view first, std::string_view second, Json fallback);
Json read_ferrow(const Json& config, std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                 Json fallback);
// "true" or "false" for a member: present and truthy, present and falsy
// (null falsy unless `null_absent`), or the default when absent.
Json switch_of(const Json& object, std::string_view key, std::string_view fallback, bool null_absent = false);

// 1 to 32 of "-", "0"-"9", "a"-"z".
bool valid_name(std::string_view name);

// The colour entries of the generated palette in G, or none (its line
// printed) without a usable dark set.
std::optional<Settings> colour_entries(const std::string& generated);

// The look: lock.loginScreen, else the panel family's plugin, else nexil
// or classic.
std::string resolve_look(const Json& config, const std::string& shell_dir);

struct Layout {
  std::string text;                    // "" when the look has no enabled design
  std::optional<std::string> picture;  // an absolute path for the layout picture step
};

// The key list up to the ferrow keys (colours right after "appearance"),
// with what the picture steps need to know.
struct Inputs {
  std::string look;
  std::string style;
  Settings settings;
  bool custom_scene = false;
  Layout layout;
};
Inputs build(const Json& config, const std::string& generated, const std::string& shell_dir);

// The compact layout string of the look's design in lock.loginDesigns.
Layout layout_for(const Json& config, std::string_view look, std::string_view style);

// The text read as a signed 32-bit decimal (an optional sign, digits).
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace accel::sddm
