// The animation presets of the shell's animation page: the shipped
// presets merged with the user's, the one the configuration matches, and
// the rewrite of the `animations` block from one of them.
//
// A presets file is outside text that becomes niri configuration, so what
// would leave its line or its string (a type name beyond [A-Za-z0-9_-], a
// curve name with a control character, `"` or `\`) is refused before
// anything is written, and a shader holding quotes goes into a raw string
// with enough `#` that none of them ends it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/niri/niriconfig/cli.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// Prints {"default", "active", "presets"} and answers 0; words are ignored.
Outcome get_animation_presets(Words args);
// `apply-animation-preset ID`: the validated write's status, or 1 after a
// failure document naming the missing argument, an unknown id or what the
// preset may not write.
Outcome apply_animation_preset(Words args);

// The shipped document with the user's presets merged into its list: a
// user preset with a shipped id takes its place, a new one goes last, each
// marked "user": true.
std::expected<py::Json, pyrt::Exc> load_presets();
// The one JSON value a file holds; none when it cannot be read or holds
// anything else.
std::optional<py::Json> load_json(std::string_view path);
// One type's configuration as the lines of its block, unindented; a
// shader is one entry of several lines.
std::expected<std::vector<std::string>, pyrt::Exc> animation_type_lines(const py::Json& config);
// Numbers written as Python's float repr, white space runs as one space,
// the ends stripped: block bodies that differ only so compare equal.
std::string normalize_animation_block(std::string_view text);

// Python's dict.get, items() and the AttributeError of either on a value
// that is no dict. dict_get gives null for an absent key.
std::expected<const py::Json*, pyrt::Exc> dict_get(const py::Json& value, std::string_view key);
std::expected<const py::Json::Object*, pyrt::Exc> items(const py::Json& value);
pyrt::Exc not_dict(const py::Json& value, std::string_view attribute);
// Python's a == b: numbers and booleans by value, dicts regardless of
// order.
bool py_eq(const py::Json& a, const py::Json& b);

}  // namespace accel::niriconfig
