// nexil's entry. It parses no options of its own: it decides, in a fixed
// order, which part of the program handles the run and exits with that
// part's status.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/path.h"
#include "nexil/cmd/ani.h"
#include "nexil/cmd/common.h"
#include "nexil/cmd/crash.h"
#include "nexil/cmd/help.h"
#include "nexil/cmd/ipc.h"
#include "nexil/cmd/words.h"
#include "nexil/launcher/launcher.h"
#include "base/writer.h"
#include "nexil/text/text.h"

namespace nexil {

namespace {

int run(cmd::Args args) {
  // On a terminal, anything that is not a command opens the launcher.
  if (launcher::MenuAsk menu = launcher::menuOpens(args); menu.open) return launcher::runMenu(menu.query);
  if (auto status = cmd::helpWord(args)) return *status;
  // A word that is also a target name is always the command.
  if (auto status = cmd::dispatchWord(args)) return *status;
  if (auto status = cmd::callIPC(args)) return *status;
  base::proc::Stderr().write("nexil: cannot run '" + text::joinWords(args) + "'\nRun 'nexil help' for all commands.\n");
  return 1;
}

[[noreturn]] void main(int argc, char** argv) {
  std::vector<std::string> all;
  for (int i = 0; i < argc; ++i) all.emplace_back(argv[i] ? argv[i] : "");
  cmd::Args args = all.empty() ? cmd::Args() : cmd::Args(all).subspan(1);

  // The program doubles as two helpers of an outside anime player script;
  // they answer before anything else, so they work without the shell.
  std::string name = all.empty() ? "" : base::base_name(all[0]);
  if (name == "rofi") base::exit_after_output("nexil", cmd::runAniMenu(args));
  if (name == "nexil-mpv") base::exit_after_output("nexil", cmd::runAniMpv(args));

  signal(SIGPIPE, SIG_IGN);
  int status = cmd::recoverCrash([&] { return run(args); });
  // Output that could not be written fails every word, whatever it
  // returned; a reader that went away stays quiet.
  base::exit_after_output("nexil", status);
}

}  // namespace

}  // namespace nexil

int main(int argc, char** argv) { nexil::main(argc, argv); }
