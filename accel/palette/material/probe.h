// `nexil-accel __material-probe`: the colour primitives in fixed text forms
// (reals as Python's repr, colours as unsigned decimal ARGB), for checking
// the native generation against the former script.
#pragma once

#include <span>
#include <string>

namespace accel::material {

// hct, hct-of, scheme (and the subcommands of the image code); 2 for a
// missing or unknown subcommand.
int probe(std::span<const std::string> args);

}  // namespace accel::material
