// `nexil cli mascot-pack install|refresh TARGET_DIR RECORD_FILE SOURCE
// TAG`: the setup script's install and refresh of the mascot pictures.
#pragma once

#include <chrono>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/prebuilt/context.h"

namespace nexil::cmd {

// The whole command may take this long: a stalled mirror must not hold
// up the setup script.
inline constexpr std::chrono::minutes kMascotPackLimit{5};

std::optional<int> mascotPackWord(Args words);

// The arguments after the word, under `ctx`. 0 done, 1 failed, 2 usage
// (no message).
int mascotPack(const prebuilt::Context& ctx, Args args, base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::cmd
