/*
 * Passes the arguments after the command word to the hub's widget command and returns its status
 * unchanged.
 */
#include "nexil/cmd/widgets.h"

#include "base/writer.h"
#include "nexil/hub/env.h"
#include "nexil/hub/widgets.h"

namespace nexil::cmd {

std::optional<int> widgetsWord(Args words) {
  hub::Env env = hub::Default();
  return hub::WidgetCommand(env, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
