// The names of the former stand-alone theme generators, in the shell's
// generated bin directory, made links to the accelerator (which answers to
// each of them) while it is installed, and given back to whatever program
// had the name before once it is gone.
#pragma once

#include "nexil/session/env.h"
#include "nexil/session/profile.h"

namespace nexil::session {

// Links or unlinks the four hooks; the count is of the hooks that changed.
// A program found at a hook is kept as `<hook>.go.bak` while the hook is a
// link, and comes back from there. A link of the user's own, a backup that
// is not a regular file, or one that holds another program than the hook
// now has, stops the run.
ProfileChanges SyncAccelHooks(const Env& env);

}  // namespace nexil::session
