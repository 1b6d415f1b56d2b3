/*
 * Reads the generated colour files into one dictionary and passes it to the writer of each
 * selected target. The inputs are merged and the derived colours added before any writer starts,
 * so a bad input leaves every target untouched. The writers then run one after another, and the
 * first error ends the run. The engine's entry uses the same path with reload off and folds the
 * error into one text.
 */
#include "accel/theming/terminals/run.h"

#include "accel/theming/app_theming/terminal_target.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/tools.h"
#include "accel/theming/terminals/writers.h"

namespace accel::terminals {

// Later inputs override earlier ones: a primary of #112233 in the SCSS and #445566 in the palette
// ends as #445566. derive comes last because it must see the merged colours, not those of a single
// file.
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
  colours.update(*palette);
  colours.update(*terminal);
  if (auto ok = derive(colours); !ok) return std::unexpected(std::move(ok.error()));
  return colours;
}

std::expected<void, Exc> run(const Args& args, bool reload) {
  auto colours = colours_of(args);
  if (!colours) return std::unexpected(std::move(colours.error()));
  const std::string home = py::expanduser("~");

  // No list means every target, an empty list means none, and "all" works anywhere in the list. An
  // unknown name matches nothing and raises no error.
  auto selected = [&](std::string_view name) {
    if (!args.terminals) return true;
    for (const auto& n : *args.terminals)
      if (n == "all" || n == name) return true;
    return false;
  };
  // Walking the table instead of the request fixes the order and writes a target once even if it
  // was named twice.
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
    } else if (name == "starship") {
      done = starship(*colours, home + "/.config/starship/vl-palette.toml", home);
    } else if (name == "omp" || name == "btop") {
      // These two also see the palette file's non-string values; without
      // the file they make do with the colour dictionary.
      bool is_omp = name == "omp";
      auto write = [&](const Dict& d) {
        return is_omp ? omp(d, home + "/.config/oh-my-posh/vl-auto.json")
                      : btop(d, home + "/.config/btop/themes/vl-auto.theme", home);
      };
      // omp merges in the terminal colours file as well as the palette; btop takes the palette
      // only.
      auto both = is_omp ? merged(*colours, args.colors, args.terminal_json) : merged(*colours, args.colors);
      done = both ? write(*both) : std::unexpected(both.error());
      // Only FileNotFoundError is recovered from, by writing again with the plain dictionary. Any
      // other error stays in `done` and ends the run below.
      if (!done && done.error().type == "FileNotFoundError") {
        pyrt::stdout_write("Warning: " + args.colors + " not found, " + (is_omp ? "oh-my-posh" : "btop") +
                           " theme may be incomplete\n");
        done = write(*colours);
      }
    } else if (name == "lazygit") {
      done = lazygit(*colours, home + "/.config/lazygit/vl-theme.yml", home);
    } else if (name == "yazi") {
      done = yazi(*colours, home + "/.config/yazi/flavors/vl-auto.yazi/flavor.toml", home);
    } else {
      // Takes whatever name is left, which today is only fuzzel. A name added to kTargets without
      // a branch of its own would be written as fuzzel.
      done = fuzzel(*colours, home + "/.config/fuzzel/fuzzel_theme.ini");
    }
    if (!done) return done;
  }
  return {};
}

app_theming::Result<void> apply_writers(const std::string& scss, const std::string& palette,
                                        const std::string& terminal_json, const std::vector<std::string>& names) {
  // `names` fills the optional even when it is empty, so an empty list selects nothing here
  // instead of everything.
  Args args{scss, palette, terminal_json, names};
  auto done = run(args, false);
  if (!done)
    return app_theming::fail(app_theming::ErrorKind::Other, done.error().type + ": " + done.error().message);
  return {};
}

void install_writers() { terminal_target::detail::set_apply_native(apply_writers); }

}  // namespace accel::terminals
