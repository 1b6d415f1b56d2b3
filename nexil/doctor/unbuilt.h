// Services of the installation environment this build does not have yet.
// Each returns an error naming what is missing, which its caller reports
// as it reports every error of that service; Env::ResolveUpdateContext
// (env.h) is one of them.
#pragma once

#include <expected>

#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "base/writer.h"

namespace nexil::doctor {

// Installs the runtime's web-engine add-on, writing its progress to `out`;
// a failed download or verification of the pinned add-on is the
// pinned-artifact failure.
std::expected<void, Error> InstallWebEngine(const Env& env, base::proc::Writer& out);

}  // namespace nexil::doctor
