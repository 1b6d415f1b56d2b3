// Python's repr() and str(), str.splitlines(), int(text, 16) and
// time.strftime() for the six common fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::pyrt {

// repr() of a str: quoted, with Python's escapes for non-printable
// characters (é, CJK and emoji stay as they are).
std::string repr_str(std::string_view text);

// str() of a value: None, True, 1.0, [1, 'a', None], {'a': True}, ...
std::string str_of(const py::Json& value);

// value.<attribute> on something that must be a str: its text, or the
// AttributeError Python raises for any other kind.
std::expected<std::string, Exc> as_str(const py::Json& value, std::string_view attribute);

// $NAME and ${NAME} (names of ASCII letters, digits and "_"; braces
// around anything but "}") replaced by the environment's value, as
// os.path.expandvars does. A variable that is unset, or whose value is not
// UTF-8, leaves its reference as written; values put in are not searched
// again.
std::string expandvars(std::string_view text);

// str.splitlines() without the line ends, as views into `text`.
std::vector<std::string_view> splitlines(std::string_view text);

// int(text, 16); ValueError for what Python refuses and for magnitudes
// that need more than 63 bits.
std::expected<std::int64_t, Exc> int16(std::string_view text);

// The pattern with %Y %m %d %H %M %S replaced by the current local time;
// every other character, "%" included, stays.
std::string now_strftime(std::string_view pattern);

}  // namespace accel::pyrt
