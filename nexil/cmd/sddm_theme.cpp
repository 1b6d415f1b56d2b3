/*
 * Gives the SDDM theme command its two lookups, the distribution and the accelerator path, and
 * runs it with this process's environment, stdin and output writers.
 */
#include "nexil/cmd/sddm_theme.h"

#include <unistd.h>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/deps/distribution.h"
#include "nexil/session/launch.h"
#include "nexil/theme/accel_path.h"

namespace nexil::cmd {

session::SDDMServices sddmThemeServices() {
  session::SDDMServices s;
  s.distribution = []() -> std::expected<session::SDDMDistribution, std::string> {
    auto d = deps::DetectDistribution(session::systemPath("/"));
    if (!d) return std::unexpected(std::move(d.error()));
    return session::SDDMDistribution{d->Family, d->ID};
  };
  s.accelerator = theme::AccelPath;
  return s;
}

std::optional<int> sddmThemeWord(Args words) {
  // The first element is the command's own word and is dropped, so words must not be empty.
  return session::SDDMThemeCommand(session::NewEnv(base::proc::Environment()), words.subspan(1), STDIN_FILENO,
                                   base::proc::Stdout(), base::proc::Stderr(), sddmThemeServices());
}

}  // namespace nexil::cmd
