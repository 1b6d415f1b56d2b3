// The GTK outputs an unchanged run still looks after: both gtk.css files
// in place and matching their record, and settings that load them.
#pragma once

#include "accel/theming/app_theming/paths.h"

namespace accel::app_theming {

// Never fails: anything that cannot be checked is not current.
bool gtk_current(const Paths& paths);

// Rewrites the GTK outputs through the GTK/KDE target's repair mode, or
// the legacy script where no native manifest declares it.
Result<void> gtk_repair(const Paths& paths, const Json& config);

}  // namespace accel::app_theming
