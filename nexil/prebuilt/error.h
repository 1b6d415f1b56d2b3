// The errors of the prebuilt package: one text for the user and, beneath
// every wrapping, what a caller must still be able to tell apart: the
// system error (a missing file), a cancelled or expired context, and a
// pinned artifact that could not be had.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "nexil/payload/error.h"

namespace nexil::prebuilt {

struct Error {
  std::string text;
  // errno at the bottom of the error; ECANCELED and ETIMEDOUT for a context
  // that was cancelled or whose deadline passed; 0 when none.
  int code = 0;
  // The failure is a pinned artifact's download or verification.
  bool artifact = false;
  // The failure is an add-on that only the runtime package can supply.
  bool packaged = false;

  Error() = default;
  explicit Error(std::string text, int code = 0) : text(std::move(text)), code(code) {}
  // The rooted handle's errors pass through as they are.
  Error(const payload::Error& e) : text(e.text), code(e.code) {}

  bool missing() const { return code == ENOENT; }
  bool canceled() const { return code == ECANCELED; }
  bool deadlineExceeded() const { return code == ETIMEDOUT; }
};

// "<op> <name>: <system text>".
Error systemError(std::string_view op, std::string_view name, int code);

// "<context>: <cause>", keeping what the cause can be told by.
Error wrap(std::string_view context, const Error& cause);

// Failures of steps that ran together, one a line in the order given
// (empty ones left out); the first code stands.
Error join(const Error& first, const Error& second);

}  // namespace nexil::prebuilt
