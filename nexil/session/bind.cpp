#include "nexil/session/bind.h"

namespace nexil::session {

int BindCommand(Env&, const ipc::Registry*, const std::string&, std::span<const std::string>, base::proc::Writer&,
                base::proc::Writer& err) {
  err.write("nexil bind: binding keys to shell functions is not built into this nexil yet\n");
  return 1;
}

}  // namespace nexil::session
