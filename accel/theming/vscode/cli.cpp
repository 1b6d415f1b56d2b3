/*
 * Turns the command line into one of three jobs: strip the theme from forks, list the forks, or
 * theme them. Parsing gives either Options or a Stop that carries the exit status. Theming first
 * waits for finish_before_reading, then handles one fork at a time, so that a failure in one is
 * reported and the next still gets its turn. Results are collected in a map by fork key, and both
 * theming and stripping exit with 0 as soon as one fork succeeded.
 */
#include "accel/theming/vscode/cli.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <variant>

#include "accel/palette/publication/reading.h"
#include "accel/runtime/gojsonv/quote.h"
#include "accel/theming/gotheme/string_map.h"
#include "accel/theming/vscode/colour.h"
#include "accel/theming/vscode/files.h"
#include "accel/theming/vscode/forks.h"
#include "accel/theming/vscode/package.h"
#include "accel/theming/vscode/settings.h"
#include "accel/theming/vscode/theme.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/xdg.h"

namespace accel::vscode {

namespace {

// The paths start as the defaults and are overwritten by flags. Each -forks adds one key, and an
// empty list means that the forks are looked up on disk.
struct Options {
  Defaults paths;
  std::vector<std::string> forks;
  bool list_forks = false;
  bool strip = false;
};

// An early end of parsing. run_cli prints the usage in either case, so -h differs only in its
// status 0 and its missing message.
struct Stop {
  int status;
  std::string message;  // before the usage; empty for -h
};

// Follows symbolic links, so a dangling link counts as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}
bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Defaults defaults() {
  const std::string home = base::need_home(base::home_text());
  const std::string g = join({home, ".local/state/quickshell/user/generated"});
  return {join({g, "palette.json"}), join({g, "material_colors.scss"}), join({g, "terminal.json"})};
}

// Only these exact spellings, as in Go's strconv.ParseBool. "yes" or "tRUE" gives nullopt, which
// parse reports as an error.
std::optional<bool> parse_bool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// Follows the rules of Go's flag package: one or two dashes mean the same, and a value follows
// after "=" or as the next word. Parsing ends at the first word that is no flag, and the words
// from there on are not looked at.
std::variant<Options, Stop> parse(std::span<const std::string> args, const Defaults& d) {
  Options o;
  o.paths = d;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // The size test covers an empty word and a lone "-", both of which are ordinary words.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      // A bare "--" ends the flags.
      if (arg.size() == 2) break;
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Stop{2, "bad flag syntax: " + arg};
    // Moved on before the value is looked for, so args[i] is now the word after the flag.
    ++i;
    std::optional<std::string> value;
    // Split at the first "=" only: "-colors=a=b" gives the value "a=b". "-colors=" gives an empty
    // value that is still present, so the next word is not consumed.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // A switch takes a value only after "=". In "-strip false" the switch is turned on, and
    // "false" then ends the parsing as an ordinary word.
    bool* flag = name == "list-forks" ? &o.list_forks : name == "strip" ? &o.strip : nullptr;
    if (flag) {
      if (!value) {
        *flag = true;
        continue;
      }
      const auto b = parse_bool(*value);
      if (!b) return Stop{2, "invalid boolean value " + gojsonv::go_quote(*value) + " for -" + name + ": parse error"};
      *flag = *b;
      continue;
    }
    std::string* text = name == "colors"          ? &o.paths.colors
                        : name == "scss"          ? &o.paths.scss
                        : name == "terminal-json" ? &o.paths.terminal
                                                  : nullptr;
    if (!text && name != "forks") {
      // Tested after the defined flags, and only these two names end with status 0.
      if (name == "h" || name == "help") return Stop{0, ""};
      return Stop{2, "flag provided but not defined: -" + name};
    }
    if (!value) {
      if (i == args.size()) return Stop{2, "flag needs an argument: -" + name};
      // The next word is taken whatever it looks like, so "-colors -strip" sets the path to
      // "-strip".
      value = args[i++];
    }
    if (text) *text = *value;
    else o.forks.push_back(*value);
  }
  return o;
}

void list_forks() {
  std::string out = "Known VSCode forks:\n";
  for (const Fork& f : kForks) {
    // A fork counts as present when the directory of its settings file exists, even without the
    // file itself. generate_all_themes uses the same test.
    const bool present = is_dir(dir_of(get_settings_path(f.name)));
    const bool ext = is_dir(join({get_extensions_dir(f.key), kExtensionName}));
    out += "  [" + std::string(present ? "✓" : "✗") + "] " + std::string(f.key) + ": " + std::string(f.name) +
           " (ext: " + (ext ? "✓" : "✗") + ")\n";
  }
  (void)base::out(out);
}

// One fork stripped: only its settings decide the result.
bool strip_fork(std::string_view key, const std::string& name) {
  remove_extension(key);
  unregister_extension(key);
  clean_legacy_extensions(key);
  return restore_settings(get_settings_path(name));
}

int strip(const std::vector<std::string>& named) {
  std::vector<std::string> keys = named;
  // Without named keys, a fork is picked if it has a settings file or still has the extension, so
  // that leftovers of either kind are found.
  if (keys.empty())
    for (const Fork& f : kForks)
      if (exists(get_settings_path(f.name)) || is_dir(join({get_extensions_dir(f.key), kExtensionName})))
        keys.emplace_back(f.key);
  // Keyed by fork, so a key named twice is handled twice but counted once. Unknown keys are passed
  // over without a message or an entry.
  std::map<std::string, bool> results;
  for (const std::string& key : keys) {
    const auto name = fork_name(key);
    if (!name) continue;
    const bool ok = strip_fork(key, *name);
    results.insert_or_assign(key, ok);
    if (ok) (void)base::out("  ✓ " + *name + "\n");
    else (void)base::err("  ✗ " + *name + "\n");
  }
  std::size_t done = 0;
  for (const auto& [_, ok] : results) done += ok;
  (void)base::out("Stripped themes from " + std::to_string(done) + "/" + std::to_string(results.size()) + " forks\n");
  // Nothing found to strip also ends with 1, after the line "0/0 forks".
  return done >= 1 ? 0 : 1;
}

// A file an editor reads while it starts: replaced whole where it can be.
std::expected<void, std::string> write_manifest(const std::string& path) {
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Direct;
  opts.durable = true;
  opts.create_mode = 0644;
  opts.temp_prefix = ".package.json.";
  if (auto written = base::write_file(path, extension_manifest(), opts); !written)
    return std::unexpected(writer_text(path, written.error()));
  return {};
}

// The theme installed into one present fork; none when it is not present.
std::optional<std::expected<void, std::string>> generate_theme_for_fork(const std::string& key, const std::string& name,
                                                                        const std::string& colors,
                                                                        const std::string& terminal,
                                                                        const std::string& scss_path) {
  using Failed = std::unexpected<std::string>;
  const std::string settings = get_settings_path(name);
  // Tested before anything is read or created, so an absent fork gets no directories and is not
  // reported as failed.
  if (!is_dir(dir_of(settings))) return std::nullopt;
  auto palette = read_string_map_json(colors);
  if (!palette) return Failed("could not read " + colors);
  // Optional input: if the SCSS cannot be parsed, the theme is made without it. Only the palette
  // is required.
  std::optional<gotheme::StringMap> scss;
  if (auto parsed = gotheme::parse_scss(scss_path)) scss = std::move(*parsed);
  if (!terminal.empty())
    if (auto term = read_string_map_json(terminal)) {
      // With no SCSS variables the terminal colours stand alone.
      if (!scss && !term->empty()) scss.emplace();
      // Terminal values replace SCSS variables of the same name. scss is set whenever this loop
      // has an entry to store, because the line above creates it for a non-empty map.
      for (const auto& [k, v] : *term) scss->insert_or_assign(k, v);
    }
  // From here on the fork is changed. The palette has been read by now, so an unreadable one
  // leaves the installed extension as it was.
  clean_legacy_extensions(key);
  const std::string dir = join({get_extensions_dir(key), kExtensionName});
  if (auto made = mkdir_all(dir); !made) return Failed("failed to create extension dir: " + made.error());
  const std::string manifest = join({dir, "package.json"});
  auto current = read_file(manifest);
  // A manifest that already names the light theme's file is kept. One that is missing, or that
  // does not mention it, is written anew.
  if (!current || current->find(kLightTheme.file) == std::string::npos)
    if (auto w = write_manifest(manifest); !w) return Failed("failed to write extension manifest: " + w.error());
  // Only a warning: the theme is still written and selected, and the fork counts as themed.
  if (auto r = register_extension(key); !r) (void)base::err("  warn: extensions.json registration failed: " + r.error() + "\n");
  // File and label come from the same variant, so the settings select the theme that is written
  // here.
  const ThemeVariant& variant = theme_variant(*palette);
  const std::string theme = join({dir, "themes", variant.file});
  if (auto made = mkdir_all(dir_of(theme)); !made) return Failed("failed to write theme: " + made.error());
  const std::string text = render_theme(*palette, scss ? &*scss : nullptr);
  if (auto w = replace_file(theme, text); !w) return Failed("failed to write theme: " + w.error());
  // Last, so that the settings never point to a theme whose writing has just failed.
  if (auto r = apply_theme(settings, variant.label); !r) return Failed(r.error());
  // Success has to be spelled out, since a plain {} would be the empty optional, which means that
  // the fork is not present.
  return std::expected<void, std::string>{};
}

}  // namespace

// Shows the defaults it is given, not the values parsed so far, so a path set before a faulty flag
// does not appear in it.
void usage(std::string_view program, const Defaults& d) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  out += "  -colors string\n    \t (default " + gojsonv::go_quote(d.colors) + ")\n";
  out += "  -forks value\n    \tFork key(s) to target\n";
  out += "  -list-forks\n    \tList known forks and exit\n";
  out += "  -scss string\n    \t (default " + gojsonv::go_quote(d.scss) + ")\n";
  out += "  -strip\n    \tRemove nexil theme extension and clean settings.json\n";
  out += "  -terminal-json string\n    \t (default " + gojsonv::go_quote(d.terminal) + ")\n";
  (void)base::err(out);
}

std::map<std::string, bool> generate_all_themes(const std::string& colors, const std::string& terminal,
                                                const std::string& scss, const std::vector<std::string>& named) {
  std::vector<std::string> keys = named;
  if (keys.empty())
    for (const Fork& f : kForks)
      if (is_dir(dir_of(get_settings_path(f.name)))) keys.emplace_back(f.key);
  std::map<std::string, bool> results;
  for (const std::string& key : keys) {
    const auto name = fork_name(key);
    if (!name) {
      (void)base::err("Unknown fork: " + key + "\n");
      continue;
    }
    auto r = generate_theme_for_fork(key, *name, colors, terminal, scss);
    // A named fork that is not present has no entry. If it was the only one, the total is "0/0"
    // and run_cli returns 1.
    if (!r) continue;
    results.insert_or_assign(key, r->has_value());
    if (*r) (void)base::out("  ✓ " + *name + "\n");
    else (void)base::err("  ✗ " + *name + ": " + r->error() + "\n");
  }
  return results;
}

int run_cli(std::string_view program, std::span<const std::string> args) {
  const Defaults d = defaults();
  auto parsed = parse(args, d);
  if (const Stop* stop = std::get_if<Stop>(&parsed)) {
    if (!stop->message.empty()) (void)base::err(stop->message + "\n");
    usage(program, d);
    return stop->status;
  }
  const Options& o = std::get<Options>(parsed);
  // Strip wins when both switches are given. Neither of these two jobs reads the palette, so they
  // come before the wait below.
  if (o.strip) return strip(o.forks);
  if (o.list_forks) {
    list_forks();
    return 0;
  }
  // Themed from one run's whole set, never from a killed publication's
  // mix.
  const std::string inputs[] = {o.paths.colors, o.paths.terminal, o.paths.scss};
  // The directory is that of the default palette even when flags name other files, while the
  // inputs are the paths really used. On failure no fork has been touched.
  if (auto ready = publication::finish_before_reading(dir_of(d.colors), inputs); !ready) {
    (void)base::err(ready.error().text + "\n");
    return 1;
  }
  const auto results = generate_all_themes(o.paths.colors, o.paths.terminal, o.paths.scss, o.forks);
  std::size_t done = 0;
  for (const auto& [_, ok] : results) done += ok;
  (void)base::out("Generated themes for " + std::to_string(done) + "/" + std::to_string(results.size()) + " forks\n");
  return done >= 1 ? 0 : 1;
}

int command(std::span<const std::string> args) {
  // Guards the access to args[0], which an empty span does not allow.
  if (args.empty()) return run_cli("", args);
  return run_cli(args[0], args.subspan(1));
}

}  // namespace accel::vscode
