// Shapes shared by the command handlers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/shell/text.h"

namespace nexil::cmd {

using Args = std::span<const std::string>;

// A handler that may decline: when `handled` is false the entry goes on as
// if its word had not matched.
struct Handled {
  int status = 0;
  bool handled = false;
};

using shell::trimSpace;
// The lines of `text` without their newlines; a final newline leaves an
// empty last line.
std::vector<std::string> splitLines(std::string_view text);
std::string joinWords(Args args);
// Filepath-style absolute path: joined to the working directory and cleaned.
std::string absPath(const std::string& p, bool* ok = nullptr);
// Directory part, as paths are split.
std::string dirName(const std::string& p);

}  // namespace nexil::cmd
