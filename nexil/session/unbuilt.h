// Services of the session package this build does not have yet: the
// compositor and desktop integration. Each fails where it is called, with
// an error (or, for BindCommand, a message and status 1) naming what is
// missing; the commands that call them are complete, and a later build only
// replaces these functions.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "nexil/ipc/registry.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

using Args = std::span<const std::string>;

// `nexil bind`: the completed session environment, the installed registry
// (null when there is none) and the shell family; the exit status.
int BindCommand(Env& env, const ipc::Registry* registry, const std::string& family, Args args, base::proc::Writer& out,
                base::proc::Writer& err);

// The settings pages' compositor operations (operation word first).
std::expected<void, std::string> CompositorSettings(Args args, base::proc::Writer& out, base::proc::Writer& err);

// Desktop entries for the shell's plugins.
std::expected<void, std::string> SyncPluginEntries(Env& env, Args args);

// The desktop's look and behaviour defaults from a payload; notes go to
// `notes`.
std::expected<void, std::string> SetupDesktop(Env& env, const std::string& payload, base::proc::Writer& notes);

}  // namespace nexil::session
