// The links that make a compositor's unit pull the shell in.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/path.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

namespace {

using detail::joinPath;
using detail::resolved;

// The plan looks for this entry in each .wants directory under the unit directory; links of other
// names are never read or edited.
constexpr std::string_view kLinkName = "nexil.service";

// What a `<dir>/*.wants` glob finds, in its order.
std::vector<std::string> wantsDirs(const std::string& dir) {
  std::vector<std::string> out;
  // A directory that cannot be opened gives an empty list, so a plan made over it holds no
  // removals.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != ".." && n.ends_with(".wants")) out.push_back(joinPath(dir, n));
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the plan, and the first error it meets, the same from
  // run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// The .wants directory is the one in `dir` by that name, not a link that
// leads the edit somewhere else.
bool wantsDirInPlace(const std::string& wants) {
  // Only the parent is resolved on the right-hand side, so links above `dir` are allowed. If
  // /u/x.wants is a link to /d/x.wants, the left side is /d/x.wants and the right /u/x.wants, and
  // the answer is false.
  return resolved(wants) == joinPath(resolved(detail::parentDir(wants)), base::base_name(wants));
}

bool listsShell(const std::string& wants) {
  // The added spaces make this a whole-word match at either end of the list too: "nexil.service.d
  // nexil.services" does not count.
  return (" " + wants + " ").find(" nexil.service ") != std::string::npos;
}

std::string pathsOf(const std::vector<wantsEdit>& edits) {
  std::string out;
  for (const auto& e : edits) {
    if (!out.empty()) out += ", ";
    out += e.path;
  }
  return out;
}

}  // namespace

// Reads the wiring and changes nothing. Removals come first, in directory order, with an empty
// target and the link's text in `previous`; links to create or replace follow in the order of
// `targets`. One entry that may not be touched fails the whole plan, so no part of it is applied.
std::expected<std::vector<wantsEdit>, std::string> Systemd::wantsPlan(const std::string& dir, const std::string& unit,
                                                                      const std::vector<std::string>& targets,
                                                                      bool inspect, bool add) {
  std::vector<wantsEdit> plan;
  // Without this return an empty list would keep no directory and turn each link found into a
  // removal.
  if (add && targets.empty()) return plan;
  std::set<std::string> kept;
  for (const auto& t : targets) kept.insert(t + ".wants");

  const std::string resolvedDir = resolved(dir);
  for (const auto& wants : wantsDirs(dir)) {
    std::string entry = joinPath(wants, kLinkName);
    auto seen = detail::examine(entry);
    if (!seen) return std::unexpected(seen.error());
    if (!seen->exists) continue;
    std::string name = base::base_name(wants);
    if (kept.contains(name)) continue;
    // A removal needs a link that is not protected, inside a real .wants directory; a file, or a
    // directory reached through a link, stops the plan.
    if (!S_ISLNK(seen->info.st_mode) || protectedUnitFile(entry) || resolved(wants) != joinPath(resolvedDir, name))
      return std::unexpected("non-managed service wiring at " + entry);
    auto text = detail::readLink(entry);
    if (!text) return std::unexpected(text.error());
    // The link's text is kept so that applyWants can tell whether it is still the same link.
    plan.push_back({entry, "", *text});
  }
  if (!add) return plan;

  const std::string resolvedUnit = resolved(unit);
  for (const auto& target : targets) {
    std::string entry = joinPath(joinPath(dir, target + ".wants"), kLinkName);
    auto seen = detail::examine(entry);
    if (!seen) return std::unexpected(seen.error());
    if (seen->exists) {
      if (!S_ISLNK(seen->info.st_mode)) return std::unexpected("non-link service wiring at " + entry);
      // Destinations are compared, not link texts, so another spelling of the unit's path is left
      // alone.
      if (resolved(entry) == resolvedUnit) continue;
      if (protectedUnitFile(entry)) return std::unexpected("protected service wiring at " + entry);
      plan.push_back({entry, unit, ""});
      continue;
    }
    // The manager is asked only about targets that have no link yet.
    if (inspect) {
      auto props = Show(target, {"LoadState", "Wants"});
      if (!props) return std::unexpected("cannot inspect " + target);
      if ((*props)["LoadState"] == "not-found") continue;
      // Already pulled in some other way, such as the package's own install
      // section: a link of ours beside it would be one more to clean up.
      if (listsShell((*props)["Wants"])) continue;
    }
    plan.push_back({entry, unit, ""});
  }
  return plan;
}

// Applies the edits in order and stops at the first failure: earlier edits stay and no reload
// follows.
std::expected<void, std::string> Systemd::applyWants(const std::vector<wantsEdit>& edits) {
  for (const auto& edit : edits) {
    if (!edit.target.empty()) {
      if (auto w = writeUnitFile(edit.path, "", edit.target); !w) return w;
      continue;
    }
    // What the plan saw may have been changed by someone since: remove only
    // the very link that was read.
    struct stat st {};
    bool same = ::lstat(edit.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (same) {
      auto text = detail::readLink(edit.path);
      same = text && *text == edit.previous && !protectedUnitFile(edit.path) &&
             wantsDirInPlace(detail::parentDir(edit.path));
    }
    if (!same) return std::unexpected("service wiring changed: " + edit.path);
    if (::unlink(edit.path.c_str()) != 0) return std::unexpected(detail::pathError("remove", edit.path, errno));
  }
  // One reload serves all the edits, and an empty plan causes none.
  if (!edits.empty()) {
    if (auto r = Reload(); !r) return std::unexpected(r.error().text);
  }
  return {};
}

// Plans, applies, then plans again: the second plan must come out empty, or the sync is reported
// as failed.
std::expected<void, std::string> Systemd::SyncWants(const std::string& dir, const std::string& unit,
                                                    const std::vector<std::string>& targets, bool inspect) {
  struct stat st {};
  // stat follows links, so `unit` may itself be a link, but it must end at a regular file before
  // any link to it is made.
  if (::stat(unit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("service unit missing: " + unit);
  auto plan = wantsPlan(dir, unit, targets, inspect, true);
  if (!plan) return std::unexpected(plan.error());
  if (auto applied = applyWants(*plan); !applied) return applied;
  auto again = wantsPlan(dir, unit, targets, inspect, true);
  if (!again) return std::unexpected("service wiring not reconciled: " + again.error());
  if (!again->empty()) return std::unexpected("service wiring not reconciled: still to edit " + pathsOf(*again));
  return {};
}

std::expected<void, std::string> Systemd::PruneWants(const std::string& dir, const std::string& unit,
                                                     const std::vector<std::string>& targets) {
  // No list of units to keep is no licence to remove them all.
  if (targets.empty()) return {};
  // With `add` false the targets are only a list to keep, and `unit` plays no part.
  auto plan = wantsPlan(dir, unit, targets, false, false);
  if (!plan) return std::unexpected(plan.error());
  return applyWants(*plan);
}

bool Systemd::WantsChanges(const std::string& dir, const std::string& unit, const std::vector<std::string>& targets,
                           bool inspect) {
  auto plan = wantsPlan(dir, unit, targets, inspect, true);
  // A plan that cannot be made counts as a change; an empty target list gives an empty plan and so
  // false.
  return !plan || !plan->empty();
}

}  // namespace nexil::session
