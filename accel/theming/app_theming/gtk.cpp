/*
 * Decides whether the GTK 3 and GTK 4 theme files are up to date and rebuilds them when asked. The
 * check goes from cheap to costly: both CSS files must be regular files, then the target's stamp
 * or a recorded checksum must match, and last both settings.ini files must be usable. The repair
 * runs the built-in target when the manifest declares it, and otherwise the shell script in the
 * colours folder.
 */
#include "accel/theming/app_theming/gtk.h"

#include <sys/stat.h>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/gtk_outputs.h"
#include "accel/theming/app_theming/gtk_target.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/app_theming/workers.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::app_theming {

namespace {

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Leaves leading blanks in place, so an indented [Settings] line does not count as the section
// header.
std::string_view trim_end(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Compares the raw sha256sum output with the stored record. That output holds the paths as well as
// the hashes, so the record matches only if it was made with the same path spelling and with GTK 3
// first.
bool record_matches(const Paths& paths, const std::string& gtk3, const std::string& gtk4) {
  auto program = command_path("sha256sum");
  if (!program) return false;
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {"sha256sum", gtk3, gtk4};
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kModuleTimeLimit;
  auto r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) return false;
  auto record = read_input(join(paths.generated, "gtk.outputs"), kSettingsCap);
  return record && *record == r.out;
}

// A [Settings] section exists and no gtk-modules line loads the colour
// reload module, which would fight the written CSS.
bool settings_usable(const std::string& path) {
  auto text = read_input(path);
  if (!text || !base::utf8::valid(*text)) return false;
  bool section = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_end(line) == "[Settings]") section = true;
    std::size_t eq = line.find('=');
    // Looked at in any section, even above [Settings], so one such line anywhere can rule the file
    // out.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "gtk-modules") continue;
    std::string_view value = line.substr(eq + 1);
    // The value is a colon-separated list. In "a: colorreload-gtk-module" the second entry matches
    // once its blank is trimmed, whereas a longer name that merely contains the module's name does
    // not.
    while (true) {
      std::size_t colon = value.find(':');
      if (trim(value.substr(0, colon)) == "colorreload-gtk-module") return false;
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
  }
  return section;
}

}  // namespace

bool gtk_current(const Paths& paths) {
  std::string gtk3 = join(paths.config, "gtk-3.0/gtk.css");
  std::string gtk4 = join(paths.config, "gtk-4.0/gtk.css");
  if (!is_file_nofollow(gtk3) || !is_file_nofollow(gtk4)) return false;
  // The target's own stamp answers without running anything; sha256sum
  // checks outputs that something else recorded.
  if (!gtk_target::current(paths) && !record_matches(paths, gtk3, gtk4)) return false;
  return settings_usable(join(paths.config, "gtk-3.0/settings.ini")) &&
         settings_usable(join(paths.config, "gtk-4.0/settings.ini"));
}

// Failing to start is reported as an OS error, with ENOENT when no code is known; a non-zero exit
// or an unfinished run gives one general message, and the script's own output goes to the caller's
// streams.
Result<void> gtk_repair(const Paths& paths, const Json& shell_config) {
  std::string manifest = targets::manifest(targets::Target::GtkKde, paths.colors);
  auto doc = config(manifest);
  if (doc && targets::declared(paths.colors, manifest, *doc))
    return gtk_target::run(paths, shell_config, {"--repair-gtk"});
  auto bash = command_path("bash");
  if (!bash) return fail_os(ENOENT);
  base::proc::Spec spec;
  spec.path = *bash;
  spec.argv = {"bash", join(paths.colors, "apply-gtk-theme.sh"), "--repair-gtk"};
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kModuleTimeLimit;
  auto r = base::proc::Run(spec);
  if (!r.started) return fail_os(r.error_code ? r.error_code : ENOENT);
  if (!r.exited || r.code != 0) return fail(ErrorKind::Other, "GTK repair failed");
  return {};
}

}  // namespace accel::app_theming
