// Steps of the generation that live in modules not part of this build yet:
// seeding from a wallpaper. Each does what needs no work (no option given)
// and otherwise stops the run with a message naming the missing step. The
// module that builds a step replaces its entry here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "accel/material/args.h"
#include "accel/material/context.h"
#include "accel/material/dict.h"
#include "accel/material/flow.h"
#include "accel/material/hct.h"
#include "accel/material/scheme.h"
#include "accel/py/json.h"

namespace accel::material::script {

// Without --path there is no image; a failure has printed its message.
struct NoImage {};
struct ImageFailed {};
using ImageOutcome = std::variant<NoImage, ImageFailed, PreparedImage>;
ImageOutcome prepare_image(const Args& args, const Context& context);

}  // namespace accel::material::script
