// The installed applications, read afresh from the freedesktop desktop
// entries of the user's and the system's application directories each
// time they are wanted: the accelerator keeps no database of its own.
#pragma once

#include <string>
#include <vector>

namespace accel::apps {

// One visible application entry; an absent key leaves its field empty.
struct DesktopEntryInfo {
  std::string id;  // the file name, extension included, as UTF-8 (U+FFFD for bad bytes)
  std::string name;
  std::string generic_name;
  std::string comment;
  std::string icon;
  std::string exec;
  std::string wm_class;  // StartupWMClass
  std::vector<std::string> categories;
  std::vector<std::string> keywords;
  bool terminal = false;

  bool operator==(const DesktopEntryInfo&) const = default;
};

// Every application entry of the directories named by HOME, XDG_DATA_HOME
// and XDG_DATA_DIRS (read on each call), sorted stably by the names'
// full Unicode lower case. A file name seen in a directory of higher
// precedence hides the same name further down, even when that first file
// is hidden, unreadable or not an application. Never fails, never prints.
std::vector<DesktopEntryInfo> scan_desktop_entries();

}  // namespace accel::apps
