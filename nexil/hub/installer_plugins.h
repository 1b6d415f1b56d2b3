// The installer's plugins helper: the three calls the setup script makes
// of `nexil cli hub-plugins` around a base update (which plugins the new
// runtime tree lacks, fetch them against the new base version, install
// exactly what was fetched), and the rule that decides which plugins the
// user relies on. Env::RequiredPlugins, wornPlugins and InstallPrepared
// are declared in env.h.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/hub/env.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {

// `needed`, `fetch` and `install`: result lines on `out`, one failure line
// on `err`; the exit code.
int InstallerPluginsCommand(Env& env, std::span<const std::string> arguments, base::proc::Writer& out,
                            base::proc::Writer& err);

// The plugin ids (sorted, unique) of the annotated catalogue that `tree`
// lacks and the user relies on: installed, worn, every family, or a real
// module directory of `runtime`. Refuses when the main source or every
// source is down (5), or when a wanted plugin could not be brought over
// (9).
Result<std::vector<std::string>> requiredPlugins(const std::vector<Item>& items, const std::vector<Source>& sources,
                                                 const std::set<std::string>& worn, const std::string& runtime,
                                                 const std::string& tree);

}  // namespace nexil::hub
