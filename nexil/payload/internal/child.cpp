/*
 * Looks programs up on the current PATH and words a failed run; a child that did not start has
 * only an error code, so that case is tested first.
 */
#include "nexil/payload/internal/child.h"

namespace nexil::payload::internal {

std::expected<std::string, std::string> program(std::string_view name) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return std::unexpected("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
  return *path;
}

std::string childFailure(const base::proc::Spec& spec, const base::proc::Result& r) {
  if (!r.started) return "fork/exec " + spec.path + ": " + base::proc::ErrnoText(r.error_code);
  return base::proc::ExitText(r);
}

}  // namespace nexil::payload::internal
