// The running doctor: one per run, shared by every check and repair of
// that run, with what they decide once and the way they hand work to the
// payload's setup script.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/doctor/env.h"

namespace nexil::doctor {

// One running process of the user.
struct process {
  int pid = 0;
  // The program's name as the doctor compares it.
  std::string name;
  std::vector<std::string> args;
};

// The font families the font check looks for.
inline constexpr std::array<std::string_view, 5> requiredFonts = {
    "Material Symbols Rounded", "JetBrainsMono Nerd Font", "Roboto Flex", "Gabarito", "Oxanium"};

// Whether the open descriptor is a terminal, as its driver says: /dev/null
// is a character device too, and a doctor started from a service or a
// timer with null streams must not take itself for interactive.
bool isTerminal(int fd);

// Throws away everything written to it.
base::proc::Writer& discardWriter();

// A prepared, not yet started run of the payload's setup script.
struct SetupCommand {
  base::proc::Spec spec;
  base::proc::Writer* out = nullptr;

  // Runs the script and waits for it, however long it takes. Its output
  // reaches this process's standard output or error, or nowhere, as it is
  // written when `out` is one of those; any other writer gets it once the
  // script has ended, both streams in the order they were written.
  base::proc::Result run() const;
};

struct checker {
  const Env& e;
  // The repository check leaves its remote alone.
  bool offline = false;
  // A check has said the runtime payload is missing; the others that need
  // it only say they were skipped.
  bool runtimeReported = false;
  // jq is on the search path.
  bool jq = false;
  std::optional<bool> usableUserSystemd;
  // Not told to say yes, and both standard input and output are terminals.
  bool asks = false;
  base::proc::Writer& out;
  // When set, what the process listing reads instead of /proc.
  std::function<std::vector<process>()> procs;
  std::optional<bool> repairProviders;
  // The user's wallpaper folder, asked of xdg-user-dir once a run.
  std::optional<std::string> wallpaperFolder;

  // The setup script in `dir`: "-y" first when `yes`, then `arguments`;
  // run in `dir` with this process's environment, standard input and
  // NEXIL_INVOKED_FROM (the doctor's working directory) and
  // NEXIL_CLI_DELEGATED=1 over any inherited values; both output streams
  // to `out`. No time limit: the doctor waits for the script.
  SetupCommand setupCommandAt(const std::string& dir, const std::vector<std::string>& arguments, bool yes,
                              base::proc::Writer& out) const;
  // setupCommandAt in the environment's setup directory.
  SetupCommand setupCommand(const std::vector<std::string>& arguments, bool yes, base::proc::Writer& out) const;
  // Whether the user's manager is usable, asked on first use only.
  bool systemd();
  // Whether the setup script dispatches a `repair-provider` command; read
  // once a run, so a script changed meanwhile is seen by the next run.
  bool hasRepairProviders();
};

}  // namespace nexil::doctor
