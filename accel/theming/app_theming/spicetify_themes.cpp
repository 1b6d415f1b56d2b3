// The two Spicetify themes: their variables from the palette, their CSS
// from the shell's templates around a base, and the base of the
// terminal-look theme, the community text theme, fetched once and then
// taken from what the last build wrote.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/spicetify_target.h"
#include "accel/theming/app_theming/workers.h"
#include "accel/runtime/build_settings/build_settings.h"
#include "accel/theming/spicetify/spicetify.h"
#include "base/utf8.h"

namespace accel::spicetify_target {

namespace {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::join;
using app_theming::files::TemplateValues;

// The community text theme's bytes come in one download; past its own
// limits curl is stopped by ours.
constexpr std::chrono::milliseconds kCurlLimit{60'000};

// One colour for the templates: `roles` are the palette keys offered for it, `fallback` the colour
// handed along with them. Each entry becomes two template variables, hex_NAME and rgb_NAME.
struct Entry {
  const char* name;
  std::vector<std::string> roles;
  const char* fallback;
};

// Built on the first call and shared afterwards. Names are part of the templates' vocabulary, so
// renaming one means changing the templates too; "primary" is also read by name in `colours`.
// Fallbacks need the form # plus six hex digits, which `colours` cuts up by position.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      {"primary", {"app_accent", "primary"}, "#8caaee"},
      {"on_primary", {"app_on_accent", "on_primary"}, "#1e3a5f"},
      {"on_primary_container", {"app_on_selection", "on_primary_container"}, "#dce0e8"},
      {"on_surface", {"app_foreground", "on_surface"}, "#dce0e8"},
      {"on_surface_variant", {"app_subtext", "on_surface_variant"}, "#a6adc8"},
      {"surface", {"app_background", "surface"}, "#1e1e2e"},
      {"surface_variant", {"app_surface_elevated", "surface_variant"}, "#45475a"},
      {"surface_container_low", {"app_sidebar_bg", "app_surface", "surface_container_low"}, "#181825"},
      {"surface_container", {"app_surface", "surface_container"}, "#313244"},
      {"surface_container_high", {"app_card_bg", "app_surface_elevated", "surface_container_high"}, "#45475a"},
      {"surface_container_highest", {"app_surface_popup", "app_thumbnail_bg", "surface_container_highest"},
       "#494d64"},
      {"primary_container", {"app_selection", "primary_container"}, "#313244"},
      {"secondary", {"secondary"}, "#89b4fa"},
      {"secondary_container", {"app_selection_hover", "secondary_container"}, "#3d4c6b"},
      {"tertiary", {"tertiary"}, "#94e2d5"},
      {"outline", {"app_border", "outline"}, "#585b70"},
      {"outline_variant", {"app_border_subtle", "outline_variant"}, "#45475a"},
      {"error", {"error"}, "#f38ba8"},
      {"shadow", {"shadow"}, "#000000"},
  };
  return table;
}

// Removes all trailing newlines, not just one: "a\n\n" becomes "a". Other white space stays.
std::string trim_newlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Knows lower-case digits only and gives -1 for anything else, which is why `colours` lowers the
// text before calling it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Fills in two forms per entry. The fallback #8caaee, for instance, gives hex_primary "8caaee" and
// rgb_primary "140,170,238", since 8c is 8*16+12, aa is 10*16+10 and ee is 14*16+14. On an error
// the entries handled so far remain in `values`, so the caller must drop them.
Result<void> colours(const Json& palette, TemplateValues& values) {
  for (const Entry& e : entries()) {
    auto picked = media_targets::color(palette, e.roles, e.fallback);
    if (!picked) return std::unexpected(picked.error());
    // Drops the leading #; the loop below then reads exactly six digits from what is left.
    std::string hex = picked->substr(1);
    for (char& c : hex)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    std::string rgb;
    for (std::size_t i = 0; i < 6; i += 2) {
      if (i) rgb += ',';
      rgb += std::to_string(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
    }
    values[std::string("hex_") + e.name] = hex;
    values[std::string("rgb_") + e.name] = rgb;
  }
  // These two need rgb_primary and therefore follow the loop. With the fallback colour,
  // spice_hover reads "rgba(140,170,238, 0.10)".
  values["spice_hover"] = "rgba(" + values["rgb_primary"] + ", 0.10)";
  values["spice_active"] = "rgba(" + values["rgb_primary"] + ", 0.18)";
  return {};
}

// The font name escaped for use inside a double-quoted CSS string. A missing, non-string or empty
// setting selects the default font.
std::string mono_font(const Json& config) {
  const Json* v = config.pointer("/appearance/typography/monospaceFont");
  std::string font = v && v->is_string() && !v->str().empty() ? v->str() : "JetBrainsMono Nerd Font";
  std::string out;
  for (char c : font) {
    // An unescaped quote or newline would end the CSS string early. The newline becomes the hex
    // escape \a, and the space after it closes the escape: without it, a following "B" would be
    // read as one more hex digit.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\a ";
    else if (c != '\r') out += c;
  }
  return out;
}

// A rendered template placed as the CSS's block of `kind`.
Result<std::string> placed(const std::string& colors, std::string_view css, std::string_view kind,
                           std::string_view name, const TemplateValues& values) {
  auto block = template_file(colors, name, values);
  if (!block) return std::unexpected(block.error());
  auto out = spicetify::place(css, kind, trim_newlines(std::move(*block)));
  if (!out) return fail(ErrorKind::Other, "unknown Spicetify CSS block " + std::string(kind));
  return std::move(*out);
}

Result<std::string> template_text(const std::string& colors, std::string_view name) {
  return app_theming::read_text(join(join(colors, "templates"), name));
}

// A temporary name beside the target, with the extension replaced: user.css becomes something like
// user.download-123-456. Process id and clock time keep concurrent or repeated runs from sharing a
// file.
std::string download_path(const std::string& path) {
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (ns < 0) ns = 0;
  const std::string ext = "download-" + std::to_string(::getpid()) + "-" + std::to_string(ns);
  std::size_t slash = path.rfind('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  // The search covers the whole path, so the dot found may belong to a folder. In "a.b/css" the
  // dot is at 1 and the name starts at 4, so the suffix is appended instead of cutting the path.
  std::size_t dot = path.rfind('.');
  // A leading dot names the file; it is no extension.
  if (dot == std::string::npos || dot <= start) return path + "." + ext;
  return path.substr(0, dot + 1) + ext;
}

}  // namespace

Result<std::string> template_file(const std::string& colors_root, std::string_view name,
                                  const TemplateValues& values) {
  auto text = template_text(colors_root, name);
  if (!text) return std::unexpected(text.error());
  return app_theming::files::render_template(*text, values);
}

// `path` serves only to place the temporary download; the text is returned and `build_themes`
// writes the finished file. The marker phrase tells a stylesheet that cannot serve as a base from
// one that can.
Result<std::string> text_css(const std::string& log_dir, const std::string& path,
                             const std::optional<std::string>& current) {
  if (current) {
    if (!base::utf8::valid(*current)) return media_targets::not_utf8(*current);
    if (current->find("nexil CSS variable bridge") == std::string::npos) return *current;
  }
  // curl's -o does not create folders, so the theme's folder must exist before the download
  // starts.
  if (auto parent = app_theming::parent(path))
    if (auto made = app_theming::make_dirs(*parent); !made) return std::unexpected(made.error());
  const std::string temporary = download_path(path);
  auto program = app_theming::command_path("curl");
  base::proc::Spec spec;
  spec.path = program ? *program : "curl";
  // With --fail an HTTP error gives a non-zero exit code instead of an error page saved as CSS.
  // The 30 seconds allowed here are below kCurlLimit, so curl normally gives up by itself first.
  spec.argv = {"curl", "-L", "--fail", "--connect-timeout", "10", "--max-time", "30", "-o", temporary,
               build_settings::get("spotify-text-css")};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.session = true;
  spec.timeout = app_theming::child_limit(kCurlLimit);
  auto r = base::proc::Run(spec);
  // Declared before the first return that follows the run, so a partial download is removed on
  // failure as well as success. It holds a reference to `temporary`, which is declared earlier and
  // so outlives it.
  struct Cleanup {
    const std::string& path;
    ~Cleanup() { std::remove(path.c_str()); }
  } cleanup{temporary};
  if (!r.started) return std::unexpected(app_theming::os_error(r.error_code ? r.error_code : ENOENT));
  // A run that did not exit normally has no meaningful code, hence the test of `exited` first.
  if (!r.exited || r.code != 0) return fail(ErrorKind::Other, "could not download Spotify text CSS");
  auto text = app_theming::read_text(temporary);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return fail(ErrorKind::Other, "empty Spotify text CSS");
  app_theming::log(log_dir, "downloaded Spotify text CSS");
  return std::move(*text);
}

// Both stylesheets are completed in memory before the first theme file is written, so a missing
// CSS template or a failed download leaves the existing user.css files as they were.
Result<Themes> build_themes(const Paths& paths, const Json& config, const Json& palette,
                            const std::string& spicetify_dir) {
  TemplateValues values;
  if (auto r = colours(palette, values); !r) return std::unexpected(r.error());
  values["mono_font"] = mono_font(config);
  // Read as it stands, not rendered, and passed on as a variable. It must be in `values` before
  // the templates are rendered below.
  auto finish = template_text(paths.colors, "spotify-tui-finish.css");
  if (!finish) return std::unexpected(finish.error());
  values["tui_finish"] = trim_newlines(std::move(*finish));

  auto font = media_targets::font(paths.config);
  if (!font) return std::unexpected(font.error());
  auto tail = template_text(paths.colors, "spotify-finish.css");
  if (!tail) return std::unexpected(tail.error());
  std::string nexil = "/* nexil for Spotify. Generated from the shell; edits are overwritten. */\n:root { --nexil-font: \"" +
                      (font->empty() ? std::string("Inter") : *font) + "\"; }\n" + *tail;
  // Each round places its block into the result of the round before, so the second block is added
  // to CSS that already holds the first.
  for (auto [kind, name] : {std::pair{"bridge", "spotify-bridge.css"}, std::pair{"playback", "spotify-playback.css"}}) {
    auto next = placed(paths.colors, nexil, kind, name, values);
    if (!next) return std::unexpected(next.error());
    nexil = std::move(*next);
  }

  const std::string nexil_dir = join(spicetify_dir, "Themes/Nexil");
  const std::string tui_dir = join(spicetify_dir, "Themes/NexilTUI");
  const std::string tui_css = join(tui_dir, "user.css");
  // Two layers: the outer one reports a read error, the inner optional is empty when there is no
  // text to reuse, which makes `text_css` download the base.
  auto current = app_theming::files::read(tui_css);
  if (!current) return std::unexpected(current.error());
  auto base = text_css(paths.generated, tui_css, *current);
  if (!base) return std::unexpected(base.error());
  std::string tui = std::move(*base);
  for (auto [kind, name] : {std::pair{"colors", "spotify-tui-colors.css"}, std::pair{"tui", "spotify-tui-overrides.css"}}) {
    auto next = placed(paths.colors, tui, kind, name, values);
    if (!next) return std::unexpected(next.error());
    tui = std::move(*next);
  }

  if (auto w = app_theming::files::put(join(nexil_dir, "user.css"), nexil); !w) return std::unexpected(w.error());
  // Uses the same contents that `text_css` was given, so `current` must stay unchanged up to this
  // point.
  if (auto w = app_theming::files::write(tui_css, *current, tui); !w) return std::unexpected(w.error());
  // Pointers to the two folder names avoid copying the strings into the pairs; both outlive the
  // loop.
  for (auto [dir, name] : {std::pair{&nexil_dir, "spotify-colors.ini"}, std::pair{&tui_dir, "spotify-tui-colors.ini"}}) {
    auto ini_text = template_file(paths.colors, name, values);
    if (!ini_text) return std::unexpected(ini_text.error());
    if (auto w = app_theming::files::put(join(*dir, "color.ini"), *ini_text); !w) return std::unexpected(w.error());
  }
  // The strings are moved out only here, after the writes above have used them.
  return Themes{std::move(nexil), std::move(tui)};
}

}  // namespace accel::spicetify_target
