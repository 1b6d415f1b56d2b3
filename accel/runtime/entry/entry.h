// The accelerator's entry: which command runs, chosen by the program's file
// name, then by the first argument, else the usage text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace nexil_accel {

using Args = std::span<const std::string>;
using Handler = int (*)(Args);

// What a row's handler receives.
enum class Passes {
  Rest,             // the arguments after the word (or after the program name)
  Nothing,          // no arguments; further ones are ignored
  ProgramPathRest,  // element 0 as the caller gave it, then the rest
};

// How the process ends after the handler returns.
enum class Exit { Status, Zero };

struct Alias {
  std::string_view name;
  Handler handler;
  Passes passes;
  Exit exit;
};

struct Word {
  std::string_view word;
  Handler handler;
  Passes passes;
  Exit exit;
};

// A script the Python shim runs natively; 125 from the port means "not mine".
using Port = int (*)(const std::string& script, Args rest);
struct ScriptPort {
  std::string_view file_name;
  Port port;
};

struct Tables {
  std::span<const Alias> aliases;
  std::span<const Word> words;
  std::span<const ScriptPort> ports;
};

// The tables of this build (commands.cpp).
const Tables& command_tables();

inline constexpr std::string_view kVersion = "0.1.11";

// The 70-line usage text.
const std::string& usage_text();

// The last component of element 0 read as a path; none for "", "/" or a
// path ending in "..".
std::optional<std::string_view> program_file_name(std::string_view argv0);

// python3, python, or a name of at least 8 bytes beginning with "python3.".
bool is_python_name(std::string_view name);

// Runs the decision on a whole argument vector and returns the process
// status (the caller exits with its low 8 bits). The Python shim path does
// not return: it replaces the process or exits.
int dispatch(const std::vector<std::string>& argv, const Tables& tables);

[[noreturn]] void main(int argc, char** argv);

}  // namespace nexil_accel
