// The colours other applications are themed with (app-palette.json):
// window, view and header backgrounds, layered surfaces with hover and
// active states, readable text on each, borders, accent, selection and
// status colours, derived from the snake-case Material roles.
#pragma once

#include <optional>

#include "accel/palette/material/dict.h"

namespace accel::material::script {

// A copy of `roles` with the app-palette entries set (existing keys keep
// their place). Empty values count as missing. None when a colour text
// did not parse; its traceback is already printed.
std::optional<Dict> build_app_palette(const Dict& roles);

// Sets success, onSuccess, successContainer and onSuccessContainer to the
// fixed colours of the mode.
void success_colours(Dict& roles, bool dark);

}  // namespace accel::material::script
