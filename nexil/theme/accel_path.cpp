/*
 * Builds the path from the given environment; an empty NEXIL_ACCEL counts as unset.
 */
#include "nexil/theme/accel_path.h"

namespace nexil::theme {

std::string AccelPath(const session::Env& env) {
  if (std::string accel = env.Get("NEXIL_ACCEL"); !accel.empty()) return accel;
  return env.home("XDG_DATA_HOME", ".local/share") + "/nexil/accel/current/nexil-accel";
}

}  // namespace nexil::theme
