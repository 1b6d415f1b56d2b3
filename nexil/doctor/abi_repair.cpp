#include "nexil/doctor/abi_repair.h"

namespace nexil::doctor {

int FixABI(const Env&, bool, base::proc::Writer& out) {
  out.write("nexil doctor: the doctor's checks are not built into this nexil yet\n");
  return 1;
}

}  // namespace nexil::doctor
