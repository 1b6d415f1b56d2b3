/*
 * Turns the SCSS, palette and terminal files into one JSON theme family and writes it out as a
 * command. run_cli takes the defaults, lays the command line over them, waits for the inputs to be
 * ready, renders the text and only then touches the output path. Rendering builds a dark and a
 * light style, lets an optional template replace the alternative pair and lend its borders to the
 * main pair, then derives the borderless pair. Bad input files fall back to empty maps during
 * rendering, while bad flags, unready inputs and write errors end the run with a nonzero code.
 */
#include "accel/theming/zed/theme.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "accel/palette/publication/reading.h"
#include "accel/runtime/gojsonv/decode.h"
#include "accel/runtime/gojsonv/quote.h"
#include "accel/theming/gotheme/string_map.h"
#include "accel/theming/gotheme/write.h"
#include "accel/theming/vscode/files.h"
#include "accel/theming/zed/colour.h"
#include "accel/theming/zed/roles.h"
#include "accel/theming/zed/styles.h"
#include "accel/theming/zed/syntax.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/xdg.h"

#ifndef NEXIL_ZED_SCHEMA_HOST
// Can be set from the build; the schema path is appended directly, so the value carries no
// trailing slash.
#define NEXIL_ZED_SCHEMA_HOST "https://zed.dev"
#endif

namespace accel::zed {

namespace {

// Used as a whole, and only when no usable colour is left in the palette file; a palette with even
// one usable role is not topped up from here.
constexpr const char* kFallbackPalette[][2] = {
    {"primary", "#7aa2f7"},
    {"secondary", "#bb9af7"},
    {"tertiary", "#9ece6a"},
    {"error", "#f7768e"},
    {"surface", "#1a1b26"},
    {"surface_container_low", "#24283b"},
    {"surface_container", "#414868"},
    {"surface_container_high", "#565f89"},
    {"outline", "#565f89"},
    {"on_surface", "#c0caf5"},
    {"on_surface_variant", "#9aa5ce"},
    {"on_primary", "#1a1b26"},
};

// Drops the error text on purpose of the caller's rule that rendering goes on: a failed read
// counts as a file with no entries.
StringMap or_empty(std::expected<StringMap, std::string> read) { return read ? std::move(*read) : StringMap{}; }

// The rendered style of each appearance that the template's "themes"
// elements give; the later element of an appearance wins.
std::map<std::string, J> template_styles(const std::string& path, const Palettes& palettes) {
  // Holds at most the keys "dark" and "light". A file that is missing, undecodable or without a
  // "themes" array leaves it empty, and render_theme then uses the built styles.
  std::map<std::string, J> out;
  if (path.empty()) return out;
  auto bytes = vscode::read_file(path);
  if (!bytes) return out;
  auto doc = gojsonv::unmarshal_map(*bytes);
  if (doc.error || !doc.map) return out;
  const auto themes = doc.map->find("themes");
  if (themes == doc.map->end() || themes->second.kind() != J::Array) return out;
  // A malformed element is skipped by itself, so one bad entry does not discard the others.
  for (const J& element : themes->second.items()) {
    if (element.kind() != J::Map) continue;
    const auto appearance = element.members().find("appearance");
    const auto style = element.members().find("style");
    if (appearance == element.members().end() || appearance->second.kind() != J::String) continue;
    const std::string& mode = appearance->second.text();
    if (mode != "dark" && mode != "light") continue;
    if (style == element.members().end() || style->second.kind() != J::Map) continue;
    J rendered = render_template(style->second, palettes);
    // A result that is not a map is ignored, which leaves an earlier element of the same
    // appearance in place.
    if (rendered.kind() == J::Map) out[mode] = std::move(rendered);
  }
  return out;
}

J theme(const char* name, const char* appearance, J style_object) {
  return style({{"appearance", J::string(appearance)}, {"name", J::string(name)}, {"style", std::move(style_object)}});
}

std::string home_dir() { return base::need_home(base::home_text()); }

// True for whatever stat can reach, folders included, and symbolic links are followed. A path that
// cannot be examined counts as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string render_theme(const std::string& scss, const std::string& palette, const std::string& terminal,
                         const std::string& template_path) {
  // The raw map is kept beside the sanitized one because the terminal colours are parsed from it
  // further down.
  const StringMap raw_palette = or_empty(vscode::read_string_map_json(palette));
  StringMap hex = sanitize_hex_map(raw_palette);
  if (hex.empty())
    for (const auto& [role, value] : kFallbackPalette) hex.emplace(role, value);
  const StringMap scss_vars = or_empty(gotheme::parse_scss(scss));
  const StringMap terminal_map = or_empty(vscode::read_string_map_json(terminal));
  const StringMap term = gotheme::merge(parse_term_map(raw_palette), {parse_term_map(scss_vars), parse_term_map(terminal_map)});

  Styles built = build_styles(hex, term);
  auto from_template = template_styles(template_path, built.palettes);
  // Without a template for an appearance the alternative starts as a copy of the built style, and
  // the border copy below then changes nothing.
  J alt_dark = from_template.contains("dark") ? from_template["dark"] : built.dark.clone();
  J alt_light = from_template.contains("light") ? from_template["light"] : built.light.clone();
  // Must come before the themes are assembled: the main and borderless themes are both made from
  // these styles, so a later copy would miss them.
  apply_border_palette(built.dark, alt_dark);
  apply_border_palette(built.light, alt_light);
  // Replaces a "syntax" member the template may have supplied. It is set on the alternative styles
  // after the border step, and the built styles are left as they are.
  alt_dark.set("syntax", build_syntax_map(resolve_material_color("primary", "dark", built.palettes), "dark"));
  alt_light.set("syntax", build_syntax_map(resolve_material_color("primary", "light", built.palettes), "light"));

  J themes = J::array();
  themes.push(theme("nexil Dark", "dark", built.dark.clone()));
  themes.push(theme("nexil Light", "light", built.light.clone()));
  themes.push(theme("nexil Borderless Dark", "dark", make_borderless_style(built.dark)));
  themes.push(theme("nexil Borderless Light", "light", make_borderless_style(built.light)));
  // The alternative styles are moved because this is their last use; the built ones above are
  // cloned since the borderless themes still read them.
  themes.push(theme("nexil-alt Dark", "dark", std::move(alt_dark)));
  themes.push(theme("nexil-alt Light", "light", std::move(alt_light)));

  J doc = J::map();
  doc.set("$schema", J::string(std::string(NEXIL_ZED_SCHEMA_HOST) + "/schema/themes/v0.2.0.json"));
  doc.set("author", J::string("nexil Theme System"));
  doc.set("name", J::string("nexil Material"));
  doc.set("themes", std::move(themes));
  std::string out;
  gotheme::write(out, doc, "  ", 0);
  out += '\n';
  return out;
}

Settings defaults() {
  const std::string home = home_dir();
  const std::string generated = vscode::join({home, ".local/state/quickshell/user/generated"});
  Settings s;
  s.scss = vscode::join({generated, "material_colors.scss"});
  s.colors = vscode::join({generated, "palette.json"});
  s.terminal = vscode::join({generated, "terminal.json"});
  s.output = vscode::join({home, ".config/zed/themes/vl-theme.json"});
  // A relative path, so the template is picked up only when the command starts in a folder that
  // contains it. Otherwise template_path stays empty and no template is used.
  const std::string tpl = "defaults/matugen/templates/zed-colors.json";
  if (exists(tpl)) s.template_path = tpl;
  return s;
}

std::string usage(std::string_view program, const Settings& d) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  // Listed in alphabetical order of flag name. An empty default, such as a template that was not
  // found, prints no "(default ...)" part.
  const std::pair<const char*, const std::string*> flags[] = {
      {"colors", &d.colors}, {"output", &d.output}, {"scss", &d.scss},
      {"template", &d.template_path}, {"terminal-json", &d.terminal},
  };
  for (const auto& [name, value] : flags) {
    out += "  -" + std::string(name) + " string\n    \t";
    if (!value->empty()) out += " (default " + gojsonv::go_quote(*value) + ")";
    out += "\n";
  }
  return out;
}

// Flags come first, then up to three positional arguments. For example "-colors=a.json x.scss"
// sets colors to a.json and scss to x.scss. When a flag is repeated, the last value wins.
std::variant<Settings, ParseExit> parse(std::string_view program, std::span<const std::string> args,
                                        const Settings& d) {
  Settings s = d;
  // Shows the usage with the untouched defaults d, not the partly filled s.
  auto fail = [&](const std::string& message) { return ParseExit{2, message + "\n" + usage(program, d)}; };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // The first argument that is not a flag ends flag parsing, and a lone "-" counts as one. In
    // "x.scss -output" the second word is therefore a positional value for colors.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        // A bare "--" is consumed and ends the flags, so later arguments may begin with a dash.
        ++i;
        break;
      }
      minuses = 2;
    }
    std::string name = arg.substr(minuses);
    // Refuses forms such as "---x" and "-=x". It also ensures that the search for "=" below, which
    // starts at index 1, leaves a nonempty name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    std::optional<std::string> value;
    // Splits at the first "=", so the value may contain more of them. "-output=" gives an empty
    // value, which differs from no value at all.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    std::string* target = name == "scss"            ? &s.scss
                          : name == "colors"        ? &s.colors
                          : name == "output"        ? &s.output
                          : name == "template"      ? &s.template_path
                          : name == "terminal-json" ? &s.terminal
                                                    : nullptr;
    if (target == nullptr) {
      // Help is checked after the known names and exits with code 0, though its text travels in
      // the same err field as the failures.
      if (name == "h" || name == "help") return ParseExit{0, usage(program, d)};
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken as it stands, even when it begins with a dash.
      value = args[i++];
    }
    *target = *value;
  }
  std::string* positional[] = {&s.scss, &s.colors, &s.terminal};
  // Positionals are applied last and so override the flags: "-scss a b" ends with scss set to b.
  // Arguments after the third are ignored.
  for (std::size_t k = 0; k < 3 && i < args.size(); ++k, ++i) *positional[k] = args[i];
  return s;
}

// Returns the code from parse when it stops early, 1 when preparing or writing fails, and 0 on
// success.
int run_cli(std::string_view program, std::span<const std::string> args) {
  const Settings d = defaults();
  auto parsed = parse(program, args, d);
  if (const auto* stop = std::get_if<ParseExit>(&parsed)) {
    (void)base::err(stop->err);
    return stop->code;
  }
  const Settings& s = std::get<Settings>(parsed);
  // Themed from one run's whole set, never from a killed publication's
  // mix.
  const std::string inputs[] = {s.scss, s.colors, s.terminal};
  // The folder comes from the defaults, even when flags name inputs elsewhere; the input paths
  // actually chosen are passed beside it.
  if (auto ready = publication::finish_before_reading(vscode::dir_of(d.colors), inputs); !ready) {
    (void)base::err(ready.error().text + "\n");
    return 1;
  }
  const std::string text = render_theme(s.scss, s.colors, s.terminal, s.template_path);
  // The text is complete before the folder is made, so nothing is created on disk until rendering
  // is done.
  if (auto made = vscode::mkdir_all(vscode::dir_of(s.output)); !made) {
    (void)base::err(made.error() + "\n");
    return 1;
  }
  // Zed watches its themes folder: a file replaced by a rename is never seen
  // half written. Whatever is not a plain file of ours is written in place.
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Direct;
  opts.create_mode = 0644;
  opts.temp_prefix = ".vl-theme.";
  if (auto written = base::write_file(s.output, text, opts); !written) {
    const base::WriteError& e = written.error();
    // Failures up to and including creating the file are worded as "open", later ones as "write".
    const bool opening = e.step == base::WriteStep::Inspect || e.step == base::WriteStep::Open ||
                         e.step == base::WriteStep::Create;
    (void)base::err((opening ? "open " : "write ") + s.output + ": " + vscode::reason(e.code) + "\n");
    return 1;
  }
  (void)base::out("✓ Generated Zed theme\n");
  return 0;
}

// An empty span is passed on with an empty program name, since args[0] would not exist.
int command(std::span<const std::string> args) {
  if (args.empty()) return run_cli("", args);
  return run_cli(args[0], args.subspan(1));
}

}  // namespace accel::zed
