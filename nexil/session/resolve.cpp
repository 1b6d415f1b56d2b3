#include "nexil/session/resolve.h"

#include <set>

#include "nexil/text/text.h"

namespace nexil::session {

namespace {

constexpr const char* kSessionVars[] = {
    "WAYLAND_DISPLAY", "NIRI_SOCKET",     "UMBRIEL_SOCKET", "KELBO_SOCKET",   "HYPRLAND_INSTANCE_SIGNATURE",
    "DISPLAY",         "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
    "XCURSOR_THEME",   "XCURSOR_SIZE",    "LANG",           "LC_ALL",         "XDG_MENU_PREFIX",
    "ELECTRON_OZONE_PLATFORM_HINT", "QT_STYLE_OVERRIDE", "GDK_BACKEND",
};

std::string valueOf(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

void sessionEnvironment(Env& env, Systemd& manager) {
  const auto& menv = manager.Environment();
  if (!menv || menv->empty()) return;
  for (const char* name : kSessionVars) {
    std::string theirs = valueOf(*menv, name);
    if (env.Get(name).empty() && !theirs.empty()) env.Set(name, theirs);
  }
  std::string theirPath = valueOf(*menv, "PATH");
  std::string ourPath = env.Get("PATH");
  if (theirPath.empty() || theirPath == ourPath) return;
  std::set<std::string> seen;
  std::string joined;
  bool first = true;
  auto add = [&](const std::string& part) {
    if (!first) joined += ':';
    joined += part;
    first = false;
  };
  auto each = [](const std::string& text, auto&& fn) {
    size_t start = 0;
    for (;;) {
      size_t at = text.find(':', start);
      fn(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
  };
  each(theirPath, [&](const std::string& part) {
    add(part);
    seen.insert(part);
  });
  each(ourPath + ":/usr/local/bin:/usr/bin", [&](const std::string& part) {
    if (part.empty() || seen.count(part)) return;
    seen.insert(part);
    add(part);
  });
  env.Set("PATH", joined);
}

Env& Resolve(Env& env, Systemd& manager) {
  if (env.Get("WAYLAND_DISPLAY").empty() && env.Get("DISPLAY").empty() && env.Get("XDG_CURRENT_DESKTOP").empty() &&
      Compositor(env).empty()) {
    sessionEnvironment(env, manager);
    return env;
  }
  if (env.Get("WAYLAND_DISPLAY").empty()) return env;
  std::string c = Compositor(env);
  bool stale = c.empty() || (c == "hyprland" && env.Get("HYPRLAND_INSTANCE_SIGNATURE").empty()) ||
               (c == "niri" && env.Get("NIRI_SOCKET").empty()) ||
               (c == "umbriel" && env.Get("UMBRIEL_SOCKET").empty());
  if (!stale) return env;
  const auto& menv = manager.Environment();
  std::map<std::string, std::string> none;
  const auto& m = menv ? *menv : none;
  std::string desktop = env.Get("XDG_CURRENT_DESKTOP");
  if (env.Get("WAYLAND_DISPLAY") == valueOf(m, "WAYLAND_DISPLAY") &&
      (desktop.empty() || text::lowerASCII(desktop) == text::lowerASCII(valueOf(m, "XDG_CURRENT_DESKTOP")))) {
    sessionEnvironment(env, manager);
  }
  return env;
}

}  // namespace nexil::session
