// `__private-file`: the shell's writes, copies and moves of files that
// stay private to the user (everything under the file-creation mask 077,
// new files put in place by a rename), the screenshot shelf's state, a
// file's content to the clipboard, and gowall's shim directory.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

int runPrivateFile(Args words);

std::expected<void, std::string> writePrivateFile(const std::string& path, int input);
std::expected<void, std::string> copyPrivateFile(const std::string& source, const std::string& target);
std::expected<void, std::string> prepareShelf(const std::string& state, const std::string& screenshots);
std::expected<void, std::string> prepareGowallShims(const std::string& dir);

std::optional<int> privateFileWord(Args words);

}  // namespace nexil::cmd
