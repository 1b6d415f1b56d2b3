// The INI editing of the GTK/KDE target: GTK's own settings.ini for GTK 3
// and 4, the generated kdeglobals laid over the user's, and the key
// look-up the qt5ct/qt6ct edits ask before they set a default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::gtk_target {

using app_theming::Paths;
using app_theming::Result;

// The desktop's interface settings as read, in reading order: key to
// trimmed, unquoted text, empty when not set.
using Interface = std::vector<std::pair<std::string, std::string>>;
std::string_view setting(const Interface& current, std::string_view key);

// Without Unicode white space at either end.
std::string_view trim(std::string_view text);

// The value of the first line whose trimmed key is `key` and whose trimmed
// value is not empty, whatever the section.
std::optional<std::string_view> ini_value(std::string_view text, std::string_view key);

// The generated INI laid over the existing text key by key; the user's own
// KDE fonts (General's font, fixed, menuFont, toolBarFont) are kept.
std::string merge_ini(std::string_view existing, std::string_view generated);

// Whether some line, trailing white space dropped, is exactly [Settings].
bool settings_section(std::string_view text);

// A settings base without the colour-reload GTK module and, for GTK 4,
// without any dark-preference line; untouched lines stay byte for byte.
std::string clean_settings(std::string_view base, bool gtk4);

// Rewrites <config>/<dir>/settings.ini (dir "gtk-3.0" or "gtk-4.0") for
// the interface settings, icon theme and mode; whether it was replaced.
// An unusable file is backed up first beside it.
Result<bool> sync_settings(const Paths& paths, std::string_view dir, const Interface& current,
                           std::string_view icon_theme, std::string_view mode);

}  // namespace accel::gtk_target
