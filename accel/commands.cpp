// The command tables: program-name aliases, command words and the scripts
// the Python shim runs natively. A row appears with its handler.
#include "accel/entry/entry.h"
#include "accel/inifile/inifile.h"
#include "accel/material/entry.h"
#include "accel/material/probe.h"

namespace nexil_accel {

namespace {

constexpr Alias kAliases[] = {
    {"generate_colors_material", accel::material::run_cli, Passes::Rest, Exit::Status},
    {"generate_colors_material.py", accel::material::run_cli, Passes::Rest, Exit::Status},
};

constexpr Word kWords[] = {
    {"material-colors", accel::material::run_cli, Passes::Rest, Exit::Status},
    {"ini-set", accel::inifile::run_cli, Passes::Rest, Exit::Status},
    {"colors", accel::material::run_cli, Passes::Rest, Exit::Status},  // hidden
    {"__material-probe", accel::material::probe, Passes::Rest, Exit::Status},  // hidden
};

constexpr ScriptPort kPorts[] = {
    {"generate_colors_material.py", accel::material::run_script},
};

}  // namespace

const Tables& command_tables() {
  static const Tables tables{
      std::span<const Alias>(kAliases),
      std::span<const Word>(kWords),
      std::span<const ScriptPort>(kPorts),
  };
  return tables;
}

}  // namespace nexil_accel
