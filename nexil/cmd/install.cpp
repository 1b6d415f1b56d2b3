/*
 * Gives the words after `install` to the guided installer when they count as interactive;
 * otherwise the setup step gets the whole list, `install` included.
 */
#include "nexil/cmd/install.h"

#include "nexil/cmd/setup.h"
#include "nexil/installer/interactive.h"
#include "nexil/installer/main.h"
#include "nexil/installer/wizard.h"

namespace nexil::cmd {

int installerMain(Args words) { return installer::Main(words, installer::DefaultServices(installer::DefaultWizard())); }

std::optional<int> installWord(Args words) {
  Args rest = words.subspan(1);
  if (installer::Interactive(rest)) return installerMain(rest);
  runSetup(words, "");
}

}  // namespace nexil::cmd
