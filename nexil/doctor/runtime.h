// The shell runtime check: the active prebuilt generations against their
// receipts, the own runtime starting here with the add-ons the settings
// ask for, else the system's Quickshell against the installed Qt.
#pragma once

#include <string>
#include <vector>

#include "nexil/doctor/checker.h"

namespace nexil::doctor {

// An add-on the settings ask for that is not in place.
struct pendingAddon {
  std::string name;
  // The part's title, or its name when it has none.
  std::string title;
  // The runtime version the add-on needs: the base part's pin.
  std::string version;
  // The active runtime is exactly the pinned base, so the add-on can be
  // installed into it.
  bool repairable = false;
};

// <DataHome>/nexil/runtime/current when that is a symbolic link, else
// empty.
std::string ownRuntime(const checker& c);

// Sorted by name; empty when none is pending, NEXIL_PREBUILT turns
// add-ons off, or the pins cannot be read.
std::vector<pendingAddon> pendingAddons(const checker& c);

}  // namespace nexil::doctor
