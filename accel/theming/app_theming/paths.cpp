#include "accel/theming/app_theming/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "accel/session/apps/config_dir.h"
#include "base/file_writer.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "base/xdg.h"

namespace accel::app_theming {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

namespace {

// A base directory variable under the XDG rule, else `fallback`.
std::string xdg_or(const char* name, std::string fallback) {
  std::string v = base::xdg_absolute(env_text(name).c_str());
  return v.empty() ? fallback : v;
}

}  // namespace

std::string join(std::string_view base, std::string_view part) {
  if (part.starts_with('/')) return std::string(part);
  if (base.empty()) return std::string(part);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += part;
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  auto comps = components(path);
  bool absolute = path.starts_with('/');
  if (comps.empty()) return std::nullopt;
  comps.pop_back();
  if (comps.empty()) {
    if (absolute) return std::string("/");
    // "colors" has the empty parent, which is not a directory anyone names.
    return std::string();
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) out += '/';
    out += comps[i];
  }
  return out;
}

std::string file_name(std::string_view path) {
  auto comps = components(path);
  return comps.empty() ? std::string() : std::string(comps.back());
}

bool same_path(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_file_nofollow(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_defaults_tree(std::string_view colors) {
  auto p = parent(colors);
  return p && file_name(*p) == "defaults";
}

std::string generated_dir(const std::string& home) {
  return join(xdg_or("XDG_STATE_HOME", join(home, ".local/state")), "quickshell/user/generated");
}

Result<Paths> Paths::create(std::string_view colors_root) {
  std::string colors(colors_root);
  if (colors.empty() || colors[0] != '/' ||
      !(is_dir(join(colors, "targets")) || is_file(join(colors, "applycolor.sh"))))
    return fail(ErrorKind::Other, "invalid colors payload");
  auto up = parent(colors);
  std::optional<std::string> root = up ? parent(*up) : std::nullopt;
  // "/colors" has "/" as its parent, and "/" has none.
  if (!up || !root || *up == "/") return fail(ErrorKind::Other, "missing shell root");
  Paths p;
  p.colors = colors;
  p.modules = join(*root, "modules");
  p.home = base::need_home();
  p.config = xdg_or("XDG_CONFIG_HOME", join(p.home, ".config"));
  p.data = xdg_or("XDG_DATA_HOME", join(p.home, ".local/share"));
  p.generated = generated_dir(p.home);
  p.config_file = join(apps::shell_config_dir(), "config.json");
  return p;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::expected<std::string, base::ReadError> read_input(const std::string& path, std::size_t cap) {
  return base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = cap});
}

Result<std::string> read_text(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) return fail_os(bytes.error().os_code(), path);
  if (!base::utf8::valid(*bytes)) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<Json> config(const std::string& path) {
  auto bytes = read_input(path, kSettingsCap);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return Result<Json>(std::in_place);
    return fail_os(bytes.error().os_code(), path);
  }
  auto v = jsonvalue::parse(*bytes);
  if (!v) return std::unexpected(v.error());
  return std::move(*v);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(join(dir, n));
  return out;
}

std::string xdg(std::string_view home) { return xdg_or("XDG_RUNTIME_DIR", join(home, ".runtime")); }

void log(const std::string& dir, std::string_view message) {
  int fd = ::open(join(dir, "theming_modules.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write, so lines of concurrent writers land whole.
  std::string line = "[applycolor-native] ";
  line += message;
  line += '\n';
  (void)base::write_all(fd, line);
  ::close(fd);
}

Result<void> make_dirs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail_os(EEXIST);
  }
  if (auto up = parent(path); up && !up->empty() && *up != path) {
    if (auto r = make_dirs(*up); !r) return r;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail_os(errno);
  return {};
}

Result<void> atomic_write(const std::string& path, std::string_view bytes) {
  auto dir = parent(path);
  if (!dir || file_name(path).empty()) return fail(ErrorKind::Other, "missing parent");
  struct stat st{};
  mode_t mode = 0644;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Other, "refusing nonregular theme output");
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return fail_os(errno);
  }
  base::WriteOptions o;
  o.temp_prefix = ".theme-";
  o.file_mode = mode;
  if (auto w = base::write_file(path, bytes, o); !w) return fail_os(w.error().code ? w.error().code : EIO);
  return {};
}

}  // namespace accel::app_theming
