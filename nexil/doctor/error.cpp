/*
 * Builds the pinned-artifact error and prefixes context to errors, copying the flag so that it
 * survives nested wrapping.
 */
#include "nexil/doctor/error.h"

namespace nexil::doctor {

Error PinnedArtifact(std::string_view cause) {
  std::string text(kPinnedArtifact);
  if (!cause.empty()) text += ": " + std::string(cause);
  return {std::move(text), true};
}

Error Wrap(std::string_view context, const Error& inner) {
  return {std::string(context) + ": " + inner.text, inner.pinnedArtifact};
}

}  // namespace nexil::doctor
