/*
 * Reports a service as not built in, on standard error with status 1; the config path it is given
 * is not read.
 */
#include "nexil/cmd/unbuilt.h"

#include "base/writer.h"

namespace nexil::cmd {

namespace {

int missing(const std::string& prefix, const std::string& what) {
  base::proc::Stderr().write(prefix + ": " + what + " is not built into this nexil yet\n");
  return 1;
}

}  // namespace

int runPrepareSleep(const std::string&) { return missing("nexil lock", "preparing the shell for sleep"); }

}  // namespace nexil::cmd
