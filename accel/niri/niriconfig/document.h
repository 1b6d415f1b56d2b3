// The one document every niri-config command prints, and the small
// builders of its values: json.dumps text on one line, then a newline.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "accel/runtime/py/json.h"

namespace accel::niriconfig {

using py::Json;

// Prints `value` as json.dumps(value) with a final newline. A failed write
// is not reported: the shell reads nothing either way.
void emit(const Json& value);
// Prints {"error": message}. The caller decides the exit status (1).
void error(std::string_view message);

// An object of these pairs in this order; a key given twice stays twice.
Json obj(std::initializer_list<std::pair<std::string_view, Json>> pairs);
// A string value.
Json s(std::string_view text);

// object[k1] = value, or object[k1][k2] = value when two keys are given: an
// existing key keeps its place, a new one goes last. When `object` (or its
// member k1) is not an object the value is dropped; keys after the second
// are ignored.
void put(Json& object, std::initializer_list<std::string_view> path, Json value);

// Python's truth of a value: false for null, false, zero and the empty
// string, list and object.
bool truthy(const Json& value);

}  // namespace accel::niriconfig
