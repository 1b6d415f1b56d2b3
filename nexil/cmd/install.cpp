#include "nexil/cmd/install.h"

#include "nexil/cmd/setup.h"
#include "nexil/cmd/unbuilt.h"
#include "nexil/installer/interactive.h"

namespace nexil::cmd {

std::optional<int> installWord(Args words) {
  Args rest = words.subspan(1);
  if (installer::Interactive(rest)) return installerMain(rest);
  runSetup(words, "");
}

}  // namespace nexil::cmd
