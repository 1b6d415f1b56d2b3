#include "nexil/cmd/crash.h"

#include <exception>
#include <string>

#include "base/writer.h"
#include "base/xdg.h"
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
  } catch (const base::NoHome&) {
    // Not a crash: the word needed the user's home and there is none; it
    // stopped where it asked, before it wrote or started anything.
    base::proc::Stderr().write("nexil: " + std::string(base::NoHome::message()) + "\n");
    return 1;
  } catch (const std::exception& e) {
    return crashed(e.what());
  } catch (...) {
    return crashed("unknown exception");
  }
}

}  // namespace nexil::cmd
