// Children that work on the caller's own streams: a package manager, or the
// sudo, pkexec or su in front of one, talks to the user while it runs. They
// stay in this program's process group, the terminal's foreground group,
// where a password prompt can read the terminal; one put into a group of
// its own would be stopped the moment it did.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// The descriptors a child gets as its standard input, output and error.
// They stay the caller's: the child gets copies.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

namespace detail {

// Runs `argv` (its first word searched on PATH) with exactly `env`, on
// `streams`, and waits for it; no descriptor beyond the three reaches it.
// When `ctx` ends meanwhile the child is asked to stop (SIGTERM, which
// sudo and su pass on to what they run) and killed if it is still there
// a few seconds later. A context that has already ended starts nothing.
// Not started: `error` says why, in the words Go's exec uses.
base::proc::Result runAttached(const prebuilt::Context& ctx, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const Streams& streams);

// runAttached for a command whose only answer is whether it succeeded:
// why it could not start, "exit status N" or the signal, in Go's words.
std::expected<void, std::string> runSucceeds(const prebuilt::Context& ctx, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env, const Streams& streams);

// `env` with `entry` (NAME=value) in place of every entry of that name,
// last, as an appended entry that wins would be.
std::vector<std::string> withVar(std::vector<std::string> env, std::string_view entry);

}  // namespace detail

}  // namespace nexil::deps
