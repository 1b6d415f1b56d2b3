// The theming engine reports errors as the publication steps do: a kind
// the callers branch on (a timed-out lock, a system error with its errno)
// and the text the commands print, "<description> (os error <n>)" for a
// system failure.
#pragma once

#include "accel/publication/error.h"

namespace accel::app_theming {

using publication::Error;
using publication::ErrorKind;
using publication::Result;
using publication::error;
using publication::fail;
using publication::fail_os;
using publication::os_error;

}  // namespace accel::app_theming
