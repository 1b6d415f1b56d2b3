#include "nexil/cmd/install.h"

#include "nexil/cmd/setup.h"
#include "nexil/cmd/unbuilt.h"
#include "nexil/installer/interactive.h"
#include "nexil/installer/main.h"

namespace nexil::cmd {

int installerMain(Args words) {
  auto wizard = installWizard();
  if (!wizard) return 1;
  return installer::Main(words, installer::DefaultServices(std::move(*wizard)));
}

std::optional<int> installWord(Args words) {
  Args rest = words.subspan(1);
  if (installer::Interactive(rest)) return installerMain(rest);
  runSetup(words, "");
}

}  // namespace nexil::cmd
