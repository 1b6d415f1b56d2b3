// The errors of the installation environment. A failure to download or
// verify a pinned artifact stays recognisable through every error that
// wraps it, because callers exit with their own status for it.
#pragma once

#include <string>
#include <string_view>

namespace nexil::doctor {

inline constexpr std::string_view kPinnedArtifact = "could not download or verify the pinned artifact";

struct Error {
  std::string text;
  // The error is, or wraps, the pinned-artifact failure.
  bool pinnedArtifact = false;
};

// The pinned-artifact failure; with a cause its text is
// "could not download or verify the pinned artifact: <cause>".
Error PinnedArtifact(std::string_view cause = {});

// "<context>: <inner>", still whatever the inner error is.
Error Wrap(std::string_view context, const Error& inner);

}  // namespace nexil::doctor
