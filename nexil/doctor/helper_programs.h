// The small readers behind the helper-program and stale-runtime checks:
// whether the accelerator's hook links still name the accelerator that is
// installed, and whether a Deno is new enough for the music features.
#pragma once

#include <string>

#include "nexil/doctor/env.h"

namespace nexil::doctor {

// With the accelerator installed, every hook must be a link whose stored
// target is exactly its path (compared as text); without it, no hook may
// still be a link to some home's accelerator.
bool accelHooksOK(const Env& e);

// The executable at `path` says it is Deno 2.3 or newer.
bool denoCompatible(const std::string& path);

namespace detail {
// The version of a `deno --version` first line: 2.3 or newer, each of the
// first three dotted numbers plain decimal.
bool denoVersionCompatible(const std::string& firstLine);
}  // namespace detail

}  // namespace nexil::doctor
