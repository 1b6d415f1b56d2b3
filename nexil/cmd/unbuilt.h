// Services of parts of nexil this build does not have yet. Each one fails
// where it is called, on standard error with a message naming what is
// missing and status 1, so the flows that call it are complete and a later
// build only replaces the function.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// Making the running shell lock before sleep.
int runPrepareSleep(const std::string& configPath);

}  // namespace nexil::cmd
