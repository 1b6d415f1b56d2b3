/*
 * Brings Steam's look in line with the desktop in one pass: gates, lock, skin, configuration
 * values, stylesheets, configuration write. The gates come before the lock, so a run with nothing
 * to do takes none. ensure_skin yields the skin folders that css_outputs turns into stylesheet
 * paths, and colour_css renders one text for all of them. The changed configuration stays in
 * memory until the stylesheets are written, so an error in the palette, the font or the finishing
 * stylesheet leaves config.json as it was. Errors travel up through Result.
 */
#include "accel/theming/app_theming/steam_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/app_theming/workers.h"
#include "base/clock.h"
#include "base/hooks.h"
#include "base/proc.h"


namespace accel::steam_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

namespace {

namespace fs = std::filesystem;

// Where the skin comes from. Only a checkout of exactly this commit is
// installed: Millennium loads the skin's CSS and scripts into Steam, so a
// moved branch must not bring in code nobody has looked at. Until a
// reviewed commit is chosen, nothing is fetched: an absent skin stays
// absent, the log says how to install it by hand, and the rest of the
// target runs as with a skin that is still missing after an installation.
constexpr std::string_view kSkinRepository = "";
// install_skin compares this with the output of rev-parse, so only a full hash in lower case can
// pass; an abbreviation, a branch or a tag would be refused even after a successful fetch.
constexpr std::string_view kSkinCommit = "";

constexpr std::string_view kMillenniumDir = "/usr/lib/millennium";
// Asked in this order; the first one pacman knows ends the search.
constexpr std::string_view kMillenniumPackages[] = {"millennium-bin", "millennium", "millennium-git"};
constexpr std::chrono::milliseconds kChildLimit = app_theming::kModuleTimeLimit;

// The environment is consulted only in builds with test hooks. There a variable that is set wins
// even when it is empty, because only a null pointer leads to the fallback.
std::string setting(const char* variable, std::string_view fallback) {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv(variable)) return v;
  }
  return std::string(fallback);
}

// One CSS custom property and the palette roles that can supply it, in order of preference: a
// later role counts only when the earlier ones have no colour.
struct Row {
  std::string_view property;
  std::vector<std::string> roles;
};

// The order here is the order of the lines in the stylesheet, and the tests check lines by index
// and by total, so adding or moving a row means changing them too. The table is built on the first
// call and lives until the program ends, which keeps the returned reference valid.
const std::vector<Row>& colour_rows() {
  static const std::vector<Row> rows = {
      {"--md-sys-color-primary", {"app_accent", "primary"}},
      {"--md-sys-color-on-primary", {"app_on_accent", "on_primary"}},
      {"--md-sys-color-primary-container", {"app_accent_container", "primary_container"}},
      {"--md-sys-color-on-primary-container", {"on_primary_container"}},
      {"--md-sys-color-primary-fixed", {"primary_fixed", "primary_container"}},
      {"--md-sys-color-primary-fixed-dim", {"primary_fixed_dim", "primary"}},
      {"--md-sys-color-on-primary-fixed", {"on_primary_fixed", "on_primary_container"}},
      {"--md-sys-color-on-primary-fixed-variant", {"on_primary_fixed_variant", "on_primary_container"}},
      {"--md-sys-color-secondary", {"secondary"}},
      {"--md-sys-color-on-secondary", {"on_secondary"}},
      {"--md-sys-color-secondary-container", {"secondary_container"}},
      {"--md-sys-color-on-secondary-container", {"on_secondary_container"}},
      {"--md-sys-color-secondary-fixed", {"secondary_fixed", "secondary_container"}},
      {"--md-sys-color-secondary-fixed-dim", {"secondary_fixed_dim", "secondary"}},
      {"--md-sys-color-on-secondary-fixed", {"on_secondary_fixed", "on_secondary_container"}},
      {"--md-sys-color-on-secondary-fixed-variant", {"on_secondary_fixed_variant", "on_secondary_container"}},
      {"--md-sys-color-tertiary", {"tertiary"}},
      {"--md-sys-color-on-tertiary", {"on_tertiary"}},
      {"--md-sys-color-tertiary-container", {"tertiary_container"}},
      {"--md-sys-color-on-tertiary-container", {"on_tertiary_container"}},
      {"--md-sys-color-tertiary-fixed", {"tertiary_fixed", "tertiary_container"}},
      {"--md-sys-color-tertiary-fixed-dim", {"tertiary_fixed_dim", "tertiary"}},
      {"--md-sys-color-on-tertiary-fixed", {"on_tertiary_fixed", "on_tertiary_container"}},
      {"--md-sys-color-on-tertiary-fixed-variant", {"on_tertiary_fixed_variant", "on_tertiary_container"}},
      {"--md-sys-color-error", {"error"}},
      {"--md-sys-color-on-error", {"on_error"}},
      {"--md-sys-color-error-container", {"error_container"}},
      {"--md-sys-color-on-error-container", {"on_error_container"}},
      {"--md-sys-color-background", {"app_background", "background"}},
      {"--md-sys-color-on-background", {"app_foreground", "on_background"}},
      {"--md-sys-color-surface", {"app_background", "surface"}},
      {"--md-sys-color-on-surface", {"app_foreground", "on_surface"}},
      {"--md-sys-color-surface-variant", {"app_surface_elevated", "surface_variant"}},
      {"--md-sys-color-on-surface-variant", {"app_subtext", "on_surface_variant"}},
      {"--md-sys-color-surface-dim", {"app_background", "surface_dim"}},
      {"--md-sys-color-surface-bright", {"app_surface_popup", "surface_bright"}},
      {"--md-sys-color-surface-container-lowest", {"app_background", "surface_container_lowest"}},
      {"--md-sys-color-surface-container-low", {"app_surface", "surface_container_low"}},
      {"--md-sys-color-surface-container", {"app_surface", "surface_container"}},
      {"--md-sys-color-surface-container-high", {"app_surface_elevated", "surface_container_high"}},
      {"--md-sys-color-surface-container-highest", {"app_surface_popup", "surface_container_highest"}},
      {"--md-sys-color-outline", {"app_border", "outline"}},
      {"--md-sys-color-outline-variant", {"app_border_subtle", "outline_variant"}},
      {"--md-sys-color-inverse-surface", {"inverse_surface", "app_foreground"}},
      {"--md-sys-color-inverse-on-surface", {"inverse_on_surface", "app_background"}},
      {"--md-sys-color-inverse-primary", {"inverse_primary", "app_accent"}},
      {"--md-sys-color-shadow", {"shadow"}},
      {"--md-sys-color-scrim", {"scrim", "shadow"}},
      {"--md-sys-color-surface-tint", {"app_accent", "primary"}},
      {"--md-sys-color-source-color", {"source_color", "app_accent", "primary"}},
  };
  return rows;
}

// A child whose output nobody reads, with the engine's time limit; one
// stopped at it is the error, named with the program (argv[0]).
Result<base::proc::Result> run_quiet(const std::string& program, std::vector<std::string> argv,
                                     std::optional<std::vector<std::string>> env = std::nullopt) {
  base::proc::Spec spec;
  spec.path = program;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = app_theming::child_limit(kChildLimit);
  auto r = base::proc::Run(spec);
  // Only the time limit becomes an error here. A child that did not start or that ended with
  // another status comes back as an ordinary result, so callers have to look at started, exited
  // and code themselves. The name is read from spec because argv has been moved into it.
  if (r.timed_out) return std::unexpected(app_theming::timed_out(spec.argv[0], spec.timeout));
  return r;
}

// A pacman that does not answer ends the probing: the next query would
// wait as long again.
Result<bool> millennium_installed() {
  // The folder alone is proof enough and spares starting pacman. On a system without pacman the
  // answer below is a plain no, not an error.
  if (app_theming::is_dir(std::string(kMillenniumDir))) return true;
  auto pacman = app_theming::command_path("pacman");
  if (!pacman) return false;
  for (std::string_view package : kMillenniumPackages) {
    auto r = run_quiet(*pacman, {"pacman", "-Q", std::string(package)});
    if (!r) return std::unexpected(r.error());
    // A query that could not start or ended non-zero counts as "not this package", and the next
    // name is tried.
    if (r->started && r->exited && r->code == 0) return true;
  }
  return false;
}

// Both halves are needed. They are read through the same variables and constants as in
// install_skin, so ensure_skin can decide before it creates any folder.
bool skin_source_configured() {
  return !setting("NEXIL_TEST_STEAM_SKIN_REPOSITORY", kSkinRepository).empty() &&
         !setting("NEXIL_TEST_STEAM_SKIN_COMMIT", kSkinCommit).empty();
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing and its name as taken.
bool exists_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// git with an environment that cannot point it at another repository than
// the one it is run in, and that never waits for a password.
std::vector<std::string> git_environment() {
  // The equals sign belongs to each prefix, so an entry is dropped only when its whole variable
  // name matches.
  static constexpr std::string_view kLocal[] = {
      "GIT_DIR=",
      "GIT_WORK_TREE=",
      "GIT_INDEX_FILE=",
      "GIT_OBJECT_DIRECTORY=",
      "GIT_ALTERNATE_OBJECT_DIRECTORIES=",
      "GIT_COMMON_DIR=",
      "GIT_NAMESPACE=",
      "GIT_PREFIX=",
      "GIT_TERMINAL_PROMPT=",
      "GIT_CONFIG_PARAMETERS=",
      "GIT_CONFIG=",
      "GIT_GRAFT_FILE=",
      "GIT_REPLACE_REF_BASE=",
      "GIT_SHALLOW_FILE=",
      "GIT_IMPLICIT_WORK_TREE=",
  };
  std::vector<std::string> env;
  for (auto& e : base::proc::Environment()) {
    bool drop = false;
    for (auto prefix : kLocal) drop = drop || e.starts_with(prefix);
    if (!drop) env.push_back(std::move(e));
  }
  // The loop has removed any inherited GIT_TERMINAL_PROMPT, so this is the only entry of that name
  // and git cannot pick up another value.
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

// Fetches the pinned commit alone into the empty staging folder and moves
// it into place once it has proved to be that commit with a skin.json.
Result<void> install_skin(const std::string& staging, const std::string& skin) {
  auto git = app_theming::command_path("git");
  if (!git) return fail_os(ENOENT);
  const std::string repository = setting("NEXIL_TEST_STEAM_SKIN_REPOSITORY", kSkinRepository);
  const std::string commit = setting("NEXIL_TEST_STEAM_SKIN_COMMIT", kSkinCommit);
  // One text for every way git can refuse; its own messages are discarded by the calls below.
  auto failed = [] { return fail(ErrorKind::Other, "could not install Millennium Material-Theme"); };
  if (repository.empty() || commit.empty()) return failed();
  auto env = git_environment();

  // Each step builds on the one before: an empty repository, the single commit without history or
  // tags, then its files. The commit is fetched by hash and no branch is named, so FETCH_HEAD is
  // what that hash brought. init takes the folder as an argument, the others enter it with -C.
  const std::vector<std::vector<std::string>> steps = {
      {"git", "init", "-q", staging},
      {"git", "-C", staging, "fetch", "-q", "--depth=1", "--no-tags", repository, commit},
      {"git", "-C", staging, "-c", "advice.detachedHead=false", "checkout", "-q", "FETCH_HEAD"},
  };
  for (const auto& argv : steps) {
    auto r = run_quiet(*git, argv, env);
    if (!r) return std::unexpected(r.error());
    // A git that could not be started carries an operating system error worth passing on; one that
    // ran and failed gets the general text.
    if (!r->started) return fail_os(r->error_code);
    if (!r->exited || r->code != 0) return failed();
  }
  // Built by hand because run_quiet discards the output, and here the printed hash is the point.
  // The limit and the environment are the same as for the steps above.
  base::proc::Spec head;
  head.path = *git;
  head.argv = {"git", "-C", staging, "rev-parse", "--verify", "HEAD"};
  head.env = env;
  head.in = base::proc::Input::Null;
  head.err = base::proc::Output::Discard;
  head.timeout = app_theming::child_limit(kChildLimit);
  auto r = base::proc::Run(head);
  if (r.timed_out) return std::unexpected(app_theming::timed_out("git", head.timeout));
  if (!r.started) return fail_os(r.error_code);
  // rev-parse ends its line with a newline, hence the one added to the commit. The comparison is
  // exact, so a HEAD that moved after the checkout is refused although every step succeeded.
  if (!r.exited || r.code != 0 || r.out != commit + "\n") return failed();
  if (!app_theming::is_file_nofollow(join(staging, "skin.json"))) return failed();

  // rename would silently replace an empty folder of that name, so a skin folder made in the
  // meantime has to be noticed first.
  if (exists_nofollow(skin)) return fail(ErrorKind::Other, "Material-Theme appeared during installation");
  // Both names share one parent folder, so the move is a single rename and the skin appears
  // complete or not at all.
  if (::rename(staging.c_str(), skin.c_str()) != 0) return fail_os(errno);
  return {};
}

// Returns the skin folders to write colours into, installing the skin when there is none. The list
// can be empty without an error when no source is configured; the caller then carries on with the
// remaining outputs.
Result<std::vector<std::string>> ensure_skin(const Paths& paths) {
  auto themes = media_targets::steam_themes(paths.home);
  if (!themes.empty()) return themes;

  auto roots = media_targets::steam_roots(paths.home);
  // The first root that exists gets the skin; if none does, the first in the list is used and
  // make_dirs creates what is missing. The list must not be empty.
  std::string root = roots[0];
  for (const auto& r : roots)
    if (app_theming::is_dir(r)) {
      root = r;
      break;
    }
  std::string parent = join(root, "millennium/themes");
  std::string skin = join(parent, "Material-Theme");
  // No usable skin was found, yet the name is taken. The entry is left untouched, since installing
  // would mean replacing somebody's files.
  if (exists_nofollow(skin)) return fail(ErrorKind::Other, "existing Material-Theme has no skin.json");
  // Asked before make_dirs, so that an unconfigured source leaves no empty themes folder behind.
  if (!skin_source_configured()) {
    app_theming::log(paths.generated, "Steam skin source not configured; install the Material-Theme skin by hand");
    return themes;
  }
  if (auto made = app_theming::make_dirs(parent); !made) return std::unexpected(made.error());

  auto since = base::clock::now().time_since_epoch();
  // A clock before the epoch gives 0 instead of a minus sign in the folder name. The process id
  // and the time together keep concurrent or repeated runs apart.
  long long nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::string staging = join(parent, ".Material-Theme-" + std::to_string(::getpid()) + "-" + std::to_string(nanos));
  // mkdir fails if the name exists, so from here on the folder is known to be new, empty and this
  // run's own to delete.
  if (::mkdir(staging.c_str(), 0777) != 0) return fail_os(errno);

  auto installed = install_skin(staging, skin);
  // After a successful rename the staging name is gone; on a failure it is still there and is
  // cleared away. Errors of the removal are dropped so that the installation's own error is the
  // one reported.
  if (exists_nofollow(staging)) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
  if (!installed) return std::unexpected(installed.error());
  // Looked up again, because the list from the start was taken before the new skin existed.
  return media_targets::steam_themes(paths.home);
}

// Turns two hex digits into decimal text, "b2" into "178". stoi throws on text that is no number,
// so the digits must have been checked before, which media_targets::color does by refusing a
// malformed colour.
std::string component(std::string_view hex) { return std::to_string(std::stoi(std::string(hex), nullptr, 16)); }

// Builds the whole stylesheet in memory: colour rows, finishing stylesheet, font rule. Nothing is
// written here, so any error leaves all outputs as they were.
Result<std::string> colour_css(const Paths& paths, const Json& palette) {
  std::string css = ":root {\n    --theme-color: \"Matugen\";\n    --hue-rotate: 220deg;\n\n";
  for (const auto& row : colour_rows()) {
    // Black stands in when none of the row's roles has a colour; a malformed colour is an error
    // instead.
    auto c = media_targets::color(palette, row.roles, "#000000");
    if (!c) return std::unexpected(c.error());
    std::string_view hex = *c;
    css += "    ";
    css += row.property;
    // The offsets skip the hash sign: "#b2c5ff" splits into b2, c5 and ff and becomes rgb(178,
    // 197, 255).
    css += ": rgb(" + component(hex.substr(1, 2)) + ", " + component(hex.substr(3, 2)) + ", " +
           component(hex.substr(5, 2)) + ");\n";
  }
  css += "}\n";
  std::string finish_path = join(paths.colors, "templates/steam-finish.css");
  auto finish = app_theming::read_input(finish_path);
  if (!finish) return app_theming::fail_os(finish.error().os_code());
  css += *finish;
  auto font = media_targets::font(paths.config);
  if (!font) return std::unexpected(font.error());
  // Without a configured font the rule is left out and the skin keeps its own.
  if (!font->empty()) {
    css += "\n/* The shell's interface font */\n";
    css += ":root *:not(.SVGIcon_Button):not([class*=\"Icon\"]):not(code):not(pre) {\n";
    css += "    font-family: \"" + *font + "\", \"Open Sans\", sans-serif !important;\n";
    css += "}\n";
  }
  return css;
}

// A set, so that a path reached both through a skin folder and through a Steam root is written
// once. Paths are compared as text: two spellings that lead to one file through a link remain two
// entries.
std::set<std::string> css_outputs(const Paths& paths, const std::vector<std::string>& themes) {
  std::set<std::string> out = {join(paths.generated, "steam-millennium-material.css")};
  for (const auto& skin : themes) out.insert(join(skin, "css/main/colors/matugen.css"));
  // Roots that do not exist are passed over, otherwise writing the stylesheet would create a Steam
  // folder where there is no Steam.
  for (const auto& root : media_targets::steam_roots(paths.home))
    if (app_theming::is_dir(root)) out.insert(join(root, "steamui/skins/Material-Theme/css/main/colors/matugen.css"));
  return out;
}

}  // namespace

// A switch that is off, no Steam and no Millennium all end in success, the last with a line in the
// log. A switch that is not a boolean is an error.
Result<void> steam(const Paths& paths, const Json& config) {
  auto on = editor_targets::toggle(config, "enableSteam", true);
  if (!on) return std::unexpected(on.error());
  if (!*on) return {};
  if (!media_targets::steam_installed(paths.home)) return {};
  auto millennium = millennium_installed();
  if (!millennium) return std::unexpected(millennium.error());
  if (!*millennium) {
    app_theming::log(paths.generated, "Steam theming requires Millennium");
    return {};
  }
  // Taken before ensure_skin, the first step that changes anything in Steam's folders, so that the
  // installation and all later writes fall under it.
  auto held = targets::lock(targets::Target::Steam, paths);
  if (!held) return std::unexpected(held.error());

  auto themes = ensure_skin(paths);
  if (!themes) return std::unexpected(themes.error());

  std::string config_path = join(paths.config, "millennium/config.json");
  auto before = app_theming::files::read(config_path);
  if (!before) return std::unexpected(before.error());
  // A missing file is treated as an empty object, so a first run creates the configuration with
  // just the values below.
  auto settings = app_theming::files::json_object(before->value_or("{}"));
  if (!settings) return std::unexpected(settings.error());
  // Copied before value_set changes settings in place; the comparison at the end needs the state
  // as read.
  const Json original = *settings;

  auto mode = media_targets::mode(paths.generated);
  if (!mode) return std::unexpected(mode.error());
  // Any mode other than "light" selects the dark appearance.
  const std::vector<std::pair<std::vector<std::string>, Json>> values = {
      {{"general", "injectCSS"}, true},
      {{"general", "injectJavascript"}, true},
      {{"themes", "activeTheme"}, "Material-Theme"},
      {{"themes", "allowedStyles"}, true},
      {{"themes", "allowedScripts"}, true},
      {{"themes", "conditions", "Material-Theme", "Color"}, "Matugen"},
      {{"themes", "conditions", "Material-Theme", "Appearance"}, *mode == "light" ? "Light" : "Dark"},
  };
  // Missing levels are created on the way down; a level that exists but is no object is an error,
  // and the file stays as it is.
  for (const auto& [keys, value] : values)
    if (auto set = app_theming::files::value_set(*settings, keys, value); !set) return std::unexpected(set.error());

  auto palette = media_targets::palette(paths.generated);
  if (!palette) return std::unexpected(palette.error());
  // Having no palette yet is not an error: the stylesheets are skipped and the configuration is
  // still brought up to date.
  if (*palette) {
    auto css = colour_css(paths, **palette);
    if (!css) return std::unexpected(css.error());
    for (const auto& output : css_outputs(paths, *themes))
      if (auto put = app_theming::files::put(output, *css); !put) return std::unexpected(put.error());
  }

  // Values are compared, not text, so a file that already says the same keeps its layout and
  // comments. Once a value differs, the whole file is written anew in the standard layout, without
  // comments.
  if (*settings == original) return {};
  auto written = app_theming::files::write(config_path, *before, jsonvalue::pretty(*settings) + "\n");
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace accel::steam_target
