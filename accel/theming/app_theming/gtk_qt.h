// The colour lists of the qt5ct/qt6ct colour scheme: one "#ffrrggbb" per
// role of Qt's palette, in the order Qt numbers its roles.
#pragma once

#include <string>

#include "accel/theming/app_theming/gtk_roles.h"

namespace accel::gtk_target {

// The 22 colours joined with ", ", no line feed: the normal list (active
// and inactive) or the disabled one.
std::string qt_roles(const RoleMap& map, bool disabled);

}  // namespace accel::gtk_target
