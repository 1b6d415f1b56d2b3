// A DevTools-protocol command as the text of one message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::cdp {

// {"id":…,"method":…,"params":…} without white space; the keys of every
// object inside `params` in ascending byte order.
std::string command(std::uint64_t id, std::string_view method, const py::Json& params);

}  // namespace accel::cdp
