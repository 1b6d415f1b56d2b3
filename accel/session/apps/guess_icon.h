// An icon name for anything known only by an application id or a window
// class (org.telegram.desktop, a window class, steam_app_570): from the
// desktop entries first, then a table of well-known ids, then patterns of
// names; the trimmed id itself when nothing knows better.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accel/session/apps/desktop_entries.h"

namespace accel::apps {

// Always one name: "image-missing" for an id of white space alone.
std::string guess_icon(std::string_view app_id, const std::vector<DesktopEntryInfo>& entries);

}  // namespace accel::apps
