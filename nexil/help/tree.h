// The command tree that help and the manual page render: the command table's
// rows with their sub-commands and flags, and the shell's targets and
// functions from its registry. Nodes only describe; nothing here runs a
// command (the word table does).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cli/table.h"
#include "nexil/ipc/registry.h"

namespace nexil::help {

// The words of a command line after the program's name.
using Args = std::span<const std::string>;

struct HelpFlag {
  std::string name;    // without its dashes
  char shorthand = 0;  // the letter of its one-dash form, 0 for none
  std::string usage;
  bool text = false;  // takes a text (empty by default); otherwise a switch, off by default
};

struct HelpGroup {
  std::string id;
  std::string title;
};

struct HelpNode {
  std::string use;  // its word, then any argument placeholders
  std::string shortText;
  std::string longText;
  std::string example;
  // The usage's words after the program's name for a page that no command
  // line of its own reaches; empty: the words of its path.
  std::string usage;
  std::vector<std::string> aliases;
  std::string group;  // the id of the parent's group it is listed under
  bool hidden = false;
  std::vector<HelpGroup> groups;   // declared for its children
  std::vector<HelpNode> children;  // in the order added
  std::vector<HelpFlag> flags;     // in the order added

  // The first word of `use`.
  std::string name() const;
  bool answersTo(std::string_view word) const;
  const HelpFlag* flag(std::string_view flagName) const;
};

// The nodes from the root to where the words lead, and how many words were
// followed; a word leads to a child by its name or one of its aliases.
struct HelpPath {
  std::vector<const HelpNode*> nodes;
  size_t used = 0;
};
HelpPath findHelpNode(const HelpNode& root, Args words);

// The whole tree: the help groups' commands, then, with a registry, the
// shell's targets grouped by family under a hidden `actions` node.
HelpNode helpTree(const ipc::Registry* registry);

// The builders of helpTree.
HelpNode launcherCommand(const cli::Command& row, const ipc::Registry* registry);
HelpNode targetCommand(const ipc::Target& target, const ipc::Registry& registry);
HelpNode functionCommand(const ipc::Function& fn);
// Long flags of the list, each paired with the one-letter flag that has the
// same description; --help and lone short flags are left out.
void addFlags(HelpNode& node, const std::vector<cli::Flag>& flags);

}  // namespace nexil::help
