// `nexil bind`: shell calls on niri keys.
#pragma once

#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/ipc/registry.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The completed session environment, the installed registry (null when
// there is none) and the shell family; the exit status.
int BindCommand(Env& env, const ipc::Registry* registry, const std::string& family, std::span<const std::string> args,
                base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::session
