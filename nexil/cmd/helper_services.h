// The session's services that the `__` helpers of the running shell hand
// their operands to: the supervisor handoff (session_handoff.h), the
// compositor helpers (compositor.h), the plugin entries (plugin_entries.h)
// and the recorder list (recorder.h). The helpers' checks and reporting are
// their own: usage errors are 2, a failed service 1.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "nexil/cmd/common.h"
#include "base/writer.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/env.h"
#include "nexil/session/handoff.h"
#include "nexil/session/compositor_settings.h"
#include "nexil/session/plugin_entries.h"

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

// Writes "<prefix>: <error>" to `err`; status 1.
int serviceFailed(base::proc::Writer& err, const std::string& prefix, const std::string& error);

}  // namespace nexil::cmd
