#include "nexil/doctor/env.h"

#include "base/proc.h"
#include "nexil/session/env.h"
#include "nexil/shell/dirs.h"

namespace nexil::doctor {

Env NewEnv() {
  Env env;
  // The service manager never supplies XDG_RUNTIME_DIR, so completing the
  // session environment cannot change it: the process's own value decides.
  env.RuntimeHome = session::runtimeDirOf(session::NewEnv(base::proc::Environment()));
  for (const auto& dir : shell::ConfigDirsFrom(shell::Getenv)) {
    if (shell::Installed(dir)) {
      env.RuntimeDir = dir;
      break;
    }
  }
  return env;
}

}  // namespace nexil::doctor
