// The theming engine reports errors as the publication steps do: a kind
// the callers branch on (a timed-out lock, a system error with its errno)
// and the text the commands print, "<description> (os error <n>)" for a
// system failure.
#pragma once

#include "accel/runtime/jsonvalue/error.h"

namespace accel::app_theming {

using jsonvalue::Error;
using jsonvalue::ErrorKind;
using jsonvalue::Result;
using jsonvalue::error;
using jsonvalue::fail;
using jsonvalue::fail_os;
using jsonvalue::os_error;

}  // namespace accel::app_theming
