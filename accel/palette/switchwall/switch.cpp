/*
 * Carries out one palette switch: it settles on a seed colour or a source image, records the
 * choice in the configuration, and has the colours generated and published. Control runs straight
 * down run() in numbered steps, several of which can end it early. Dialogs come before the palette
 * lock because they wait for the user; what follows uses configuration read under the lock. A seed
 * colour takes precedence over an image as palette source, though the image can still be recorded
 * as wallpaper. The lock is kept through publication and the writing of path.txt, then released
 * before the Discord themes.
 */
#include "accel/palette/switchwall/switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "accel/palette/publication/atomic_write.h"
#include "accel/palette/publication/config.h"
#include "accel/palette/publication/lock.h"
#include "accel/palette/publication/material_publish.h"
#include "accel/palette/switchwall/desktop.h"
#include "accel/palette/switchwall/probes.h"
#include "accel/palette/switchwall/surface.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::switchwall {

namespace {

using jsonvalue::ErrorKind;
using jsonvalue::fail;
using jsonvalue::fail_os;
using jsonvalue::Result;
using jsonvalue::Value;

constexpr std::string_view kSchemes[] = {"auto",          "scheme-content",     "scheme-expressive",
                                         "scheme-fidelity", "scheme-fruit-salad", "scheme-monochrome",
                                         "scheme-neutral",  "scheme-rainbow",     "scheme-tonal-spot",
                                         "scheme-vibrant"};

// is_true and is_false are not opposites: a missing or non-boolean value fails both. Testing a
// setting with is_false therefore leaves it on by default, and testing with is_true leaves it off.
bool is_true(const Value& c, std::string_view p) {
  const Value* v = c.pointer(p);
  return v && v->kind() == Value::Kind::Bool && v->boolean();
}
bool is_false(const Value& c, std::string_view p) {
  const Value* v = c.pointer(p);
  return v && v->kind() == Value::Kind::Bool && !v->boolean();
}
std::optional<std::string> text(const Value& c, std::string_view p) {
  const Value* v = c.pointer(p);
  if (v && v->is_string()) return v->str();
  return std::nullopt;
}

// stat follows symbolic links, so a link to a regular file passes.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool directory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

// Only joins the working directory in front: "a/../b.png" in /w becomes "/w/a/../b.png". Nothing
// is normalised and the file need not exist.
Result<std::string> absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail_os(ec.value());
  return cwd.string() + "/" + path;
}

// A program waited for without a limit (the user is choosing), with an
// empty standard input and its output captured.
Result<base::proc::Result> ask(const std::string& program, std::vector<std::string> args) {
  auto path = base::proc::LookPath(program, base::proc::PathVar());
  if (!path) return fail_os(ENOENT);
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Text;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Inherit;
  auto r = base::proc::Run(spec);
  // Only a failure to start is an error here. A non-zero exit comes back as a normal result, since
  // callers read it as a cancelled choice.
  if (!r.started) return fail_os(r.error_code ? r.error_code : ENOENT);
  return r;
}

// A configuration without a theme counts as "auto", which lets the palette follow the wallpaper.
std::string theme_of(const Value& config) { return text(config, "/appearance/theme").value_or("auto"); }

// Step 2: the user picks an image; none when the dialog was cancelled.
Result<std::optional<std::string>> choose_image() {
  std::string pictures;
  // A relative answer names no folder of the user's.
  if (auto dir = output("xdg-user-dir", {"PICTURES"}, "3"); dir && dir->starts_with('/')) {
    pictures = *dir;
  } else {
    pictures = base::need_home() + "/Pictures";
  }
  std::optional<std::string> start;
  // The dialog opens in the first of these that exists, from the most specific to the plain
  // pictures folder.
  for (std::string candidate : {pictures + "/Wallpapers/showcase", pictures + "/Wallpapers", pictures}) {
    if (directory(candidate)) {
      start = candidate;
      break;
    }
  }
  if (!start) return fail(ErrorKind::Other, "pictures directory missing");
  auto r = ask("kdialog", {"--getopenfilename", *start, "--title", "Choose wallpaper"});
  if (!r) return std::unexpected(r.error());
  // Only line ends are cut from the answer, not other white space, because a file name may end in
  // a blank.
  std::string chosen = lossy(r->out);
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (!r->exited || r->code != 0 || chosen.empty()) return std::optional<std::string>();
  return std::optional<std::string>(chosen);
}

// Step 6: the wallpaper to re-theme from.
std::string current_wallpaper(const Value& config, const std::string& family) {
  bool multi = is_true(config, "/background/multiMonitor/enable");
  std::string monitor = multi ? focused_output(compositor()) : std::string();
  // Points into `config`, which must stay unchanged while this is in use. The first entry for the
  // monitor wins.
  const Value* matched = nullptr;
  std::optional<std::string> candidate;
  if (multi && !monitor.empty()) {
    if (const Value* list = config.pointer("/background/wallpapersByMonitor"); list && list->is_array()) {
      for (const auto& item : list->items()) {
        const Value* m = item.is_object() ? item.get("monitor") : nullptr;
        if (m && m->is_string() && m->str() == monitor) {
          matched = &item;
          break;
        }
      }
    }
    if (matched) {
      if (const Value* p = matched->get("path"); p && p->is_string()) candidate = p->str();
    }
  }
  // Later assignments override earlier ones: the monitor's path or else the global one, then the
  // ferrow wallpaper, then a backdrop. An empty result means that no wallpaper is recorded.
  std::string image = candidate ? *candidate : text(config, "/background/wallpaperPath").value_or("");
  if (family == "ferrow" && is_false(config, "/ferrows/background/useMainWallpaper")) {
    if (auto t = text(config, "/ferrows/background/wallpaperPath")) image = *t;
  }
  if (is_true(config, "/appearance/wallpaperTheming/useBackdropForColors")) {
    if (family == "ferrow") {
      if (is_false(config, "/ferrows/background/backdrop/useMainWallpaper")) {
        if (auto t = text(config, "/ferrows/background/backdrop/wallpaperPath")) image = *t;
      }
    } else {
      // The monitor's own backdrop comes first, whatever useMainWallpaper says; the global
      // backdrop counts only when that setting is explicitly false.
      const Value* b = matched ? matched->get("backdropPath") : nullptr;
      if (b && b->is_string() && !b->str().empty()) {
        image = b->str();
      } else if (is_false(config, "/background/backdrop/useMainWallpaper")) {
        if (auto t = text(config, "/background/backdrop/wallpaperPath")) image = *t;
      }
    }
  }
  return image;
}

// Step 13.2: ImageMagick's mean lightness of the source.
std::optional<std::string> measured_mode(const std::string& source) {
  // "[0]" takes the first frame of an animated file, and "!" forces 64x64 without keeping the
  // aspect ratio. The mean lies between 0 (black) and 1 (white).
  auto out = output("magick",
                    {source + "[0]", "-alpha", "off", "-resize", "64x64!", "-colorspace", "Gray", "-format",
                     "%[fx:mean]", "info:"},
                    "10");
  if (!out || out->empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(out->data(), out->data() + out->size(), v);
  // The whole output must be one number; anything after it means no answer, and run() then falls
  // back to the configured mode.
  if (ec != std::errc() || end != out->data() + out->size()) return std::nullopt;
  // A mean of 0.62 gives "light"; exactly 0.5 gives "dark".
  return v > 0.5 ? "light" : "dark";
}

// Only a directory that cannot be made is reported through `failure`. When the file cannot be
// opened or the program does not start, the switch goes on without a category.
void start_categoriser(const Paths& paths, const std::string& image, Result<void>& failure) {
  // Named first: without a home to find it below, nothing is made.
  const std::string cli = cli_program();
  std::string dir = paths.generated + "/wallpaper";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    failure = fail_os(ec.value());
    return;
  }
  std::string category = dir + "/category.txt";
  // Truncating at once keeps the previous image's category from being taken for this one's while
  // the detached program works. It writes to the file through its standard output, so this process
  // closes its own descriptor right after the start.
  int fd = ::open(category.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  spawn_detached(cli, {cli, "__gemini-categorize-wallpaper", image}, fd);
  ::close(fd);
}

}  // namespace

std::string cli_program() {
  // An empty NEXIL_CLI counts as unset and gives the installed path.
  const char* v = std::getenv("NEXIL_CLI");
  if (v && *v) return v;
  return base::xdg_dir("XDG_DATA_HOME") + "/nexil/cli/nexil";
}

// Success is also returned when nothing was done on purpose: a cancelled dialog, or auto_only
// while the theme is not "auto".
Result<void> run(const Paths& paths, Options o) {
  using State = Color::State;
  // 1-2: the choice before the lock.
  if (o.color.state == State::Pick ||
      ((o.color.state == State::Unset || o.color.state == State::Clear) && o.image.empty() && !o.noswitch)) {
    // This reading only helps to decide whether to ask the user; it is replaced by a fresh one
    // once the lock is held.
    auto config = publication::read_config(paths.config);
    if (!config) return std::unexpected(config.error());
    if (o.color.state == State::Pick) {
      auto r = ask("hyprpicker", {"--no-fancy"});
      if (!r) return std::unexpected(r.error());
      std::string picked(trim(lossy(r->out)));
      if (!r->exited || r->code != 0 || !valid_color(picked)) return {};
      // From here on a picked colour is handled exactly like one given as hex, so the image dialog
      // below is skipped.
      o.color = {State::Hex, picked};
    }
    if (o.color.state != State::Hex && o.image.empty() && !o.noswitch) {
      auto accent = text(*config, "/appearance/palette/accentColor");
      // Clearing the accent needs an image to take its place. Otherwise the dialog is skipped only
      // for a fixed theme with a valid accent, which step 5 then uses as the seed.
      if (o.color.state == State::Clear || theme_of(*config) == "auto" || !accent || !valid_color(*accent)) {
        auto chosen = choose_image();
        if (!chosen) return std::unexpected(chosen.error());
        if (!*chosen) return {};
        o.image = **chosen;
      }
    }
  }

  // 3-4: the palette lock, then the configuration as it is now.
  auto held = publication::lock(paths.generated);
  if (!held) return std::unexpected(held.error());
  // Read again because a dialog may have been open for long and another run may have changed the
  // file meanwhile.
  auto config = publication::read_config(paths.config);
  if (!config) return std::unexpected(config.error());
  std::string theme = theme_of(*config);
  bool automatic = theme == "auto";
  if (o.auto_only && !automatic) return {};
  std::string family = text(*config, "/panelFamily").value_or("");

  // 5: the seed colour.
  std::optional<std::string> seed;
  if (o.color.state == State::Hex) {
    seed = o.color.hex;
  } else if (o.color.state == State::Unset && !automatic) {
    if (auto accent = text(*config, "/appearance/palette/accentColor"); accent && valid_color(*accent)) seed = accent;
  }
  // Re-theming means no new image was named and no seed found, so the recorded wallpaper supplies
  // the colours.
  bool retheme = !seed && o.noswitch && o.image.empty();
  if (retheme) o.image = current_wallpaper(*config, family);

  // Used on the early exits, so that a requested clearing is still saved when there is no image to
  // work from. It writes nothing in the other states.
  auto clear_accent = [&]() -> Result<void> {
    if (o.color.state == State::Clear && !o.skip_accent_write) {
      return publication::update_config(paths.config, publication::accent_clearing_edit());
    }
    return {};
  };

  // 7: the image made absolute.
  std::optional<std::string> image;
  if (!o.image.empty()) {
    auto abs = absolute(o.image);
    if (!abs) return std::unexpected(abs.error());
    if (!regular_file(*abs)) {
      // A recorded wallpaper that has since vanished is no error when re-theming; an image the
      // caller asked for is.
      if (retheme) return clear_accent();
      return fail(ErrorKind::InvalidInput, "wallpaper unavailable: " + *abs);
    }
    image = *abs;
  }

  // 8: a per-monitor wallpaper is recorded and nothing else.
  if (!o.monitor.empty()) {
    if (!image) return fail(ErrorKind::InvalidInput, "monitor wallpaper requires an image");
    auto edit = publication::per_monitor_edit(o.monitor, o.start_workspace, o.end_workspace, *image);
    if (auto done = publication::update_config(paths.config, edit); !done) return done;
    base::out("Per-monitor wallpaper set for " + o.monitor + ", skipping global color generation\n");
    return {};
  }

  // 9
  if (!image && !seed) return clear_accent();

  // 10: the palette source.
  std::optional<std::string> source = image;
  std::optional<std::string> still;
  if (!seed && image) {
    if (video(*image)) {
      // A video cannot be used without its still, so failure ends the run, and the still is also
      // recorded in step 11. A GIF whose thumbnail fails stays its own source.
      auto made = thumbnail(paths.cache, *image);
      if (!made) return std::unexpected(made.error());
      source = *made;
      still = *made;
    } else if (gif(*image)) {
      if (auto made = thumbnail(paths.cache, *image)) source = *made;
    }
    // Re-theming is excluded because current_wallpaper() has already applied the backdrop,
    // including one set per monitor. An unusable backdrop leaves the wallpaper as source.
    if (!retheme && is_true(*config, "/appearance/wallpaperTheming/useBackdropForColors")) {
      bool ferrow = family == "ferrow";
      const char* use_main = ferrow ? "/ferrows/background/backdrop/useMainWallpaper"
                                    : "/background/backdrop/useMainWallpaper";
      const char* backdrop_path = ferrow ? "/ferrows/background/backdrop/wallpaperPath"
                                         : "/background/backdrop/wallpaperPath";
      auto backdrop = text(*config, backdrop_path);
      if (is_false(*config, use_main) && backdrop && !backdrop->empty()) {
        auto abs = absolute(*backdrop);
        if (!abs) return std::unexpected(abs.error());
        if (regular_file(*abs)) {
          if (video(*abs)) {
            if (auto made = thumbnail(paths.cache, *abs)) source = *made;
          } else {
            source = *abs;
          }
        }
      }
    }
  }

  // 11: the switch recorded.
  std::optional<std::string> accent;
  if (!o.skip_accent_write) {
    if (o.color.state == State::Clear) accent = "";
    if (o.color.state == State::Hex) accent = o.color.hex;
  }
  std::optional<std::string> wallpaper;
  if (image && !o.skip_config_write) wallpaper = *image;
  if (accent || wallpaper) {
    auto edit = publication::wallpaper_and_accent_edit(accent, wallpaper, o.skip_config_write, still);
    if (auto done = publication::update_config(paths.config, edit); !done) return done;
    // Reloaded so that the steps below see what the edit just wrote.
    config = publication::read_config(paths.config);
    if (!config) return std::unexpected(config.error());
  }

  // 12: the side processes.
  if (image) {
    ::unlink((paths.cache + "/scripts/__restore_video_wallpaper.sh").c_str());
    // The offer is made only for a real switch to an image, not for a seed colour or a
    // regeneration.
    if (!seed && !o.noswitch && !is_true(*config, "/background/hideUpscaleNotification")) spawn_upscale(*image);
    if (is_true(*config, "/background/clock/cookie/aiStyling")) {
      Result<void> failure;
      start_categoriser(paths, *image, failure);
      if (!failure) return failure;
    }
  }

  // 13: mode and scheme type.
  std::string mode = o.mode;
  if (mode.empty() && family == "nexil") {
    auto scheme = text(*config, "/nexil/appearance/scheme");
    if (scheme == "dark") mode = "dark";
    if (scheme == "light" || scheme == "ink") mode = "light";
  }
  if (mode.empty() && is_true(*config, "/appearance/wallpaperTheming/autoDarkLightMode") && source &&
      regular_file(*source)) {
    mode = measured_mode(*source).value_or("");
  }
  if (mode.empty()) mode = is_false(*config, "/appearance/customTheme/darkmode") ? "light" : "dark";
  std::string type = o.type.empty() ? text(*config, "/appearance/palette/type").value_or("auto") : o.type;
  // A type outside the list, such as a mistyped one in the configuration, is replaced by "auto"
  // before it reaches the generator.
  if (std::find(std::begin(kSchemes), std::end(kSchemes), type) == std::end(kSchemes)) type = "auto";

  // 14
  bool apps = !is_false(*config, "/appearance/wallpaperTheming/enableAppsAndShell");
  const Value* terminal = config->pointer("/appearance/wallpaperTheming/enableTerminal");
  // With apps off, enableTerminal false skips the generation and true keeps it. A missing or
  // non-boolean enableTerminal generates even when apps are off.
  bool generate = terminal && terminal->kind() == Value::Kind::Bool ? (apps || terminal->boolean()) : true;

  // 15: the generation's options.
  std::vector<std::string> args;
  if (seed) {
    args = {"--color", *seed};
  } else {
    if (!source) return fail(ErrorKind::Other, "missing palette source");
    args = {"--path", lossy(*source)};
  }
  std::string termscheme = directory(paths.root + "/defaults/colors")
                               ? paths.root + "/defaults/colors/terminal/scheme-base.json"
                               : paths.root + "/scripts/colors/terminal/scheme-base.json";
  args.insert(args.end(), {"--mode", mode, "--scheme", type, "--termscheme", termscheme, "--blend_bg_fg"});
  // Declared outside the block so that the file lives until the generation has read it. Every
  // return before the explicit remove() deletes it too.
  RemoveOnDrop snapshot;
  if (family == "nexil" && automatic) {
    auto path = surface_snapshot(paths.generated, *config);
    if (!path) return std::unexpected(path.error());
    snapshot = RemoveOnDrop(*path);
    // The two seeds are read back from the snapshot, not from the shell's file, so what was
    // switched off for apps is respected: a blanked "" does not start with '#', and no option is
    // added.
    auto bytes = base::read_file(*path);
    if (!bytes) return fail_os(bytes.error().code);
    auto doc = jsonvalue::parse(*bytes);
    if (!doc) return std::unexpected(doc.error());
    for (auto [key, option] : {std::pair{"seed", "--surface-seed"}, std::pair{"accent", "--accent-seed"}}) {
      const Value* v = doc->get(key);
      if (v && v->is_string() && v->str().starts_with('#') && valid_color(v->str())) {
        args.insert(args.end(), {option, v->str()});
      }
    }
    args.insert(args.end(), {"--kozra-roles", *path});
  }
  args.insert(args.end(), {"--cache", paths.generated + "/color.txt"});
  // Becomes the fallback of --harmony below: terminalColorAdjustments is looked up first, then
  // terminalGenerationProps, then 0.40.
  std::string harmony = publication::number(*config, "/appearance/wallpaperTheming/terminalGenerationProps/harmony", "0.40");
  const struct {
    const char* option;
    const char* pointer;
    std::string fallback;
  } numbers[] = {
      {"--term_saturation", "/appearance/wallpaperTheming/terminalColorAdjustments/saturation", "0.65"},
      {"--term_brightness", "/appearance/wallpaperTheming/terminalColorAdjustments/brightness", "0.60"},
      {"--harmony", "/appearance/wallpaperTheming/terminalColorAdjustments/harmony", harmony},
      {"--term_bg_brightness", "/appearance/wallpaperTheming/terminalColorAdjustments/backgroundBrightness", "0.50"},
      {"--color-strength", "/appearance/wallpaperTheming/colorStrength", "1.0"},
      {"--harmonize_threshold", "/appearance/wallpaperTheming/terminalGenerationProps/harmonizeThreshold", "100"},
      {"--term_fg_boost", "/appearance/wallpaperTheming/terminalGenerationProps/termFgBoost", "0.35"},
  };
  for (const auto& n : numbers) args.insert(args.end(), {n.option, publication::number(*config, n.pointer, n.fallback)});
  if (is_true(*config, "/appearance/softenColors")) args.push_back("--soften");
  if (is_true(*config, "/appearance/colorInvert")) args.push_back("--invert-hue");

  // 16: generation and publication.
  if (generate) {
    bool force_dark = is_true(*config, "/appearance/wallpaperTheming/terminalGenerationProps/forceDarkMode");
    auto published = publication::publish_material_locked(paths.generated, paths.templates, force_dark, args,
                                                          o.auto_only, paths.config);
    if (!published) return std::unexpected(published.error());
    // A publication that reports false without an error ends the run here, so the desktop mode and
    // path.txt keep their earlier state.
    if (!*published) return {};
  }

  // 17: what follows.
  set_system_mode(mode);
  std::error_code ec;
  std::filesystem::create_directories(paths.cache + "/user/generated", ec);
  if (ec) return fail_os(ec.value());
  // With a seed colour and no image the file holds just a line end, which clears the path of an
  // earlier wallpaper.
  std::string line = image ? lossy(*image) + "\n" : "\n";
  if (auto w = publication::atomic_write(paths.generated + "/wallpaper/path.txt", line, 0644); !w) return w;
  // The snapshot lies in the directory the lock covers, so it goes before the lock does.
  snapshot.remove();
  // Released by hand so that the Discord theme run below does not keep the next switch waiting.
  held->release();
  if (apps && !is_false(*config, "/appearance/wallpaperTheming/enableVesktop")) vesktop(paths.generated);
  return {};
}

}  // namespace accel::switchwall
