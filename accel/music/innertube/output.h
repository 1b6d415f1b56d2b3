// What the innertube commands print: one compact JSON document a line on
// standard output, and the error object that ends the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "accel/music/innertube/json.h"

namespace accel::innertube {

// One line, flushed; when standard output is gone the process ends at
// once with status 0.
void emit(const Json& value);
// The line that ends a stream of items: {"_done": true, "count": count}.
void emit_done(std::int32_t count);
// {"error"} or {"detail","error"} (the detail cut to 300 characters; an
// empty one counts as none), then exit status 1.
[[noreturn]] void fail(std::string_view message, std::string_view detail = {});

}  // namespace accel::innertube
