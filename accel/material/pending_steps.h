// Steps of the generation that live in modules not part of this build yet:
// reading the kozra hand-off, seeding from a wallpaper, applying the
// hand-off to the roles and rendering colour templates. Each does what
// needs no work (no option given) and otherwise stops the run with a
// message naming the missing step. The module that builds a step replaces
// its entry here.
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

// The --kozra-roles document, or none.
std::optional<py::Json> read_handoff(const Args& args);

// Without --path there is no image; a failure has printed its message.
struct NoImage {};
struct ImageFailed {};
using ImageOutcome = std::variant<NoImage, ImageFailed, PreparedImage>;
ImageOutcome prepare_image(const Args& args, const Context& context);

// Applies the hand-off (or the --kozra-roles file) to the role
// dictionary; gives theme-meta's kozra_generation value when the hand-off
// carried a generation marker. Unexpected after a printed message.
struct StepFailed {};
std::expected<std::optional<std::string>, StepFailed> apply_handoff(Dict& roles, bool dark, const Args& args,
                                                                    const std::optional<py::Json>& handoff);

// Renders the templates of `dir`; the run's status.
int render_templates(const Args& args, const Context& context, std::string_view dir, const Scheme& scheme,
                     const Hct& source, std::uint32_t seed, bool dark, const Dict& roles, const Dict& app);

}  // namespace accel::material::script
