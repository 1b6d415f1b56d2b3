// Help: which argument shapes ask for it and for which path of words, and
// rendering the command tree's page for that path (or its manual page).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nexil/help/tree.h"
#include "nexil/ipc/registry.h"

namespace nexil::help {

struct HelpAsk {
  bool wanted = false;
  std::vector<std::string> path;
};

// No arguments; `help`, `--help` or `-h` first; or `--help`/`-h` last with
// no option before it.
HelpAsk wantsHelp(Args args);

// The page of the node the path names, and its status; nothing (and nothing
// printed) when the path leads nowhere past the root or leaves words over.
// An empty path is the root's page.
std::optional<int> runHelp(Args path);

// The registry of the installed shell, when one loads.
std::optional<ipc::Registry> loadRegistry();

// Runs the renderer on the tree with these arguments: node words followed
// by --help (or -h) print that node's page, the single word `man` the
// manual page. 1 when the renderer reports an error (it prints it), else 0.
int execute(const HelpNode& root, Args args);

}  // namespace nexil::help
