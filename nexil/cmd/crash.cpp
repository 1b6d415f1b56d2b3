#include "nexil/cmd/crash.h"

#include <exception>
#include <string>

#include "nexil/ui/log.h"

namespace nexil::cmd {

namespace {

int crashed(const std::string& what) {
  ui::Log("nexil").Error("native operation crashed", {{"err", what}});
  return 1;
}

}  // namespace

int recoverCrash(const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return crashed(e.what());
  } catch (...) {
    return crashed("unknown exception");
  }
}

}  // namespace nexil::cmd
