// `vscode-themegen`: lists the VS Code-family forks, installs the theme
// into all present (or the named) ones, or strips it, with the earlier
// generator's single-dash flags, texts and exit statuses.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace accel::vscode {

struct Defaults {
  std::string colors, scss, terminal;
};

// The 13-line usage, on standard error.
void usage(std::string_view program, const Defaults& defaults);

// Per fork key, whether it was themed; forks skipped have no entry.
std::map<std::string, bool> generate_all_themes(const std::string& colors, const std::string& terminal,
                                                const std::string& scss, const std::vector<std::string>& keys);

// 0, 1 or 2.
int run_cli(std::string_view program, std::span<const std::string> args);
// The dispatcher's entry: the program path first, then the words.
int command(std::span<const std::string> args);

}  // namespace accel::vscode
