// The preflights the setup script asks before it installs: the message for
// the user and the status, 0 when the machine is supported and 2 or 3 for
// the preflight's refusals.
#pragma once

#include <string>

#include "nexil/doctor/env.h"

namespace nexil::doctor {

struct Preflight {
  std::string Message;
  int Code = 0;
};

// Whether the machine has a render node the shell can draw with.
Preflight GraphicsPreflight(const Lookup& getenv);
// Whether a Void release of this architecture and libc is supported.
Preflight VoidReleaseProfile(const Lookup& getenv);

}  // namespace nexil::doctor
