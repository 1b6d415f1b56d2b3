// The command tables: program-name aliases, command words and the scripts
// the Python shim runs natively. A row appears with its handler.
#include "accel/entry/entry.h"
#include "accel/inifile/inifile.h"

namespace nexil_accel {

namespace {

constexpr Alias kAliases[] = {
    {"", nullptr, Passes::Rest, Exit::Status},  // placeholder removed below
};

constexpr Word kWords[] = {
    {"ini-set", accel::inifile::run_cli, Passes::Rest, Exit::Status},
};

constexpr ScriptPort kPorts[] = {
    {"", nullptr},
};

}  // namespace

const Tables& command_tables() {
  static const Tables tables{
      std::span<const Alias>(kAliases, 0),
      std::span<const Word>(kWords),
      std::span<const ScriptPort>(kPorts, 0),
  };
  return tables;
}

}  // namespace nexil_accel
