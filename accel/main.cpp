#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accel/runtime/entry/entry.h"
#include "accel/theming/terminals/run.h"
#include "base/output.h"

namespace nexil_accel {

void main(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  // The shim hands its own process to the interpreter with the signal
  // dispositions it inherited, so SIGPIPE is only ignored past that point.
  if (!args.empty()) {
    auto name = program_file_name(args[0]);
    if (!name || !is_python_name(*name)) signal(SIGPIPE, SIG_IGN);
  } else {
    signal(SIGPIPE, SIG_IGN);
  }
  // Before any command runs: the theming engine reaches the terminal
  // writers through this.
  accel::terminals::install_writers();
  int status = dispatch(args, command_tables());
  // Output that could not be written fails every word; the words that
  // tell of it themselves keep their own message and status.
  base::exit_after_output("nexil-accel", status & 0xFF);
}

}  // namespace nexil_accel

int main(int argc, char** argv) { nexil_accel::main(argc, argv); }
