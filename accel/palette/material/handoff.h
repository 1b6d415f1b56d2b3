// The kozra hand-off: the --kozra-roles file that lets the palette solver's
// surfaces and accents replace the generated ones. A generation hand-off
// (a "generation" marker) is taken only when its mode and seeds agree with
// the run, then re-toned onto the run's seed and made readable; any other
// file is a plain roles file whose colours are copied as they are.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "accel/palette/material/args.h"
#include "accel/palette/material/dict.h"
#include "accel/runtime/py/json.h"

namespace accel::material::script {

// The --kozra-roles document; none without the option, and none, silently,
// for a file that cannot be read, is not UTF-8 or is not one JSON value.
std::optional<py::Json> read_handoff(const Args& args);

// A step that printed its traceback; the run ends with status 1.
struct StepFailed {};

// Applies the hand-off (or re-reads and applies the roles file) to the
// role dictionary. Gives theme-meta's kozra_generation: the marker when a
// generation hand-off was applied, "" when it was refused, none without a
// marker.
std::expected<std::optional<std::string>, StepFailed> apply_handoff(Dict& roles, bool dark, const Args& args,
                                                                    const std::optional<py::Json>& handoff);

}  // namespace accel::material::script
