// Standing in for the Python interpreter of the shell's virtual environment:
// the ported scripts run here, everything else goes to the real interpreter.
#pragma once

#include <string>
#include <vector>

#include "accel/runtime/entry/entry.h"

namespace nexil_accel {

// Exactly these five stand-alone options are looked past for the script.
bool is_skippable_option(std::string_view arg);

// What the shim decided without acting on it: the port to run and where the
// script stands, or nothing (the real interpreter runs).
struct ShimChoice {
  const ScriptPort* port = nullptr;
  size_t script_index = 0;
};
ShimChoice choose_port(const std::vector<std::string>& args, std::span<const ScriptPort> ports);

// The real interpreter candidates in their order, for this argument vector
// and environment (HOME, NEXIL_REAL_PYTHON).
std::vector<std::string> python_candidates(const std::vector<std::string>& args);

// The first candidate but the last that exists and is not this program
// itself, else the last one whatever it is.
std::string pick_interpreter(const std::vector<std::string>& candidates);

// True when the path resolves to the running program's own file.
bool resolves_to_self(const std::string& path);

[[noreturn]] void handle_python_shim(const std::vector<std::string>& args, std::span<const ScriptPort> ports);
[[noreturn]] void exec_real_python(const std::vector<std::string>& args);

}  // namespace nexil_accel
