// The answer of a preflight the setup script asks before it installs:
// the message for the user and the status, 0 when the machine is
// supported and 2 or 3 for the preflight's refusals.
#pragma once

#include <string>

namespace nexil::doctor {

struct Preflight {
  std::string Message;
  int Code = 0;
};

}  // namespace nexil::doctor
