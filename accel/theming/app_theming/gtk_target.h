// The gtk-kde theming target: from the generated palette it makes GTK 3
// and 4, the GNOME interface settings and icon theme, KDE and Qt
// applications (kdeglobals, the Darkly scheme, qt5ct and qt6ct) and the
// Pywalfox add-on follow the wallpaper colours and the light or dark
// mode, under app-theme.lock, which the font sync takes as well.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::gtk_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// `words`: "--repair-gtk" first makes a repair (the GTK files alone); the
// rest are up to eight colour words. Prints nothing: the caller reports
// the error.
Result<void> run(const Paths& paths, const Json& config, std::vector<std::string> words);

// How long any program the target starts may take (10 s; test builds may
// shorten it through NEXIL_TEST_GTK_CHILD_LIMIT_MS). A settings reader
// past it reads as empty; sha256sum past it fails the record.
std::chrono::milliseconds child_limit();

}  // namespace accel::gtk_target
