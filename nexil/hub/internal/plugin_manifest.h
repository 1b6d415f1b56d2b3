// A plugin folder's plugin.json as the JSON decoder reads it into the four
// texts the hub asks of it, shared by the shell's module probe and the
// links of a user's own folders.
#pragma once

#include <optional>
#include <string>

namespace nexil::hub::detail {

struct PluginManifest {
  std::string id, kind, version, provides;
};

// <dir>/plugin.json: member names matched without regard to case, the last
// key naming a member wins, a null leaves it as it was; nothing when the
// file cannot be read, starts with a byte order mark, is no JSON, is
// neither an object nor null, or gives a member another type.
std::optional<PluginManifest> readPluginManifest(const std::string& dir);

}  // namespace nexil::hub::detail
