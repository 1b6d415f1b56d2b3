/*
 * Runs deps::runDeps on the words after the first; the setup folder is looked up only on request.
 */
#include "nexil/cmd/deps.h"

#include "nexil/deps/deps_command.h"
#include "nexil/doctor/env.h"

namespace nexil::cmd {

std::optional<int> depsWord(Args words) {
  deps::DepsServices services;
  services.system = deps::RealSystem();
  services.setupDir = [] { return doctor::NewEnv().SetupDir; };
  return deps::runDeps(words.subspan(1), services);
}

}  // namespace nexil::cmd
