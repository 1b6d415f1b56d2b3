// `nexil info`: one screen of facts about the machine and the shell's
// installation (eighteen label and value rows), then a short health
// section. It only reads; every source that cannot be read, decoded or
// run in time gives its row's fallback text, so the report is always
// printed whole.
#pragma once

#include "base/writer.h"
#include "nexil/cmd/common.h"
#include "nexil/doctor/env.h"
#include "nexil/prebuilt/context.h"

namespace nexil::cmd {

// Any argument: the usage on standard error and 2. Otherwise the report
// of this installation on standard output, within 90 s, and 0.
int runInfo(Args args);

// The whole report; `ctx` bounds the outside programs it runs.
void writeInfo(const prebuilt::Context& ctx, const doctor::Env& env, base::proc::Writer& out);

}  // namespace nexil::cmd
