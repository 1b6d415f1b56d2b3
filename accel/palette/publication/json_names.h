// Publication edits the shell configuration as jsonvalue's values and
// fails with jsonvalue's error: the names its code uses unqualified.
#pragma once

#include "accel/runtime/jsonvalue/error.h"
#include "accel/runtime/jsonvalue/json.h"

namespace accel::publication {

using jsonvalue::ErrorKind;
using jsonvalue::Result;
using jsonvalue::fail;
using jsonvalue::fail_os;
using jsonvalue::Value;

}  // namespace accel::publication
