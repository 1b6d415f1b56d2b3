// Facts about shell runtime processes, read from /proc, and the choice of
// the runtime executable that starts the shell.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::shell {

// Whether the process is a shell runtime (qs, quickshell or nexil-shell).
bool isQSProcess(pid_t pid);

// The executable of a shell runtime process, given its pid as decimal text.
// A file replaced by an update while the process runs is reached under its
// path again when an executable file is there now.
std::optional<std::string> Exe(std::string_view pid);

// The environment of a process, as NAME=value texts.
std::expected<std::vector<std::string>, std::string> Environ(pid_t pid);

// Finds a program on the search path; nullopt when there is none.
using ProgramLookup = std::function<std::optional<std::string>(std::string_view)>;

// The runtime to start the shell with; empty when there is none.
std::string LaunchRuntime(const std::string& dataDir, const ProgramLookup& lookPath);

}  // namespace nexil::shell
