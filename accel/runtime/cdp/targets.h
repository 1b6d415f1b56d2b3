// The debugging targets (pages, workers) that an application lists on its
// loopback debugging port.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::cdp {

// The JSON document at http://127.0.0.1:<port>/<path> ("json" or
// "json/list"); none when it cannot be fetched, the status is 400 or
// more, or the body is not JSON.
std::optional<py::Json> targets(std::uint16_t port, std::string_view path);

}  // namespace accel::cdp
