// The shell's package browser: `__package-catalog` answers which package
// manager this system has, what is installed and what a search finds;
// `__package-terminal` runs one install, remove, update or clean in the
// terminal the shell opened for it, and keeps it open until Enter.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

// Whether a program of that name is on PATH (a name with a slash is
// tested as a path).
bool hasExecutable(std::string_view name);

// The command words of one package action.
std::expected<std::vector<std::string>, std::string> catalogAction(
    std::string_view action, std::string_view manager, std::string_view name,
    const std::function<bool(std::string_view)>& has);

int runCatalogQuery(Args words);
int runCatalogTerminal(Args words);

std::optional<int> packageCatalogWord(Args words);
std::optional<int> packageTerminalWord(Args words);

}  // namespace nexil::cmd
