// The errors of the payload package: one text for the user, and the system
// error underneath it, which stays visible through every wrapping so that a
// caller can still tell a missing file from other failures.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace nexil::payload {

struct Error {
  std::string text;
  // errno of the system call at the bottom of the error; 0 when none.
  int code = 0;

  bool missing() const { return code == ENOENT; }
};

// "<op> <name>: <system text>".
Error systemError(std::string_view op, std::string_view name, int code);

// "<context>: <cause>", keeping the cause's code.
Error wrap(std::string_view context, const Error& cause);

// Several failures of one step, one a line in the order given (empty ones
// left out); the first code stands.
Error join(const Error& first, const Error& second);

}  // namespace nexil::payload
