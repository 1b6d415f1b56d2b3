/*
 * Brings the user's nexil.service in line with the installed shell and asks systemd what it made
 * of it. Env::SyncServiceUnit writes the unit, reloads the manager and returns the path that
 * systemd loaded, which WireService and EnableService then take to attach the unit to the
 * compositor's. The free functions query systemctl and read unit files without changing anything,
 * so checks can use them before deciding on a repair.
 */
#include <chrono>

#include "base/read_file.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

std::string property(const session::Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

using namespace std::chrono_literals;

std::string withoutTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// Reads the mode from the file rather than from systemd, so a unit that is not loaded yet can be
// judged. An unreadable file gives an empty string, while a readable one without the setting gives
// systemd's default, control-group.
std::string unitKillMode(const std::string& path) {
  auto text = base::read_file(path, {.follow_link = true});
  if (!text) return {};
  std::string mode = "control-group";
  for (const auto& raw : text::splitLines(*text)) {
    std::string_view line = text::trimSpace(raw);
    // A later assignment replaces an earlier one: KillMode=mixed followed by KillMode=process
    // gives process. The 9 is the length of "KillMode=".
    if (line.starts_with("KillMode=")) mode = std::string(text::trimSpace(line.substr(9)));
  }
  return mode;
}

std::string systemdShow(const std::string& property, bool valueOnly) {
  std::vector<std::string> args = {"--user", "show", "-p", property};
  if (valueOnly) args.emplace_back("--value");
  args.emplace_back(kUnit);
  std::string out = withoutTrailingNewlines(stdout(5s, "systemctl", args).out);
  if (valueOnly) return out;
  // Without --value the answer has the form Name=value. The cut is at the first equals sign, so a
  // value that contains one stays whole.
  size_t eq = out.find('=');
  return eq == std::string::npos ? std::string() : out.substr(eq + 1);
}

std::map<std::string, std::string> systemdShowAll(const std::vector<std::string>& properties) {
  std::vector<std::string> args = {"--user", "show"};
  for (const auto& p : properties) {
    args.emplace_back("-p");
    args.push_back(p);
  }
  args.emplace_back(kUnit);
  std::map<std::string, std::string> shown;
  // Each requested name is entered with an empty value first, so callers find the key even when
  // systemctl fails or leaves the property out. Lines for other names are dropped below.
  for (const auto& p : properties) shown[p];
  for (const auto& line : lines(stdout(5s, "systemctl", args).out)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto it = shown.find(line.substr(0, eq));
    if (it != shown.end()) it->second = line.substr(eq + 1);
  }
  return shown;
}

RunResult managerEnvironment() { return stdout(5s, "systemctl", {"--user", "show-environment"}); }

bool nixStoreLink(const std::string& path) {
  if (!isSymlink(path)) return false;
  return realpath(path).starts_with(session::systemPath("/nix/store/"));
}

// The order matters: a masked unit or a missing launcher is refused before anything is written,
// and the second query comes after the reload because the manager answers from what it last
// loaded.
std::expected<std::string, std::string> Env::SyncServiceUnit(session::Systemd& manager) const {
  session::ServiceUnit unit = ServiceUnit();
  const bool packaged = unit.mode == kPackageManaged;

  auto state = manager.Show(kUnit, {"LoadState", "UnitFileState", "NeedDaemonReload"});
  if (!state) return std::unexpected("cannot inspect nexil.service");
  if (property(*state, "LoadState") == "masked" || property(*state, "UnitFileState").starts_with("masked"))
    return std::unexpected("nexil.service is masked");
  if (!packaged && !(isFile(unit.launcher) && isExec(unit.launcher)))
    return std::unexpected("service launcher is missing or not executable: " + unit.launcher);

  auto changed = unit.Sync();
  if (!changed) return std::unexpected(changed.error());
  // A link or a package's unit can change behind the manager's back, so
  // those modes always reload.
  if (*changed || property(*state, "NeedDaemonReload") == "yes" || packaged || unit.mode == "repo-link") {
    if (auto reloaded = manager.Reload(); !reloaded) return std::unexpected(reloaded.error().text);
  }

  auto loaded = manager.Show(kUnit, {"LoadState", "FragmentPath"});
  std::string fragment = loaded ? property(*loaded, "FragmentPath") : std::string();
  if (!loaded || property(*loaded, "LoadState") != "loaded" || !isFile(fragment))
    return std::unexpected("nexil.service did not load; run nexil service status");

  const std::string local = joinPath(unit.dir, kUnit);
  if (packaged) {
    // A unit in the user's directory takes precedence over the package's. It is accepted here only
    // as a link into the Nix store, where the package itself is what the link leads to.
    if (fragment == local && !nixStoreLink(local))
      return std::unexpected("local unit shadows the package: " + fragment + "; run nexil doctor service");
    return fragment;
  }
  // Both sides are resolved, so a unit that is a link into a repository still equals the fragment
  // systemd reports for it.
  if (realpath(fragment) != realpath(local))
    return std::unexpected("systemd loaded an unexpected service unit: " + fragment);
  // Package-managed units have returned above, so wants are pruned here only for a unit in the
  // user's own directory.
  if (auto pruned = manager.PruneWants(unit.dir, fragment, compositorUnits(fragment)); !pruned)
    return std::unexpected(pruned.error());
  return fragment;
}

namespace {

// Wiring with the one list of compositor units every caller shares; only
// whether an empty list is an error differs.
std::expected<void, std::string> wire(const Env& e, session::Systemd& manager, const std::string& unitPath,
                                      bool required) {
  std::vector<std::string> units = e.compositorUnits(unitPath);
  if (units.empty()) {
    // With no compositor unit the function ends before SyncWants, so wants that already exist are
    // left as they are.
    if (required) return std::unexpected("no supported compositor service installed");
    return {};
  }
  session::ServiceUnit unit = e.ServiceUnit();
  return manager.SyncWants(unit.dir, unitPath, units, unit.mode == kPackageManaged);
}

}  // namespace

std::expected<void, std::string> Env::WireService(session::Systemd& manager, const std::string& unitPath) const {
  return wire(*this, manager, unitPath, false);
}

std::expected<void, std::string> Env::EnableService(session::Systemd& manager, const std::string& unitPath) const {
  return wire(*this, manager, unitPath, true);
}

}  // namespace nexil::doctor
