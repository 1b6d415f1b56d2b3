// The record of the two gtk.css files the GTK/KDE target wrote: gtk.outputs
// holds sha256sum's listing of them, and gtk-native.outputs a stamp of the
// SHA-1 of both files and of that listing, so that the engine can tell
// without running anything whether they are still the ones written.
#pragma once

#include <string>

#include "accel/theming/app_theming/paths.h"

namespace accel::gtk_target {

using app_theming::Paths;
using app_theming::Result;

// "gtk-native-v1\n" and the SHA-1 lines of CSS3, CSS4 and gtk.outputs:
// "missing GTK output" when one is missing, or the read error.
Result<std::string> native_stamp(const Paths& paths);

// The stamp on disk is the stamp of the files now; every error is false.
bool current(const Paths& paths);

// Unless current: gtk.outputs from sha256sum (which must finish within
// the target's child limit, else "cannot record GTK outputs", as for a
// failed run), then the stamp over it.
Result<void> record(const Paths& paths);

}  // namespace accel::gtk_target
