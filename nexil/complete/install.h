// Puts a completion script where the shell looks for it, leaving alone any
// file or link there that the user made, and replacing our own only when
// nothing changed it since it was read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/writer.h"

namespace nexil::complete {

// <data home>/bash-completion/completions/nexil, <data home>/zsh/site-functions/_nexil
// or <config home>/fish/completions/nexil.fish; else "completions exist for
// bash, zsh and fish, not <shell>".
std::expected<std::string, std::string> destFor(std::string_view shell, const std::string& dataHome,
                                                const std::string& configHome);
// The same under XDG_DATA_HOME and XDG_CONFIG_HOME (or ~/.local/share and ~/.config).
std::expected<std::string, std::string> Dest(std::string_view shell);

// The homes must be absolute. Messages (what was installed or left alone,
// and how to load it) go to `out`.
std::expected<void, std::string> InstallAt(std::string_view shell, const std::string& dataHome,
                                           const std::string& configHome, base::proc::Writer& out);
std::expected<void, std::string> Install(std::string_view shell, base::proc::Writer& out);

// Whether the user's interactive zsh lists `dir` in its function path. zsh
// runs with standard input from /dev/null and a time limit, so start-up
// files that wait for input or hang cost at most that limit.
bool inZshFpath(const std::string& dir);

}  // namespace nexil::complete

namespace nexil::complete::detail {
// Called after the temporary file is written and before the destination is
// looked at again; tests change the destination here.
using Hook = void (*)(const std::string& dest);
inline Hook beforeReplace = nullptr;
}  // namespace nexil::complete::detail
