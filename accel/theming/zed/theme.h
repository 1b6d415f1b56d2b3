// The Zed theme family "nexil Material": six themes from the generated
// SCSS, palette and terminal files, and the `zed-themegen` command that
// writes it to ~/.config/zed/themes/vl-theme.json.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace accel::zed {

// The whole file, final line feed included. Never fails: an input that
// cannot be read or decoded is empty, and an empty palette takes the
// built-in one. An empty template path means no template.
std::string render_theme(const std::string& scss, const std::string& palette, const std::string& terminal,
                         const std::string& template_path);

struct Settings {
  std::string colors, output, scss, template_path, terminal;
};

// The defaults, from HOME and the working directory at the time of the call.
Settings defaults();

// The usage text, with the defaults computed at start.
std::string usage(std::string_view program, const Settings& defaults);

// The flags and positional arguments over the defaults, or the exit code
// with the text for standard error.
struct ParseExit {
  int code;
  std::string err;
};
std::variant<Settings, ParseExit> parse(std::string_view program, std::span<const std::string> args,
                                        const Settings& defaults);

int run_cli(std::string_view program, std::span<const std::string> args);

// The command table's entry: the program path as given, then the arguments.
int command(std::span<const std::string> args);

}  // namespace accel::zed
