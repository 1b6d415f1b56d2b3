/*
 * Checks that password prompts have an agent, that Quickshell runs on this display, and that the
 * theme colors exist. Each check writes to the step it is given and returns at the first answer
 * that settles it, so the order of its tests is also their priority. Fixable lines carry closures
 * that hold copies of the paths worked out during the check and a reference to the checker, which
 * must therefore outlive them. Payload files and wallpapers are looked up through one shared list
 * of trees.
 */
#include "nexil/doctor/shell_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/palette_set.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/repo.h"
#include "nexil/doctor/runtime.h"
#include "nexil/doctor/session_repairs.h"
#include "nexil/session/env.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using json = nlohmann::json;

constexpr std::string_view kPayloadMissing = "Runtime payload missing (run ./setup install)";

// The trees a payload file is looked for in, in their order.
std::vector<std::string> payloadTrees(const checker& c) {
  // The installed runtime comes before the repository, so its copy of a file wins. An unknown tree
  // is left out, and the list may be empty.
  std::vector<std::string> trees;
  if (!c.e.RuntimeDir.empty()) trees.push_back(c.e.RuntimeDir);
  if (std::string repo = repoRoot(c); !repo.empty()) trees.push_back(repo);
  return trees;
}

std::string payloadFile(const checker& c, std::string_view rel) {
  for (const std::string& tree : payloadTrees(c))
    if (std::string path = joinPath(tree, rel); isFile(path)) return path;
  return {};
}

std::optional<json> settings(const checker& c) {
  std::string path = joinPath(c.e.ConfDir, "config.json");
  json value;
  // A missing file and one that cannot be parsed look the same to callers: no settings, hence
  // defaults.
  if (!isFile(path) || !readJSON(path, value)) return std::nullopt;
  return value;
}

// True only for an explicit boolean false. A missing value or the text "false" does not count, so
// features stay on unless switched off.
bool isFalse(const std::optional<json>& object, std::string_view path) {
  if (!object) return false;
  auto v = dig(*object, path);
  return v && v->is_boolean() && !v->get<bool>();
}

bool usableImage(const std::string& path) { return !path.empty() && isFile(path) && nonEmpty(path); }

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

constexpr std::string_view kAgents[] = {"polkit-gnome-authentication-agent-1", "lxqt-policykit-agent",
                                        "polkit-kde-authentication-agent-1", "polkit-mate-authentication-agent-1",
                                        "lxpolkit"};

}  // namespace

std::string accelBin(const checker& c) {
  if (std::string set = c.e.get("NEXIL_ACCEL"); !set.empty()) return set;
  return joinPath(c.e.DataHome, "nexil/accel/current/nexil-accel");
}

bool themeColorsPublished(const std::string& generated) {
  // Either file is enough, but a journal still standing in the directory makes the answer false
  // even when both are there.
  return (isFile(joinPath(generated, "colors.json")) || isFile(joinPath(generated, "material_colors.scss"))) &&
         !base::palette::journal_stands(generated);
}

std::vector<std::string> images(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    // Compared in lower case, so "Photo.PNG" is accepted; only the part after the last dot counts.
    std::string ext = text::lowerASCII(std::string_view(name).substr(dot));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png" && ext != ".webp") continue;
    struct stat st {};
    // Symbolic links are not followed, so a link to an image is skipped along with directories
    // named like one.
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes the choice of a fallback wallpaper the same on each
  // run.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = joinPath(dir, name);
  return names;
}

std::string fallbackWallpaper(const checker& c) {
  for (const std::string& tree : payloadTrees(c))
    for (const std::string& image : images(joinPath(tree, "assets/wallpapers")))
      if (nonEmpty(image)) return image;
  return {};
}

void polkit(checker& c, step& s) {
  std::vector<std::string> agents(std::begin(kAgents), std::end(kAgents));
  // With -s, pidof prints a single process id, which the ps call below can take as it is.
  agents.insert(agents.begin(), "-s");
  std::string pid(text::trimUnicodeSpace(stdout(std::chrono::seconds(5), "pidof", agents).out));
  if (!pid.empty()) {
    std::string name(text::trimUnicodeSpace(stdout(std::chrono::seconds(5), "ps", {"-o", "comm=", "-p", pid}).out));
    s.pass("Password prompts: your own agent (" + name + ")");
    return;
  }
  // The setting is consulted only if c.jq is set; otherwise a disabled agent goes unnoticed and
  // the later tests decide.
  if (c.jq && isFalse(settings(c), "modules.polkit")) {
    s.pass("Password prompts: the shell's agent is off (modules.polkit)");
    return;
  }
  if (!ownRuntime(c).empty()) {
    s.pass("Password prompts: answered by the shell");
    return;
  }
  // Without qs on the path, or if ldd cannot read it, nothing can be said about the agent, so no
  // line is written.
  std::string qs = lookPath("qs");
  if (qs.empty()) return;
  std::string resolved = readlinkF(qs);
  if (resolved.empty()) return;
  RunResult linked = stdout(std::chrono::seconds(10), "ldd", {resolved});
  if (linked.code != 0) return;
  // ldd lists the shared libraries the program is linked with; lacking this one, Quickshell cannot
  // act as a Polkit agent.
  if (linked.out.find("libpolkit-agent-1") == std::string::npos) {
    s.fail("Quickshell was built without Polkit: apps asking for your password get no prompt");
    s.warn("Install a Quickshell built with Polkit (your distribution's package has it), or run an agent of your own.");
    return;
  }
  s.pass("Password prompts: answered by the shell");
}

void quickshellLoads(checker& c, step& s) {
  if (c.e.RuntimeDir.empty()) {
    // The flag keeps the failure from being reported again once it is set on the checker; the info
    // line is still written.
    if (!c.runtimeReported) s.fail(std::string(kPayloadMissing));
    c.runtimeReported = true;
    s.info("Quickshell skipped (runtime payload missing)");
    return;
  }
  // The resolved path is used both to find a running shell and to start one; if it cannot be
  // resolved, the configured path stands in.
  std::string dir = readlinkF(c.e.RuntimeDir);
  if (dir.empty()) dir = c.e.RuntimeDir;
  if (c.e.get("WAYLAND_DISPLAY").empty() && c.e.get("DISPLAY").empty() && c.e.get("NIRI_SOCKET").empty()) {
    s.pass("Quickshell (skipped - no display)");
    return;
  }
  session::Env view = c.e.compositorEnvFrom(c.e.Getenv);
  std::string display = session::ShellDisplay(view);
  if (display.empty()) {
    s.fail(session::Compositor(view) == "jay" ? "Jay privileged Wayland socket is missing"
                                              : "No supported Wayland display for nexil");
    return;
  }
  if (shell::RunningOnDisplay(dir, display)) {
    s.pass("Quickshell running");
    return;
  }
  s.mend("Quickshell is not running", "nexil started through its launcher",
         [&c, dir, display] { return startMissingShell(c, dir, display); });
}

// Covers two results in turn, the generated colors and the Darkly scheme for Qt apps. If the
// colors are missing and cannot be repaired, it returns before looking at Darkly.
void themeColors(checker& c, step& s) {
  std::string generated = joinPath(c.e.StateHome, "quickshell/user/generated");
  std::string colors = joinPath(generated, "colors.json");
  std::string scss = joinPath(generated, "material_colors.scss");
  std::string darkly = joinPath(c.e.DataHome, "color-schemes/Darkly.colors");

  if (themeColorsPublished(generated)) {
    s.pass("Theme colors generated");
  } else {
    std::string wallpaper;
    if (auto config = settings(c)) {
      if (auto v = dig(*config, "background.wallpaperPath"); v && v->is_string()) wallpaper = v->get<std::string>();
    }
    std::string source = "configured wallpaper";
    // A configured path to a missing or empty file is treated like no path at all, and the source
    // text changes with it so that the report names what was used.
    if (!usableImage(wallpaper)) {
      wallpaper = fallbackWallpaper(c);
      if (!wallpaper.empty()) source = "bundled fallback wallpaper";
    }
    if (!usableImage(wallpaper)) {
      s.fail("Theme colors not generated");
      s.hint("Set a wallpaper via settings, then run: ./setup doctor");
      return;
    }
    // Tested before a repair is offered, so the user gets a hint and not a repair that cannot run.
    if (!isExec(accelBin(c))) {
      s.fail("Theme colors regeneration failed");
      s.hint("nexil-accel is missing or failed: run nexil update");
      return;
    }
    s.mend("Theme colors not generated", "Regenerated theme colors from " + source,
           [&c, wallpaper, generated] { return generateThemeColors(c, wallpaper, generated); });
  }

  if (isFile(darkly)) {
    s.pass("Darkly Qt colors OK");
    return;
  }
  if (isFalse(settings(c), "appearance.wallpaperTheming.enableQtApps")) {
    s.pass("Qt app theming disabled");
    return;
  }
  std::string target = payloadFile(c, "defaults/colors/targets/gtk-kde.json");
  std::string script = payloadFile(c, "scripts/colors/apply-gtk-theme.sh");
  // One of the two is enough; the repair prefers the native target.
  if (target.empty() && script.empty()) {
    s.fail("Darkly Qt colors missing: app theme helper unavailable");
    return;
  }
  s.mend("Darkly Qt colors missing", "Regenerated Darkly Qt colors",
         [&c, darkly, colors, scss, target, script]() -> std::expected<void, Error> {
           // Tested again when the repair runs, because an earlier repair may have changed the
           // files since. Missing colors are an error only now, as the repair recorded above may
           // have generated them.
           if (isFile(darkly)) return {};
           if (!isFile(colors) && !isFile(scss)) return std::unexpected(Error{"theme colors are not generated"});
           // Going up twice turns a path ending in defaults/colors/targets/gtk-kde.json into the
           // defaults/colors directory.
           if (!target.empty())
             return runThemeRepair(c, accelBin(c), {"app-target-native", parentOf(parentOf(target)), "gtk-kde"});
           return runThemeRepair(c, "bash", {script});
         });
}

}  // namespace nexil::doctor
