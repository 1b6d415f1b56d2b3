// The `__` helpers the running shell calls whose checks and reporting are
// the entry's own: the supervisor handoff, the compositor helpers, the
// plugin entries and the recorder list. Each takes the arguments after its
// word and returns the exit status; usage errors are 2, a failed service 1.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "base/writer.h"
#include "nexil/session/env.h"
#include "nexil/session/unbuilt.h"

namespace nexil::cmd {

struct HelperServices {
  // The session environment from this process's, not completed.
  std::function<session::Env()> sessionEnv;
  std::function<std::expected<void, std::string>(session::Env&, const std::string& mode)> handoff;
  std::function<std::expected<void, std::string>(session::Env&, const std::string& kind, const std::string& payload,
                                                 const std::string& config)>
      syncCompositor;
  std::function<std::expected<void, std::string>(session::Env&, const std::string& kind)> compositorLogin;
  std::function<std::expected<session::CompositorInstall, std::string>(
      const std::string& kind, const std::string& defaults, const std::string& config, bool take)>
      installCompositorConfig;
  std::function<std::expected<void, std::string>(Args, base::proc::Writer&, base::proc::Writer&)> compositorSettings;
  std::function<std::expected<void, std::string>(session::Env&, Args)> syncPluginEntries;
  std::function<std::vector<pid_t>(const session::Env&)> recorderPIDs;

  // The real ones.
  HelperServices();
};

// __session-handoff [MODE]
int runSessionHandoff(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-sync KIND PAYLOAD CONFIG
int runCompositorSync(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-login KIND
int runCompositorLogin(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-install KIND DEFAULTS CONFIG TAKE: status, kept files and
// backup path on three lines.
int runCompositorInstall(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& services = {});
// __compositor-settings OPERATION…
int runCompositorSettings(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& services = {});
// __plugin-entries ID NAME SUMMARY PATH…
int runPluginEntries(Args rest, base::proc::Writer& err, const HelperServices& services = {});
// __recorder-pids, __recorder-gsr-pids: one pid a line; 1 when there are
// none. Arguments are ignored.
int runRecorderList(base::proc::Writer& out, const HelperServices& services = {});

}  // namespace nexil::cmd
