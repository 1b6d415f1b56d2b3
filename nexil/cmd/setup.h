// `nexil setup`: its sub-words (a table, as `cli` has), and otherwise the
// payload's own setup script, which `reinstall`, `uninstall` and a
// non-interactive `install` are handed over to as well.
#pragma once

#include <string>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

// The second argument chooses a sub-word; a missing or unknown one, or one
// that declines, hands every argument after `setup` to the setup script.
std::optional<int> setupWord(Args words);

// `reinstall` and `uninstall`: the setup script with the word in front.
std::optional<int> setupScriptWord(Args words);

// The installer's maintenance words, after `setup` and after `cli`.
std::optional<int> backupWord(Args words);
std::optional<int> configWord(Args words);
std::optional<int> infoWord(Args words);
std::optional<int> myChangesWord(Args words);
std::optional<int> rollbackWord(Args words);

// The handing over never returns.

// Reads leading `-c`/`--config PATH` options, puts `word` (when not empty)
// in front of the rest and runs the setup script with them.
[[noreturn]] void runSetupCommand(const std::string& word, Args args);

// Replaces the program with ./setup in the payload directory.
[[noreturn]] void runSetup(Args args, const std::string& configPath);

}  // namespace nexil::cmd
