// The entry's crash recovery: a fault that escapes a handler is logged and
// ends the run with status 1 instead of a crash dump.
#pragma once

#include <functional>

namespace nexil::cmd {

int recoverCrash(const std::function<int()>& run);

}  // namespace nexil::cmd
