#include "accel/theming/opencode/cli.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "accel/palette/publication/reading.h"
#include "accel/theming/gotheme/string_map.h"
#include "accel/theming/gotheme/text.h"
#include "accel/theming/opencode/theme.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/xdg.h"

namespace accel::opencode {

namespace {

std::string reason(int code) { return gotheme::go_err(gotheme::os_error_text(code)); }

// The directory and its missing parents, 0777 before the umask: 0, or the
// errno of what failed. Something other than a directory in the way is
// ENOTDIR, and a directory that appeared meanwhile is as good as made.
int make_dirs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t cut = end;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  if (cut > 1)
    if (int e = make_dirs(path.substr(0, cut - 1)); e != 0) return e;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int e = errno;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e;
}

std::string home() { return base::need_home(base::home_text()); }

gotheme::StringMap optional_map(const std::string& path) {
  auto map = gotheme::read_string_map_json(path);
  return map ? std::move(*map) : gotheme::StringMap{};
}

}  // namespace

int run_cli(std::span<const std::string> words) {
  // The home is needed only for a default the words leave out.
  const std::string h = words.size() < 4 ? home() : std::string();
  const std::string gen = h + "/.local/state/quickshell/user/generated";
  const std::string defaults[4] = {gen + "/material_colors.scss", gen + "/palette.json", gen + "/terminal.json",
                                   h + "/.config/opencode/themes"};
  std::string arg[4];
  for (std::size_t i = 0; i < 4; ++i) arg[i] = i < words.size() ? words[i] : defaults[i];
  const std::string& out_dir = arg[3];
  // Themed from one run's whole set, never from a killed publication's
  // mix.
  if (auto ready = publication::finish_before_reading(gen, std::span(arg, 3)); !ready) {
    (void)base::err("Error: " + ready.error().text + "\n");
    return 1;
  }

  auto scss = gotheme::parse_scss(arg[0]);
  if (!scss) {
    (void)base::err("Error: " + arg[0] + " not found\n");
    return 1;
  }
  const std::string text = render(gotheme::merge(*scss, {optional_map(arg[1]), optional_map(arg[2])}));

  if (!out_dir.empty())
    if (int e = make_dirs(out_dir); e != 0) {
      (void)base::err("mkdir " + out_dir + ": " + reason(e) + "\n");
      return 1;
    }
  std::string path = out_dir;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += "nexil.json";

  // OpenCode may read the theme at any moment, and the theming engine
  // refuses a file it cannot parse as ours: a plain file of the user's is
  // replaced whole by a rename, anything else is written in place.
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Direct;
  opts.create_mode = 0666;
  opts.temp_prefix = ".nexil.";
  if (auto written = base::write_file(path, text, opts); !written) {
    (void)base::err("open " + path + ": " + reason(written.error().code) + "\n");
    return 1;
  }
  (void)base::out("[opencode] Theme generated: " + path + "\n");
  return 0;
}

}  // namespace accel::opencode
