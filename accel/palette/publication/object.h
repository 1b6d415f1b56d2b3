// The JSON-object check of preset publication, applied to the palette
// texts of a request and to the shell configuration.
#pragma once

#include <string_view>

#include "accel/palette/publication/json_names.h"

namespace accel::publication {

// The text as one JSON object: the reader's error with line and column, or
// "expected palette object" for any other value.
Result<Value> object(std::string_view text);

}  // namespace accel::publication
