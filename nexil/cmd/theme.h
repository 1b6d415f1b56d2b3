// `nexil theme list-targets|inspect|doctor|scaffold|apply`: the theming
// targets of the installed shell, listed, looked into, diagnosed, started
// and applied.
#pragma once

#include <expected>
#include <string>

#include "nexil/cmd/handler.h"

namespace nexil::cmd {

std::optional<int> themeWord(Args words);

// The command on the words after `theme`; -1 when the dispatcher of
// `apply` was ended by a signal.
int runTheme(Args args);

// The shell payload the command works on: the one of the bash launcher
// when it is a whole payload (an executable setup and shell.qml), else
// the installation's setup directory.
std::string themeRoot();

// The full option name of a word: the name itself or the one it is a
// unique prefix of.
std::expected<std::string, std::string> themeFlag(const std::string& word);

// Whether a word is an option rather than a value: a dash and more, and
// not a number (-5 and -1.5 are values).
bool isOption(const std::string& word);

}  // namespace nexil::cmd
