/*
 * Keeps a child's environment as a map of names to values and answers questions about the desktop
 * session from it. NewEnv fills the map, Set, setIfEmpty and Unset change it, and List turns it
 * back into NAME=value texts. The session questions read through Get, which gives an empty text
 * for an absent name and an empty value alike; Has tells the two apart. The path predicates at the
 * end ask the file system afresh at each call, so an answer holds only for that moment.
 */
#include "nexil/session/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/xdg.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using text::lowerASCII;

bool equalFold(std::string_view a, std::string_view b) { return lowerASCII(a) == lowerASCII(b); }

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::string Env::Get(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

bool Env::Has(std::string_view name) const { return vars_.find(name) != vars_.end(); }

void Env::Set(std::string_view name, std::string_view value) {
  // The search gives either the entry or the place where it belongs, so an insertion needs no
  // second one.
  auto it = vars_.lower_bound(name);
  if (it == vars_.end() || it->first != name) vars_.emplace_hint(it, std::string(name), std::string(value));
  else it->second.assign(value);
}

void Env::Unset(std::string_view name) {
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

std::vector<std::string> Env::List() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  // The map is ordered by name alone, which is not the order of the whole texts: "A" comes before
  // "A1", but "A1=x" sorts before "A=y" because '1' is below '='.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Env::home(std::string_view name, std::string_view rel) const {
  // The whole value when it counts, so that a NUL in it still reaches
  // the callers that refuse one.
  if (std::string v = Get(name); !base::xdg_absolute(v.c_str()).empty()) return v;
  return base::xdg_dir(nullptr, base::home_dir(Get("HOME").c_str()), rel);
}

bool Env::setIfEmpty(std::string_view name, std::string_view value) {
  auto it = vars_.lower_bound(name);
  if (it == vars_.end() || it->first != name) {
    vars_.emplace_hint(it, std::string(name), std::string(value));
    return true;
  }
  if (!it->second.empty()) return false;
  it->second.assign(value);
  return true;
}

Env NewEnv(const std::vector<std::string>& entries) {
  Env env;
  for (const auto& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name(e.data(), eq);
    // One search per entry: every command that runs a child builds this.
    auto it = env.vars_.lower_bound(name);
    if (it == env.vars_.end() || it->first != name) {
      env.vars_.emplace_hint(it, std::string(name), std::string(std::string_view(e).substr(eq + 1)));
    }
  }
  return env;
}

std::string ConfigFile(const Env& env) {
  std::string base = env.home("XDG_CONFIG_HOME", ".config");
  std::string product = join(base, "nexil");
  std::string legacy = join(base, "vivid-lattice");
  struct stat lst {};
  bool useLegacy = false;
  if (lstat(legacy.c_str(), &lst) == 0 && isDir(legacy)) {
    // A real legacy directory wins even beside the product one, a linked one only while the
    // product path is no directory. lstat looks at the link itself and isDir at its target, so
    // both are needed.
    useLegacy = !S_ISLNK(lst.st_mode) || !isDir(product);
  }
  return join(useLegacy ? legacy : product, "config.json");
}

bool desktopIs(const Env& env, std::string_view desktop) {
  std::string list = env.Get("XDG_CURRENT_DESKTOP");
  // An empty list would split into one empty part, which would equal an empty `desktop`.
  if (list.empty()) return false;
  for (auto part : split(list, ':')) {
    if (equalFold(part, desktop)) return true;
  }
  return false;
}

bool foreignCompositor(const Env& env) {
  if (desktopIs(env, "niri")) return false;
  for (const char* desktop : {"jay", "hyprland", "umbriel", "kelbo"}) {
    if (desktopIs(env, desktop)) return true;
  }
  // Jay has no socket variable, and niri's says nothing here.
  return !env.Get("UMBRIEL_SOCKET").empty() || !env.Get("KELBO_SOCKET").empty() ||
         !env.Get("HYPRLAND_INSTANCE_SIGNATURE").empty();
}

std::string Compositor(const Env& env) {
  std::string list = lowerASCII(env.Get("XDG_CURRENT_DESKTOP"));
  // The first known name in the list decides, so "GNOME:jay:niri" is "jay".
  for (auto part : split(list, ':')) {
    if (part == "jay" || part == "niri" || part == "umbriel" || part == "hyprland") return std::string(part);
  }
  // Sockets are asked only when the list is empty: "sway" with NIRI_SOCKET set still gives an
  // empty answer.
  if (list.empty()) {
    if (!env.Get("UMBRIEL_SOCKET").empty()) return "umbriel";
    if (!env.Get("NIRI_SOCKET").empty()) return "niri";
    if (!env.Get("HYPRLAND_INSTANCE_SIGNATURE").empty()) return "hyprland";
  }
  return "";
}

std::string JayDisplay(const Env& env) {
  std::string display = env.Get("WAYLAND_DISPLAY");
  if (!desktopIs(env, "jay") || display.empty()) return "";
  constexpr std::string_view suffix = ".jay";
  // One suffix is taken off before it is added, so "wayland-1" and "wayland-1.jay" both end as
  // "wayland-1.jay".
  if (display.size() >= suffix.size() && display.ends_with(suffix)) display.resize(display.size() - suffix.size());
  display += suffix;
  return isSocket(display.starts_with('/') ? display : join(runtimeDirOf(env), display)) ? display : "";
}

std::string ShellDisplay(const Env& env) {
  // "niri:jay" counts as niri here and gets the plain display, although desktopIs would find jay
  // in it.
  if (Compositor(env) == "jay") return JayDisplay(env);
  return env.Get("WAYLAND_DISPLAY");
}

std::string runtimeDirOf(const Env& env) {
  std::string r = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  if (!r.empty()) return r;
  return "/run/user/" + std::to_string(getuid());
}

bool lookPath(const Env& env, std::string_view name) {
  const std::string path = env.Get("PATH");
  if (path.empty()) return false;
  for (auto dir : split(path, ':')) {
    // An empty part is passed over, where a shell would take it for the current directory.
    if (!dir.empty() && executable(join(dir, name))) return true;
  }
  return false;
}

namespace {

bool statMode(const std::string& path, mode_t& mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

}  // namespace

bool executable(const std::string& path) {
  mode_t m = 0;
  // On a directory the execute bits mean search permission, hence its exclusion. Any one bit is
  // enough, whether or not it applies to this user.
  return statMode(path, m) && !S_ISDIR(m) && (m & 0111) != 0;
}

bool isDir(const std::string& path) {
  mode_t m = 0;
  return statMode(path, m) && S_ISDIR(m);
}

bool isFile(const std::string& path) {
  mode_t m = 0;
  return statMode(path, m) && S_ISREG(m);
}

bool isSocket(const std::string& path) {
  mode_t m = 0;
  return statMode(path, m) && S_ISSOCK(m);
}

}  // namespace nexil::session
