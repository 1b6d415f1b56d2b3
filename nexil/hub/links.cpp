/*
 * Puts plugins into the shell as symbolic links, hands their colour targets to the theming
 * service, and tells whether a module of the shell is a plugin. A link request passes canLink
 * first, then linkManaged swaps the link, and link adds the rewrite of the shell files. Applying
 * colours is a separate step that reads through the finished link, so it comes after linking.
 * Refused links come back as errors with a code, while trouble with colours is just printed and
 * leaves the link as it is.
 */
#include "nexil/hub/links.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <re2/re2.h>

#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "nexil/hub/internal/plugin_manifest.h"
#include "nexil/hub/tables.h"
#include "nexil/theme/apply.h"

namespace nexil::hub {

namespace {

constexpr std::string_view kTempSuffix = ".hub-link";

// A failed link or rename worded as the system call's own error: the
// operation, both paths and the reason.
Error linkError(std::string_view op, const std::string& from, const std::string& to, int code) {
  return Error{std::string(op) + " " + from + " " + to + ": " + base::proc::ErrnoText(code), 1};
}

std::string linkPath(const Env& env, std::string_view provides) {
  return base::clean_path(base::join_path(env.Shell, provides));
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Both ends are indexes of kept characters, hence the + 1: "\n ab \n" has first 2 and last 3,
  // which gives a length of 2.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

Result<> applyThemingTargets(const std::string& shell, const std::vector<std::string>& ids, std::string& output) {
  base::proc::StringWriter both;
  auto applied = theme::Apply(shell, ids, both, both);
  output += both.text();
  if (!applied) return std::unexpected(Error{applied.error().text, 1});
  return {};
}

Result<> Env::canLink(std::string_view id, std::string_view provides) const {
  if (Shell.empty()) {
    return std::unexpected(fail(1, "no nexil shell installed to link %s into; install nexil first: ./setup install", id));
  }
  const std::string path = linkPath(*this, provides);
  if (!isDir(base::dir_name(path))) {
    return std::unexpected(
        fail(1, "%s goes in %s, which this shell does not have", id, base::dir_name(base::clean_path(provides))));
  }
  struct stat st {};
  // lstat examines the name itself: with stat, a link to a plugin folder would look like a real
  // directory and be refused.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error{"lstat " + path + ": " + base::proc::ErrnoText(errno), 1});
  }
  if (S_ISLNK(st.st_mode)) return {};
  return std::unexpected(fail(3, "%s already exists and was not installed from the hub; rename or remove it first", path));
}

Result<> Env::linkManaged(std::string_view id, std::string_view provides, const std::string& target) const {
  if (auto r = canLink(id, provides); !r) return r;
  const std::string path = linkPath(*this, provides);
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating null, and a full buffer may mean a cut-off target, so that case
  // counts as different and the link is made again.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof buf && std::string_view(buf, n) == target) return {};
  const std::string temp = path + std::string(kTempSuffix);
  // A temporary link left by an attempt that died before its rename.
  ::remove(temp.c_str());
  // symlink refuses a name that exists, so the new link is made beside the old one and renamed
  // over it; readers of the path see the old target or the new one, with no gap between.
  if (::symlink(target.c_str(), temp.c_str()) != 0) return std::unexpected(linkError("symlink", target, temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(linkError("rename", temp, path, errno));
  return {};
}

Result<> Env::link(std::string_view id, std::string_view provides, const std::string& target) const {
  if (auto r = linkManaged(id, provides, target); !r) return r;
  // Runs also when linkManaged found nothing to change, so stale shell files are rewritten on a
  // repeated link.
  refreshShellFiles();
  return {};
}

void Env::applyColours(std::string_view id, std::string_view provides) const {
  if (Shell.empty() || provides.empty()) return;
  const std::string dir = base::join_path(base::join_path(linkPath(*this, provides), "colors"), "targets");
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name.ends_with(".json")) names.emplace_back(name);
    }
    ::closedir(d);
  }
  // readdir gives no order. The sort is by file name, ending included, so "a-b.json" comes before
  // "a.json", '-' being a lower byte than '.'.
  std::sort(names.begin(), names.end());
  std::vector<std::string> ids;
  for (const auto& name : names) {
    std::string target = name.substr(0, name.size() - 5);
    // The ids reach the theming command as its arguments: one that starts
    // with a dash would be taken as an option, and "all" would theme every
    // target of the shell.
    if (target.starts_with("-") || target == "all") {
      base::err(fail(1, "nexil hub: skipped %s's theming target file %s: a target id cannot begin with \"-\" or be \"all\"",
                     id, name)
                    .Msg +
                "\n");
      continue;
    }
    ids.push_back(std::move(target));
  }
  if (ids.empty()) return;
  std::string output;
  const auto& apply = themeApply ? themeApply : ThemeApply(applyThemingTargets);
  if (auto r = apply(Shell, ids, output); !r) {
    base::err(fail(1, "nexil hub: couldn't apply %s's colours: %v %s", id, r.error(), trimSpace(output)).Msg + "\n");
  }
}

bool Env::builtIn(std::string_view id) const {
  // The id is matched before it becomes part of a path.
  if (Shell.empty() || !RE2::FullMatch(id, tables().pluginID)) return false;
  auto manifest = detail::readPluginManifest(base::join_path(base::join_path(Shell, "modules"), id));
  return manifest && manifest->id == id && findKind(manifest->kind).Plugin;
}

}  // namespace nexil::hub
