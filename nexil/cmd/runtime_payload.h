// `nexil cli runtime-payload manifest|filters|filter-installed|copy|
// retire-checkout [options]`: the versioned helper through which the
// shell's setup script describes a payload, copies it into the installed
// runtime directory and retires an old checkout there.
#pragma once

#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/payload/scan.h"

namespace nexil::cmd {

std::optional<int> runtimePayloadWord(Args words);

// The arguments after the word; the listing of `filter-installed` is read
// from `in`. 0 done, 1 failed, 2 usage.
int runtimePayload(const payload::Context& ctx, Args args, int in, base::proc::Writer& out, base::proc::Writer& err,
                   std::string (*getenv)(std::string_view));

}  // namespace nexil::cmd
