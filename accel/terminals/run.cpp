/*
 * Merges colours from an optional SCSS file and two JSON files, then passes them to one writer per
 * selected terminal. colours_of builds the dictionary; run stops at the first error, so terminals
 * handled before it keep their new files. install_writers registers apply_writers, which takes the
 * same path without a reload and turns the exception into a plain error text.
 */
#include "accel/terminals/run.h"

#include "accel/app_theming/terminal_target.h"
#include "accel/py/py.h"
#include "accel/pyrt/exc.h"
#include "accel/terminals/colours.h"
#include "accel/terminals/writers.h"

namespace accel::terminals {

std::expected<Dict, Exc> colours_of(const Args& args) {
  Dict colours;
  if (!args.scss.empty()) {
    auto scss = scss_colors(args.scss);
    if (!scss) return std::unexpected(std::move(scss.error()));
    colours = std::move(*scss);
  }
  auto palette = load_json_colors(args.colors);
  if (!palette) return std::unexpected(std::move(palette.error()));
  auto terminal = load_json_colors(args.terminal_json);
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  // Later updates win, so a terminal colour replaces the palette's, which replaces the SCSS one.
  // derive comes last to work on the merged set.
  colours.update(*palette);
  colours.update(*terminal);
  if (auto ok = derive(colours); !ok) return std::unexpected(std::move(ok.error()));
  return colours;
}

std::expected<void, Exc> run(const Args& args, bool reload) {
  auto colours = colours_of(args);
  if (!colours) return std::unexpected(std::move(colours.error()));
  const std::string home = py::expanduser("~");

  // No list selects every target, an empty list selects none, and "all" counts anywhere in the
  // list.
  auto selected = [&](std::string_view name) {
    if (!args.terminals) return true;
    for (const auto& n : *args.terminals)
      if (n == "all" || n == name) return true;
    return false;
  };
  for (std::string_view name : kTargets) {
    if (!selected(name)) continue;
    std::expected<void, Exc> done;
    if (name == "kitty") {
      done = kitty(*colours, home + "/.config/kitty/current-theme.conf", home, reload);
    } else if (name == "alacritty") {
      done = alacritty(*colours, home + "/.config/alacritty/colors.toml", home);
    } else if (name == "foot") {
      done = foot(*colours, home);
    } else if (name == "wezterm") {
      done = wezterm(*colours, home + "/.config/wezterm/colors.lua", home);
    } else if (name == "ghostty") {
      done = ghostty(*colours, home);
    } else if (name == "konsole") {
      done = konsole(*colours, home);
    } else {
      // Reached by a name in kTargets without a branch above, so an added target fails visibly
      // instead of being skipped.
      done = std::unexpected(pyrt::exc("NotImplementedError", "the " + std::string(name) +
                                                                  " theme writer is not built into this nexil-accel yet"));
    }
    if (!done) return done;
  }
  return {};
}

app_theming::Result<void> apply_writers(const std::string& scss, const std::string& palette,
                                        const std::string& terminal_json, const std::vector<std::string>& names) {
  // Filled by position: the three paths are all strings, so a swapped pair would still compile.
  Args args{scss, palette, terminal_json, names};
  auto done = run(args, false);
  if (!done)
    return app_theming::fail(app_theming::ErrorKind::Other, done.error().type + ": " + done.error().message);
  return {};
}

void install_writers() { terminal_target::detail::set_apply_native(apply_writers); }

}  // namespace accel::terminals
