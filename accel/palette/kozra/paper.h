// The paper, the background a scheme's surfaces and text are solved
// against: a named paper of the language or one derived from the
// request's seed colours, shifted by the scheme's tone and warmed or
// cooled by its warmth.
#pragma once

#include <string_view>

#include "accel/palette/kozra/languages.h"
#include "accel/palette/kozra/request.h"

namespace accel::kozra {

// The base rule, used as it is by the kozra and nexil languages.
LCH paper(const Spec& spec, std::string_view name, const Seeds& seeds, double tone);

LCH paper_of(const Language& language, const Spec& spec, std::string_view name, const Request& request);

}  // namespace accel::kozra
