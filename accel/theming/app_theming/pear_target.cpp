#include "accel/theming/app_theming/pear_target.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/pear/pear.h"
#include "accel/vision/region/script.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::pear_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;
using media_targets::ColorRow;

namespace {

// The running app gets the stylesheet at once over its DevTools port.
int live_inject(std::span<const std::string> args) { return pear::run_cli(args); }

detail::CssInject& inject() {
  static detail::CssInject fn = live_inject;
  return fn;
}

constexpr std::uint16_t kPearPort = 9223;
constexpr std::chrono::seconds kCompilerTimeLimit{300};

const std::vector<ColorRow>& pear_rows() {
  static const std::vector<ColorRow> rows = {
      {"bg", {"app_background", "surface"}, "#121318"},
      {"surface", {"app_surface", "surface_container_low"}, "#1a1b20"},
      {"raised", {"app_surface_elevated", "surface_container"}, "#1e1f25"},
      {"popup", {"app_surface_popup", "surface_container_high"}, "#292a2f"},
      {"fg", {"app_foreground", "on_surface"}, "#e3e2e9"},
      {"subtext", {"app_subtext", "on_surface_variant"}, "#c5c6d0"},
      {"border", {"app_border_subtle", "outline_variant"}, "#44464f"},
      {"accent", {"app_accent", "primary"}, "#b2c5ff"},
      {"on_accent", {"app_on_accent", "on_primary"}, "#182e60"},
      {"accent_container", {"app_accent_container", "primary_container"}, "#304578"},
      {"on_accent_container", {"on_primary_container"}, "#dae2ff"},
      {"error", {"error"}, "#ffb4ab"},
      {"selection", {"app_selection", "secondary_container"}, "#404659"},
  };
  return rows;
}

const std::vector<ColorRow>& limusic_rows() {
  static const std::vector<ColorRow> rows = {
      {"bg", {"app_background", "surface"}, "#121318"},
      {"fg", {"app_foreground", "on_surface"}, "#e3e2e9"},
      {"card", {"app_surface", "surface_container_low"}, "#1a1b20"},
      {"popover", {"app_surface_popup", "surface_container_high"}, "#292a2f"},
      {"raised", {"app_surface_elevated", "surface_container"}, "#1e1f25"},
      {"hover", {"app_surface_hover", "surface_container_high"}, "#292a2f"},
      {"subtext", {"app_subtext", "on_surface_variant"}, "#c5c6d0"},
      {"border", {"app_border_subtle", "outline_variant"}, "#44464f"},
      {"accent", {"app_accent", "primary"}, "#b2c5ff"},
      {"on_accent", {"app_on_accent", "on_primary"}, "#182e60"},
      {"sidebar", {"app_sidebar_bg", "app_background", "surface"}, "#121318"},
      {"error", {"error"}, "#ffb4ab"},
      {"chart2", {"secondary"}, "#c1c6dd"},
      {"chart3", {"tertiary"}, "#e1bbdc"},
      {"chart4", {"app_accent_container", "primary_container"}, "#304578"},
      {"chart5", {"outline"}, "#8e9099"},
  };
  return rows;
}

// A payload file read whole, links followed.
Result<std::string> payload_bytes(const std::string& path) {
  auto bytes = app_theming::read_input(path);
  if (!bytes) return app_theming::fail_os(bytes.error().os_code());
  return std::move(*bytes);
}

Result<std::string> template_text(const Paths& paths, std::string_view name) {
  return app_theming::read_text(join(join(paths.colors, "templates"), name));
}

Result<std::string> pear_stylesheet(const Paths& paths, const Json& palette) {
  auto css = media_targets::css(paths, palette, "pear-desktop.css", pear_rows());
  if (!css) return css;
  std::string out = std::move(*css);
  for (std::string_view name : {"pear-desktop-literals.css", "pear-desktop-chips.css"}) {
    auto part = template_text(paths, name);
    if (!part) return part;
    out += *part;
  }
  auto font = media_targets::font(paths.config);
  if (!font) return font;
  out += "\n:root { --nexil-font: \"" + (font->empty() ? std::string("Roboto") : *font) + "\"; }\n";
  auto finish = template_text(paths, "pear-desktop-finish.css");
  if (!finish) return finish;
  out += *finish;
  return out;
}

// The app's settings with the stylesheet among options.themes, as text.
Result<std::string> with_theme(const std::string& text, const std::string& stylesheet) {
  auto settings = app_theming::files::json_object(text);
  if (!settings) return std::unexpected(settings.error());
  const Json* found = settings->get("options");
  Json options = found && !found->is_null() ? *found : Json(Json::Object{});
  if (!options.is_object()) return fail(ErrorKind::Other, "invalid Pear options");
  auto& members = options.members();
  auto themes = members.find("themes");
  if (themes == members.end() || themes->second.is_null())
    themes = members.insert_or_assign("themes", Json(Json::Array{})).first;
  if (!themes->second.is_array()) return fail(ErrorKind::Other, "invalid Pear themes");
  // The app's settings are JSON text: a path that is not UTF-8 cannot be
  // written into them.
  if (!base::utf8::valid(stylesheet)) return fail(ErrorKind::Other, "non-UTF-8 Pear stylesheet path");
  auto& list = themes->second.items();
  bool listed = false;
  for (const auto& item : list)
    if (item.is_string() && item.str() == stylesheet) listed = true;
  if (!listed) list.emplace_back(stylesheet);
  return app_theming::files::json_set(text, "options", options);
}

// The first line (up to a line feed, a carriage return before it left out)
// names the program.
bool limusic_owned(std::string_view css) {
  std::string_view first = css.substr(0, css.find('\n'));
  if (first.size() < css.size() && first.ends_with('\r')) first.remove_suffix(1);
  return first.find("nexil") != std::string_view::npos;
}

std::string stamp_text(std::string_view source_sha, std::string_view module_bytes) {
  return "webkit-theme-v1\n" + std::string(source_sha) + "\n" + region::script::sha1_hex(module_bytes) + "\n";
}

// The module as built last: the stamp names this source and these bytes.
bool module_current(std::string_view source_sha, const std::string& stamp, std::string_view module_bytes) {
  auto read = app_theming::files::read(stamp);
  return read && *read && **read == stamp_text(source_sha, module_bytes);
}

// The compiled module in place of the old one, then its stamp: a stamp
// always describes an installed module, and one built from a source that
// changed meanwhile is never installed.
Result<void> install_module(const std::string& staging, const std::string& source, std::string_view compiled,
                            const std::string& module, const app_theming::files::Expected& module_was,
                            const std::string& stamp, std::string_view source_sha) {
  auto built = payload_bytes(staging);
  if (!built) return std::unexpected(built.error());
  auto now = payload_bytes(source);
  if (!now) return std::unexpected(now.error());
  if (*now != compiled) return fail(ErrorKind::Other, "LiMusic theme module source changed");
  if (auto w = app_theming::files::write(module, module_was, *built); !w) return std::unexpected(w.error());
  auto stamp_was = app_theming::files::read(stamp);
  if (!stamp_was) return std::unexpected(stamp_was.error());
  if (auto w = app_theming::files::write(stamp, *stamp_was, stamp_text(source_sha, *built)); !w)
    return std::unexpected(w.error());
  return {};
}

struct Unlink {
  std::string path;
  ~Unlink() { ::unlink(path.c_str()); }
};

// Builds the module when the stamp does not describe it; the text says why
// when no compiler is there (then nothing is built).
Result<bool> build_module(const Paths& paths) {
  std::string source = join(paths.colors, "webkit-theme/nexil-webkit-theme.c");
  auto code = payload_bytes(source);
  if (!code) return std::unexpected(code.error());
  std::string source_sha = region::script::sha1_hex(*code);

  std::string module = media_targets::limusic_module(paths);
  std::string base = module.substr(0, module.size() - 3);  // without ".so"
  std::string stamp = base + ".so.inputs";
  auto module_was = app_theming::files::read(module);
  if (!module_was) return std::unexpected(module_was.error());
  if (*module_was && module_current(source_sha, stamp, **module_was)) return true;

  std::optional<std::string> compiler;
  for (std::string_view name : {"cc", "gcc", "clang"})
    if ((compiler = app_theming::command_path(name))) break;
  if (!compiler) {
    app_theming::log(paths.generated, "LiMusic CSS ready; install a C compiler for older releases");
    return false;
  }
  if (auto made = app_theming::make_dirs(*app_theming::parent(module)); !made) return std::unexpected(made.error());

  std::string staging = base + ".tmp-" + std::to_string(::getpid());
  base::proc::Spec spec;
  spec.path = *compiler;
  spec.argv = {*compiler, "-shared", "-fPIC", "-O2", "-o", staging, source, "-ldl"};
  spec.in = base::proc::Input::Null;
  spec.timeout = kCompilerTimeLimit;
  auto run = base::proc::Run(spec);
  if (!run.started) return fail_os(run.error_code ? run.error_code : ENOEXEC);
  Unlink staged{staging};
  if (run.timed_out)
    return fail(ErrorKind::Other, "LiMusic theme module: the compiler ran past " +
                                      std::to_string(kCompilerTimeLimit.count()) + " s");
  if (!run.exited || run.code != 0)
    return fail(ErrorKind::Other,
                "LiMusic theme module: " + base::utf8::lossy(run.err, base::utf8::Replace::MaximalSubpart));
  if (auto r = install_module(staging, source, *code, module, *module_was, stamp, source_sha); !r)
    return std::unexpected(r.error());
  return true;
}

}  // namespace

namespace detail {

void set_css_inject(CssInject fn) { inject() = fn ? std::move(fn) : CssInject(live_inject); }

}  // namespace detail

Result<void> pear_desktop(const Paths& paths, const Json& config) {
  auto on = editor_targets::toggle(config, "enablePearDesktop", true);
  if (!on) return std::unexpected(on.error());
  if (!*on) return {};

  media_targets::ElectronApp app{"youtube-music", std::nullopt};
  for (std::string_view name : {"pear-desktop", "youtube-music"})
    if (auto path = app_theming::command_path(name)) {
      app = {std::string(name), std::move(path)};
      break;
    }
  std::string app_dir = join(paths.config, "YouTube Music");
  if (!app.path && !app_theming::is_dir(app_dir)) return {};

  auto palette = media_targets::palette(paths.generated);
  if (!palette) return std::unexpected(palette.error());
  if (!*palette) return {};

  auto held = targets::lock(targets::Target::PearDesktop, paths);
  if (!held) return std::unexpected(held.error());

  auto stylesheet = pear_stylesheet(paths, **palette);
  if (!stylesheet) return std::unexpected(stylesheet.error());

  std::string settings_path = join(app_dir, "config.json");
  auto read = app_theming::files::read(settings_path);
  if (!read) return std::unexpected(read.error());
  std::string output = join(paths.generated, "pear-desktop-theme.css");
  auto settings = with_theme(*read ? **read : std::string("{}"), output);
  if (!settings) return std::unexpected(settings.error());

  if (auto w = app_theming::files::put(output, *stylesheet); !w) return std::unexpected(w.error());
  if (auto w = app_theming::files::write(settings_path, *read, *settings); !w) return std::unexpected(w.error());
  if (auto r = media_targets::ensure_cdp_flag(paths, app, "pear-flags.conf", kPearPort); !r) return r;

  if (media_targets::process_running(paths.home, {"pear-desktop", "youtube-music"})) {
    const std::vector<std::string> args = {base::utf8::lossy(output, base::utf8::Replace::MaximalSubpart), "--port",
                                           std::to_string(kPearPort)};
    // A failed live update leaves the theme for the app's next start.
    (void)inject()(args);
  }
  return {};
}

Result<void> limusic(const Paths& paths, const Json& config) {
  auto held = targets::lock(targets::Target::Limusic, paths);
  if (!held) return std::unexpected(held.error());

  std::string output = join(paths.config, "limusic/matugen.css");
  auto read = app_theming::files::read(output);
  if (!read) return std::unexpected(read.error());
  auto on = editor_targets::toggle(config, "enableLimusic", false);
  if (!on) return std::unexpected(on.error());

  if (!*on) {
    if (*read && limusic_owned(**read))
      if (auto r = app_theming::files::remove(output, *read); !r) return r;
    return media_targets::limusic_launchers(paths, false);
  }
  if (!targets::installed(targets::Target::Limusic, paths)) return {};

  auto palette = media_targets::palette(paths.generated);
  if (!palette) return std::unexpected(palette.error());
  if (!*palette) return {};
  auto css = media_targets::css(paths, **palette, "limusic.css", limusic_rows());
  if (!css) return std::unexpected(css.error());
  if (auto w = app_theming::files::write(output, *read, *css); !w) return std::unexpected(w.error());

  auto built = build_module(paths);
  if (!built) return std::unexpected(built.error());
  if (!*built) return {};
  return media_targets::limusic_launchers(paths, true);
}

}  // namespace accel::pear_target
