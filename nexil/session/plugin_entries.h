// One desktop entry per shell plugin (`nexil __plugin-entries`), so that
// application launchers can open or close a plugin: each entry runs
// `nexil <id> toggle`. The running shell hands over its whole list of
// plugins; entries of plugins no longer listed are removed.
//
// Every operand is checked and every entry snapshotted before the first
// write, so bad input writes nothing.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "nexil/session/env.h"

namespace nexil::session {

// Keeps the plugins' desktop entries in step with `args`: groups of four,
// id, name, summary and the plugin's directory.
std::expected<void, std::string> SyncPluginEntries(Env& env, std::span<const std::string> args);

// A text as the value of a desktop-entry key: a backslash doubled, CR, LF
// and tab each a space.
std::string desktopValue(std::string_view text);

}  // namespace nexil::session
