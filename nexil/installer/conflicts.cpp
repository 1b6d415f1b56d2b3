#include "nexil/installer/conflicts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/proc.h"
#include "nexil/installer/internal/query.h"
#include "nexil/installer/system.h"
#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::installer {

namespace {

using namespace std::chrono_literals;

constexpr auto kPackageQueryLimit = 10s;
constexpr auto kServiceQueryLimit = 5s;
constexpr auto kDisableLimit = 90s;

struct Conflict {
  std::string_view package;
  std::string_view role;
};

constexpr std::array<Conflict, 10> kConflicts = {{
    {"mako", "Notification Daemon"},
    {"swaync", "Notification Daemon"},
    {"waybar", "Status Bar"},
    {"ironbar", "Status Bar"},
    {"eww", "Widget System"},
    {"ags", "Shell System"},
    {"hyprpaper", "Wallpaper Daemon"},
    {"swww", "Wallpaper Daemon"},
    {"mpvpaper", "Wallpaper Daemon"},
    {"wpaperd", "Wallpaper Daemon"},
}};

std::string unitOf(const Conflict& c) { return std::string(c.package) + ".service"; }

// `limit`, cut to what is left of the context; nothing once it has ended.
std::optional<std::chrono::milliseconds> within(const prebuilt::Context& ctx, std::chrono::milliseconds limit) {
  if (ctx.done()) return std::nullopt;
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::clock::monotonic());
    if (left.count() <= 0) return std::nullopt;
    limit = std::min(limit, left);
  }
  return limit;
}

std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// The value of pacman's first non-empty "Name" line.
std::optional<std::string> nameLine(std::string_view info) {
  while (!info.empty()) {
    std::size_t nl = info.find('\n');
    std::string_view line = info.substr(0, nl);
    info = nl == std::string_view::npos ? std::string_view{} : info.substr(nl + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Name") continue;
    if (auto v = trim(line.substr(colon + 1)); !v.empty()) return std::string(v);
  }
  return std::nullopt;
}

// The first package manager on PATH, as conflictPackage names it.
std::string findManager() {
  for (std::string_view program : {"pacman", "xbps-query", "rpm", "dpkg"}) {
    if (!internal::lookPath(program)) continue;
    std::string name(program);
    if (name.ends_with("-query")) name.resize(name.size() - 6);
    return name;
  }
  return "";
}

bool control(const prebuilt::Context& ctx, session::Systemd& manager, std::chrono::milliseconds limit,
             const std::vector<std::string>& args) {
  auto left = within(ctx, limit);
  return left && manager.Control(*left, args).has_value();
}

session::Systemd userManager() {
  return session::Systemd(session::runtimeDirOf(session::NewEnv(base::proc::Environment())));
}

int report(const prebuilt::Context& ctx, base::proc::Writer& out) {
  const std::string manager = findManager();
  out.write("manager\t" + manager + "\n");
  for (const std::string& shell : otherShells()) {
    if (!conflictPackage(ctx, manager, shell).empty()) out.write("shell\t" + shell + "\n");
  }
  session::Systemd services = userManager();
  std::optional<bool> usable;  // asked once, and only when a conflict is found
  for (const Conflict& c : kConflicts) {
    const std::string package(c.package);
    std::string installed = conflictPackage(ctx, manager, package);
    if (installed.empty()) continue;
    std::string detail(c.role);
    if (installed != package) detail = "provides " + package + ", " + detail;
    out.write("conflict\t" + installed + " (" + detail + ")\n");
    if (ctx.done()) continue;
    if (!usable) usable = services.Usable();
    if (!*usable) continue;
    const std::string unit = unitOf(c);
    if (control(ctx, services, kServiceQueryLimit, {"is-active", unit}) ||
        control(ctx, services, kServiceQueryLimit, {"is-enabled", unit})) {
      out.write("service\t" + unit + "\n");
    }
  }
  return ctx.done() ? 1 : 0;
}

int disable(const prebuilt::Context& ctx, const std::string& unit) {
  // Only the table's services: the script must never be able to switch
  // off anything else through this.
  bool listed = std::ranges::any_of(kConflicts, [&](const Conflict& c) { return unitOf(c) == unit; });
  if (!listed) return 2;
  session::Systemd services = userManager();
  return control(ctx, services, kDisableLimit, {"disable", "--now", unit}) ? 0 : 1;
}

}  // namespace

std::string conflictPackage(const prebuilt::Context& ctx, std::string_view manager, const std::string& package) {
  struct Query {
    std::string_view manager, program;
    std::vector<std::string> args;
  };
  const std::array<Query, 4> queries = {{
      {"pacman", "pacman", {"-Qi", package}},
      {"xbps", "xbps-query", {"-p", "pkgver", package}},
      {"rpm", "rpm", {"-q", package}},
      {"dpkg", "dpkg", {"-s", package}},
  }};
  auto q = std::ranges::find(queries, manager, &Query::manager);
  if (q == queries.end()) return internal::lookPath(package) ? package : "";

  auto limit = within(ctx, kPackageQueryLimit);
  if (!limit) return "";
  base::proc::Result r = internal::query(q->program, q->args, *limit);
  if (!internal::succeeded(r)) return "";
  if (manager == "pacman") return nameLine(r.out).value_or(package);
  if (manager == "dpkg" && r.out.find("Status: install ok installed") == std::string::npos &&
      r.out.find("Status: hold ok installed") == std::string::npos) {
    return "";
  }
  return package;
}

int ConflictCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("install-conflicts-v1\n");
    return 0;
  }
  if (args.empty()) return report(ctx, out);
  if (args.size() == 2 && args[0] == "disable") return disable(ctx, args[1]);
  return 2;
}

}  // namespace nexil::installer
