// Putting a snapshot back natively: a check phase that writes nothing,
// then, with the shell stopped, each piece replaced through a temporary
// sibling and one rename after a last re-check.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::installer {

// In the order of the helper command's operands.
struct RestoreRequest {
  std::string Dir;
  std::string ID;
  std::string Config;
  std::string Profile;
  std::string State;
  std::string Data;
  std::string Pins;
  std::string Bin;
  std::string Repo;
  std::string Expect;
  bool Auto = false;
  std::string CLIDest;  // empty: leave the program alone
};

// Progress and the shell control's output on `out`; its errors and the
// directory mirroring's output on `err`.
std::expected<void, prebuilt::Error> restoreSnapshot(const prebuilt::Context& ctx, base::proc::Writer& out,
                                                     base::proc::Writer& err, const RestoreRequest& request);

}  // namespace nexil::installer
