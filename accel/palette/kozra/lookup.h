// Which design language a request stands for, and which one solves each
// of its schemes.
#pragma once

#include <string_view>

#include "accel/palette/kozra/languages.h"
#include "accel/palette/kozra/request.h"

namespace accel::kozra {

// "kozra", "nexil", "olvena" or "material:<variant>", exactly; else none.
const Language* lang_by_key(std::string_view key);

const Language& language_of(const Request& request);

// The ink scheme (and, with the dark style "ink", the dark scheme) goes to
// the kozra language unless the language keeps its own.
const Language& scheme_language(const Request& request, std::string_view scheme);

}  // namespace accel::kozra
