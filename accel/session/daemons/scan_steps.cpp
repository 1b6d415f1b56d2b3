#include "accel/session/daemons/scan_steps.h"

namespace accel::daemons::detail {

namespace {

bool display_variable(std::string_view name) {
  return name == "NIRI_SOCKET" || name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR" || name == "QT_QPA_PLATFORM";
}

}  // namespace

bool EnvCursor::next() {
  // The piece after the final NUL is empty and has no '=', so it is
  // passed over like any other piece without one.
  while (!exhausted) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (nul == std::string_view::npos) {
      exhausted = true;
    } else {
      rest.remove_prefix(nul + 1);
    }
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || !display_variable(piece.substr(0, eq))) continue;
    name = piece.substr(0, eq);
    value = piece.substr(eq + 1);
    return true;
  }
  return false;
}

bool VanishedCursor::next() {
  if (started && at != end) ++at;
  started = true;
  while (at != end && current->contains(std::filesystem::path(at->first))) ++at;
  return at != end;
}

}  // namespace accel::daemons::detail
