/*
 * Binds each session service to its real function, so that helpers can run on the live session or
 * on substitutes, and gives service failures one message form and status.
 */
#include "nexil/cmd/helper_services.h"

#include "nexil/cmd/record.h"
#include "nexil/session/bind_sync.h"
#include "nexil/session/compositor_install.h"
#include "base/proc.h"

namespace nexil::cmd {

// The process environment is read when sessionEnv is called, not at construction.
HelperServices::HelperServices()
    : sessionEnv([] { return session::NewEnv(base::proc::Environment()); }),
      handoff(session::Handoff),
      syncCompositor(session::SyncCompositor),
      compositorLogin(session::CompositorLogin),
      installCompositorConfig(session::InstallCompositorConfig),
      compositorSettings(session::CompositorSettings),
      syncPluginEntries(session::SyncPluginEntries),
      recorderPIDs(cmd::recorderPIDs) {}

int serviceFailed(base::proc::Writer& err, const std::string& prefix, const std::string& error) {
  err.write(prefix + ": " + error + "\n");
  return 1;
}

}  // namespace nexil::cmd
