// What the Spotify target does with the outside Spicetify program, with
// Spotify's installation and with its running clients: Spicetify's INI
// configuration, its runs, the client's interface folder and whether
// Spicetify patched it, the wrapper script a patched client loads, and the
// user's clients with their DevTools ports.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/paths.h"
#include "base/proc.h"

namespace accel::spicetify_target {

using app_theming::Json;
using app_theming::Paths;
using app_theming::Result;

// The target itself: both themes written from the palette, Spicetify's
// configuration changed where it differs, and the result brought into the
// client, by a copy of user.css into a patched one or else by
// `spicetify apply`, then a DevTools reload. `args` is empty or
// `--theme NAME`.
Result<void> run(const Paths& paths, const Json& config, std::span<const std::string> args);

// <colors root>/templates/<name> rendered with `values`.
Result<std::string> template_file(const std::string& colors_root, std::string_view name,
                                  const app_theming::files::TemplateValues& values);

// The base of the NexilTUI stylesheet: the current user.css while it is
// not one of ours, else the community text theme, downloaded.
Result<std::string> text_css(const std::string& log_dir, const std::string& path,
                             const std::optional<std::string>& current);

// What the theme build hands back to the run: both stylesheets as written.
struct Themes {
  std::string nexil;
  std::string tui;
};

// Writes Themes/Nexil and Themes/NexilTUI (user.css and color.ini each)
// under the Spicetify directory.
Result<Themes> build_themes(const Paths& paths, const Json& config, const Json& palette,
                            const std::string& spicetify_dir);

// The trimmed value of the first line whose key (before its first "=" or
// ":", trimmed) equals `key` ignoring ASCII case, in `section` when given.
std::optional<std::string> ini(std::string_view text, std::string_view key, std::optional<std::string_view> section);

// `spicetify <args>`, standard input on the null device, both outputs
// captured, within the engine's module limit; an unsuccessful run is
// logged in `log_dir`. Only a start failure is an error.
Result<base::proc::Result> command(const std::string& log_dir, const std::vector<std::string>& args);

// The client's interface folder named by spotify_path in [Setting].
std::optional<std::string> xpui(std::string_view home, std::string_view config_text);

// index.html loads the wrapper and links user.css.
bool patched(const std::string& xpui);

// Provides helper/spicetifyWrapper.js where index.html loads it and it is
// missing or empty.
Result<void> wrapper(const Paths& paths, const std::string& xpui);

// The user's running Spotify clients: process id to DevTools port text.
std::map<std::int32_t, std::optional<std::string>> processes(const Paths& paths);

namespace detail {
// Natural order: runs of digits compare as numbers.
bool natural_less(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace accel::spicetify_target
