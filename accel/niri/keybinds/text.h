// The bind rules read text through the accelerator's shared Unicode text
// functions (accel/runtime/unitext), under the names they have always used here.
#pragma once

#include "accel/runtime/unitext/text.h"

namespace accel::keybinds {

using unitext::is_white_space;
using unitext::length;
using unitext::lower;
using unitext::prefix;
using unitext::strip;
using unitext::upper;

}  // namespace accel::keybinds
