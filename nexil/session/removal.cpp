// Taking the shell's user service out of use: its wiring first, then the
// files this program wrote, each re-checked just before it goes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "nexil/session/internal/unitfs.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

namespace {

using detail::joinPath;
using detail::resolved;

constexpr auto kStopLimit = std::chrono::seconds(90);
constexpr std::string_view kUnit = "nexil.service";

// A missing key reads the same as an empty value, so callers treat an empty LoadState as a failed
// inspection.
std::string value(const Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// A failed query counts as not stopped, and so does a missing MainPID, which reads as empty and
// not "0". A unit in "failed" has ended too, so it passes.
bool stopped(const std::optional<Properties>& props) {
  if (!props) return false;
  std::string state = value(*props, "ActiveState");
  return value(*props, "MainPID") == "0" && (state == "inactive" || state == "failed");
}

// All three are needed, because systemd can keep a running unit in memory after its file is gone:
// not-found alone does not mean that nothing runs.
bool absent(const Properties& props) {
  return value(props, "LoadState") == "not-found" && value(props, "MainPID") == "0" &&
         value(props, "ActiveState") == "inactive";
}

std::string dropInDir(const std::string& dir) { return joinPath(dir, "nexil.service.d"); }

// The drop-in directory is the unit directory's own, not a link elsewhere.
bool dropInDirInPlace(const std::string& dir) {
  return resolved(dropInDir(dir)) == joinPath(resolved(dir), "nexil.service.d");
}

}  // namespace

// Device and inode catch a file that was replaced, even by one with the same bytes; the link text
// or content catches an edit in place, which keeps the inode. lstat looks at a link itself, not at
// its target.
bool removalEntry::unchanged() const {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return false;
  if (now.st_dev != info.st_dev || now.st_ino != info.st_ino || protectedUnitFile(path)) return false;
  if (S_ISLNK(info.st_mode)) {
    auto text = detail::readLink(path);
    return text && *text == link;
  }
  return fileEquals(path, data);
}

// Looks at the unit file, then the drop-in, and changes nothing on disk. A missing file is
// skipped, and so is a drop-in that is the user's own; anything else not recognized fails the
// whole plan. An empty plan is a success with nothing to delete.
std::expected<std::vector<removalEntry>, std::string> ServiceUnit::removalPlan() const {
  if (mode == "package-managed")
    return std::unexpected(std::string("package-managed service; remove it through the package manager"));
  const std::string unitPath = joinPath(dir, "nexil.service");
  const std::string dropInPath = joinPath(dropInDir(dir), "override.conf");
  std::vector<removalEntry> plan;
  for (const std::string& path : {unitPath, dropInPath}) {
    const bool isDropIn = path == dropInPath;
    auto seen = detail::examine(path);
    if (!seen) return std::unexpected(seen.error());
    if (!seen->exists) continue;
    // Checked before the content, since through a linked directory even a drop-in with the
    // expected bytes lies outside the unit directory.
    if (isDropIn && !dropInDirInPlace(dir))
      return std::unexpected("external service drop-in directory: " + dropInDir(dir));
    if (protectedUnitFile(path)) return std::unexpected("protected service file: " + path);
    removalEntry entry{.path = path, .info = seen->info};
    if (S_ISLNK(seen->info.st_mode)) {
      // A linked override.conf is left in place and does not stop the removal.
      if (isDropIn) continue;
      struct stat target {};
      // The link must lead to the very file named by asset; a target with equal bytes elsewhere is
      // refused.
      if (asset.empty() || ::stat(asset.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
          !detail::sameResolved(path, asset))
        return std::unexpected("not an nexil-managed service link: " + path);
      auto text = detail::readLink(path);
      if (!text) return std::unexpected(text.error());
      entry.link = std::move(*text);
    } else {
      if (!S_ISREG(seen->info.st_mode)) return std::unexpected("not a regular service file: " + path);
      auto data = detail::readBytes(path, false);
      if (!data) return std::unexpected(data.error().text);
      // Without the managed opening the drop-in is the user's and stays. With it, the file must
      // also match in full below, so an edited one is refused and not skipped.
      if (isDropIn && !data->starts_with(kManagedDropIn)) continue;
      // The expected texts come from a copy set to each mode in turn, so the comparison does not
      // depend on the mode this unit has now: a unit file is held against the repo-copy text, a
      // drop-in against the repo-link one.
      ServiceUnit copy = *this;
      copy.mode = "repo-copy";
      auto copied = copy.content();
      if (!copied) return std::unexpected(copied.error());
      copy.mode = "repo-link";
      auto linked = copy.content();
      if (!linked) return std::unexpected(linked.error());
      if (*data != (isDropIn ? linked->dropIn : copied->unit))
        return std::unexpected("modified or unrecognized service file: " + path + "; leaving it alone");
      entry.data = std::move(*data);
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

// The wiring is planned before the stop, so wiring that is refused leaves the service running, and
// it is removed after the stop, so a failed stop leaves the links. The result is true when there
// were links to remove; stopping the service alone gives false.
std::expected<bool, std::string> Systemd::DisableService(const std::string& dir) {
  auto plan = wantsPlan(dir, "", {}, false, false);
  if (!plan) return std::unexpected(plan.error());
  auto before = Show(kUnit, {"LoadState", "ActiveState", "MainPID"});
  if (!before || value(*before, "LoadState").empty())
    return std::unexpected(std::string("cannot inspect nexil.service"));
  // systemctl stop fails for a unit the manager does not know, so an absent unit is not stopped.
  if (!absent(*before)) {
    if (auto stop = Control(kStopLimit, {"stop", std::string(kUnit)}); !stop) return std::unexpected(stop.error().text);
  }
  // A stop that reports success is not enough; the state is asked for again.
  if (!stopped(Show(kUnit, {"ActiveState", "MainPID"}))) return std::unexpected(std::string("nexil.service did not stop"));
  if (auto applied = applyWants(*plan); !applied) return std::unexpected(applied.error());
  // A second plan must come out empty, else a link appeared or came back after the first was made.
  auto again = wantsPlan(dir, "", {}, false, false);
  if (!again) return std::unexpected(again.error());
  if (!again->empty()) return std::unexpected(std::string("nexil.service wiring changed during disable"));
  // A compositor start meanwhile brings the unit back up: say so.
  if (!stopped(Show(kUnit, {"ActiveState", "MainPID"})))
    return std::unexpected(std::string("nexil.service restarted during disable"));
  return !plan->empty();
}

// Files are checked first, then who owns the loaded unit, and only then is the service disabled;
// the files go last. An error after DisableService leaves the service stopped and unwired with
// files still there.
std::expected<bool, std::string> Systemd::RemoveService(const ServiceUnit& unit) {
  auto plan = unit.removalPlan();
  if (!plan) return std::unexpected(plan.error());
  auto props = Show(kUnit, {"FragmentPath", "LoadState"});
  if (!props || value(*props, "LoadState").empty()) return std::unexpected(std::string("cannot inspect nexil.service"));
  const std::string fragment = value(*props, "FragmentPath");
  const std::string load = value(*props, "LoadState");
  // FragmentPath is the file systemd loaded the unit from. Empty is accepted only with not-found,
  // a unit not loaded yet; a loaded unit without a file is refused.
  if ((!fragment.empty() && resolved(fragment) != resolved(joinPath(unit.dir, "nexil.service"))) ||
      (fragment.empty() && load != "not-found"))
    return std::unexpected("service belongs to another installation or is transient: " + fragment);
  if (load == "masked") return std::unexpected(std::string("nexil.service is masked; leaving it alone"));

  auto disabled = DisableService(unit.dir);
  if (!disabled) return std::unexpected(disabled.error());

  // Nothing is deleted unless every file is still the one planned.
  for (const auto& entry : *plan) {
    // The drop-in's directory could have become a link since the plan, and unlink would follow it.
    bool inPlace = entry.path == joinPath(unit.dir, "nexil.service") || dropInDirInPlace(unit.dir);
    if (!entry.unchanged() || !inPlace) return std::unexpected("service file changed during removal: " + entry.path);
  }
  for (const auto& entry : *plan) {
    if (::unlink(entry.path.c_str()) != 0) return std::unexpected(detail::pathError("remove", entry.path, errno));
  }
  // systemd keeps its loaded definition until a reload, so without this the check below would
  // still find the unit.
  if (!plan->empty()) {
    if (auto r = Reload(); !r) return std::unexpected(r.error().text);
  }
  auto after = Show(kUnit, {"LoadState", "MainPID", "ActiveState"});
  // With this file gone, systemd may find a unit of the same name in another of its search
  // directories.
  if (!after || !absent(*after))
    return std::unexpected(std::string("nexil.service still available after removal; inspect remaining unit providers"));
  return *disabled || !plan->empty();
}

}  // namespace nexil::session
