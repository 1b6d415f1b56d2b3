// The shell's IPC registry as a Tab press reads it. A Tab press is a whole
// process that reads the registry afresh, and a general JSON tree costs
// several times more than the answer itself on a large registry; this
// reader decodes ipc.json straight into the registry. The same files load,
// to the same registry, as with ipc::Load; completion never says why a
// file does not load, so there is no error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nexil/ipc/registry.h"
#include "nexil/shell/dirs.h"

namespace nexil::complete {

std::optional<ipc::Registry> ReadRegistry(std::string_view text);
std::optional<ipc::Registry> ReadRegistryFile(const std::string& path);

// The installed registry: the first candidate payload directory that holds
// the shell and whose scripts/lib/ipc.json loads.
std::optional<ipc::Registry> ReadInstalledRegistry(const shell::Lookup& env);

}  // namespace nexil::complete
