#include "base/read_file.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/helpers.h"
#include "nexil/session/launch.h"

namespace nexil::doctor {

namespace {

constexpr std::string_view kUnit = "nexil.service";
constexpr std::string_view kPackageManaged = "package-managed";

std::string property(const session::Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// A link into the Nix store: the package's own unit, not a user's copy.
bool nixManaged(const std::string& path) {
  if (!isSymlink(path)) return false;
  return realpath(path).starts_with(session::systemPath("/nix/store/"));
}

}  // namespace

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
    if (fragment == local && !nixManaged(local))
      return std::unexpected("local unit shadows the package: " + fragment + "; run nexil doctor service");
    return fragment;
  }
  if (realpath(fragment) != realpath(local))
    return std::unexpected("systemd loaded an unexpected service unit: " + fragment);
  if (auto pruned = manager.PruneWants(unit.dir, fragment, compositorUnits(fragment)); !pruned)
    return std::unexpected(pruned.error());
  return fragment;
}

std::expected<void, std::string> Env::EnableService(session::Systemd& manager, const std::string& unitPath) const {
  std::vector<std::string> units = compositorUnits(unitPath);
  if (units.empty()) return std::unexpected("no supported compositor service installed");
  session::ServiceUnit unit = ServiceUnit();
  return manager.SyncWants(unit.dir, unitPath, units, unit.mode == kPackageManaged);
}

}  // namespace nexil::doctor
