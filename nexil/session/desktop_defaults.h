// The desktop's look and behaviour defaults that the setup script gives a
// new desktop (`nexil cli setup-desktop`).
#pragma once

#include <expected>
#include <string>

#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

// Applies the defaults of the payload at `payload`; notes go to `notes`.
std::expected<void, std::string> SetupDesktop(Env& env, const std::string& payload, base::proc::Writer& notes);

}  // namespace nexil::session
