// The paths every theming command works with, built once from its colors
// root and the user's environment, and the small file operations that go
// with them: JSON files, directory listings, whole-file replacement and
// the theming log.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/error.h"
#include "accel/runtime/jsonvalue/json.h"
#include "base/read_file.h"

namespace accel::app_theming {

using Json = jsonvalue::Value;

struct Paths {
  std::string colors;       // the colors root as given
  std::string modules;      // <shell root>/modules
  std::string home;
  std::string config;       // XDG_CONFIG_HOME or ~/.config
  std::string data;         // XDG_DATA_HOME or ~/.local/share
  std::string generated;    // <state>/quickshell/user/generated
  std::string config_file;  // the shell's config.json

  // "invalid colors payload", "missing shell root"; throws base::NoHome
  // when there is no home.
  static Result<Paths> create(std::string_view colors_root);
};

// <state>/quickshell/user/generated, the state directory XDG_STATE_HOME
// or <home>/.local/state: where the generated colours and the targets'
// locks live.
std::string generated_dir(const std::string& home);

// Component-wise joining: a part that starts with "/" replaces what came
// before; nothing is normalised.
std::string join(std::string_view base, std::string_view part);
// The parent by components ("/a/b/" and "/a/./b" give "/a"); none for "/"
// and for a relative single component.
std::optional<std::string> parent(std::string_view path);
// The last component; empty for "/".
std::string file_name(std::string_view path);
// The components that count: empty ones and "." are dropped; ordering
// paths by them is how paths sort.
std::vector<std::string_view> components(std::string_view path);
// Paths equal component by component ("a//b" is "a/b").
bool same_path(std::string_view a, std::string_view b);

// What is at a path, links followed; and a regular file at the path
// itself, a link not counting.
bool is_dir(const std::string& path);
bool is_file(const std::string& path);
bool is_file_nofollow(const std::string& path);

// The parent of the colors root is named "defaults".
bool is_defaults_tree(std::string_view colors);

// The variable's value; empty when it is unset.
std::string env_text(const char* name);

// What the engine reads of files that others place (the shell's settings,
// the palette, the payload, other applications' files) is read through
// read_input: links followed, a regular file only, never more than a cap
// that fits what the file is, so that a device or a FIFO behind the name
// can neither hang a run nor grow it while it holds its locks. A failure's
// os_code() is the system's error for it.
inline constexpr std::size_t kSettingsCap = 8u << 20;  // settings, palettes, records
inline constexpr std::size_t kFileCap = 16u << 20;     // other applications' files, templates
std::expected<std::string, base::ReadError> read_input(const std::string& path, std::size_t cap = kFileCap);

// A whole file as UTF-8 text, links followed (read_input): the system's
// error, or "stream did not contain valid UTF-8".
Result<std::string> read_text(const std::string& path);

// A strict JSON file (read_input, kSettingsCap); null when it does not
// exist.
Result<Json> config(const std::string& path);

// The directory's entries joined to it, in byte order; empty when it
// cannot be read.
std::vector<std::string> entries(const std::string& dir);

// XDG_RUNTIME_DIR, else <home>/.runtime.
std::string xdg(std::string_view home);

// Appends "[applycolor-native] <message>" to <dir>/theming_modules.log;
// a log that cannot be written loses the line.
void log(const std::string& dir, std::string_view message);

// Replaces the whole file through a temporary sibling, keeping the old
// permission bits (0644 for a new file); anything there but a regular file
// is refused.
Result<void> atomic_write(const std::string& path, std::string_view bytes);

// mkdir -p with mode 0777 before the umask.
Result<void> make_dirs(const std::string& path);

}  // namespace accel::app_theming
