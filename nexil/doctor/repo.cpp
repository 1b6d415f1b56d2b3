/*
 * Turns the state of an installation into lines on a step: where the git checkout stands against
 * its origin branch, whether payload files, desktop family and plugin links are in place, and
 * whether scripts can be executed. The git check works from RepoRoot; the payload checks work from
 * RuntimeDir and, when it is empty, share a flag on the checker so that the failure is said once.
 * The script check scans first and hands its finds to a deferred repair, which gets what the scan
 * saw of the files along with their paths.
 */
#include "nexil/doctor/repo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>

#include "base/proc.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/prebuilt/context.h"
#include "nexil/text/text.h"
#include "nexil/updatecheck/repository.h"

namespace nexil::doctor {

namespace {

// The checkout's git metadata in any form, not followed; never the
// working directory's for a checkout that is not set.
bool hasGit(const std::string& repository) {
  struct stat st {};
  return !repository.empty() && ::lstat(joinPath(repository, ".git").c_str(), &st) == 0;
}

// Goes by the name alone: "a.sh" and "tool.py" count, "test-tool.py" and "notes.txt" do not. The
// prefix matters for Python only, so "test-x.sh" still counts.
bool scriptName(std::string_view name) {
  if (name.ends_with(".sh") || name.ends_with(".fish")) return true;
  if (!name.ends_with(".py")) return false;
  // The payload's own tests are run by their runner, not executed.
  return !(name.size() >= 8 && name.starts_with("test-"));
}

// The error number is taken by value at the call, before the string building here can change
// errno.
std::string walkError(std::string_view op, const std::string& path, int e) {
  return std::string(op) + " " + path + ": " + base::proc::ErrnoText(e);
}

// Appends to `found` and stops at the first error; unexecutableScripts then returns the error
// alone and drops what was gathered.
std::expected<void, Error> walk(const std::string& dir, std::vector<scriptFile>& found) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::unexpected(Error{walkError("open", dir, errno)});
  std::vector<std::pair<std::string, unsigned char>> entries;
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared again after each entry because storing the name may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(d.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(Error{walkError("readdirent", dir, errno)});
  // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
  d.reset();
  std::sort(entries.begin(), entries.end());
  for (auto& [name, type] : entries) {
    const std::string path = joinPath(dir, name);
    struct stat st {};
    // Some file systems leave the type unknown. What lstat shows to be neither directory nor
    // regular file is filed as a link, which here just means it is skipped.
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error{walkError("lstat", path, errno)});
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    // A link to a directory has the link type and is not entered, so the walk cannot loop or leave
    // the tree.
    if (type == DT_DIR) {
      if (auto inner = walk(path, found); !inner) return inner;
      continue;
    }
    if (type != DT_REG || !scriptName(name)) continue;
    // The repair compares against what is taken here, so a file that
    // cannot be looked at now is an error of the scan, not a pass.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error{walkError("lstat", path, errno)});
    // Asks whether the calling user may execute the file, which depends on owner and group as well
    // as on the mode bits.
    if (::access(path.c_str(), X_OK) != 0) found.push_back({.path = path, .info = st});
  }
  return {};
}

}  // namespace

void runtimeMissing(checker& c, step& s, std::string_view what) {
  if (!c.runtimeReported) {
    s.fail("Runtime payload missing (run ./setup install)");
    c.runtimeReported = true;
  }
  s.info(std::string(what) + " skipped (runtime payload missing)");
}

std::string repoRoot(const checker& c) {
  const std::string& root = c.e.RepoRoot;
  return !root.empty() && isFile(joinPath(root, "shell.qml")) ? root : std::string();
}

int remoteState(const std::string& repository, const std::string& branch) {
  if (!hasGit(repository)) return updatecheck::kStateFailure;
  auto ctx = prebuilt::Context::WithTimeout(std::chrono::seconds(70));
  return updatecheck::RepositoryState(ctx, repository, branch);
}

void repo(checker& c, step& s) {
  const Env& e = c.e;
  // Comes before the metadata test, since a packaged install passes without a checkout.
  if (e.Version().UpdateStrategy() == "package-manager") {
    s.pass("Repo checkout state not required for package-managed installs");
    return;
  }
  if (!hasGit(e.RepoRoot)) {
    s.fail("Repo checkout is missing git metadata");
    s.hint("Run setup from a real nexil checkout, not a random copy");
    return;
  }
  RunResult head = stdout(std::chrono::seconds(10), "git", {"-C", e.RepoRoot, "rev-parse", "--abbrev-ref", "HEAD"});
  std::string branch(text::trimUnicodeSpace(head.out));
  // A branch that cannot be read does not end the check: it is compared with main below and still
  // gets the closing warning.
  if (head.code != 0 || branch.empty()) branch = "unknown";
  // With --abbrev-ref, git prints the word HEAD itself when no branch is checked out.
  if (branch == "HEAD") {
    s.fail("Repo checkout is detached HEAD");
    s.hint("setup update cannot pull automatically until you check out a branch");
    return;
  }
  const std::string remote = branch == "unknown" ? "main" : branch;
  // Offline takes the failure state without any fetch, which lands in the default case: a pass
  // saying the check was skipped.
  const int state = c.offline ? updatecheck::kStateFailure : remoteState(e.RepoRoot, remote);
  switch (state) {
    case updatecheck::kBehind:
      s.pass("Repo checkout behind origin/" + remote + " (update available)");
      s.hint("Run: ./setup update");
      break;
    case updatecheck::kCurrent:
      s.pass("Repo checkout tracks origin/" + remote);
      break;
    case updatecheck::kAhead:
      s.pass("Repo checkout has local commits ahead of origin/" + remote);
      break;
    case updatecheck::kDiverged:
      s.fail("Repo checkout diverged from origin/" + remote);
      s.hint("Run: nexil update --realign");
      break;
    default:
      s.pass("Repo remote check skipped");
      break;
  }
  if (branch != "main" && branch != "master" && branch != "prerelease")
    s.warn("Tracking neither stable nor prerelease: " + branch);
}

// Gathers all problems rather than stopping at the first; the pass line appears only if none was
// found.
void criticalFiles(checker& c, step& s) {
  const Env& e = c.e;
  if (e.RuntimeDir.empty()) {
    runtimeMissing(c, s, "Critical files");
    return;
  }
  bool failed = false;
  for (std::string_view file : {"shell.qml", "GlobalStates.qml", "modules/common/Config.qml", "services/NiriService.qml"}) {
    if (isFile(joinPath(e.RuntimeDir, file))) continue;
    s.fail("Missing: " + std::string(file));
    failed = true;
  }

  // A configuration that cannot be read says nothing about the family: the
  // default is not assumed for it.
  std::optional<std::string> family;
  // Three outcomes: no file means "vl"; a file that was read means its panelFamily, or "vl" if
  // that is absent, empty or not a string; an unreadable file or no jq leaves the family unset,
  // and the plugin.json test is skipped.
  const std::string config = joinPath(e.ConfDir, "config.json");
  if (!isFile(config)) {
    family = "vl";
  } else if (nlohmann::json settings; c.jq && readJSON(config, settings)) {
    family = "vl";
    if (settings.is_object()) {
      auto it = settings.find("panelFamily");
      if (it != settings.end() && it->is_string() && !it->get<std::string>().empty()) family = it->get<std::string>();
    }
  }
  if (family && !isFile(joinPath(e.RuntimeDir, "modules/" + *family + "/plugin.json"))) {
    s.fail("Desktop family not installed: " + *family + " (run: nexil hub install " + *family + ")");
    failed = true;
  }

  const std::string modules = joinPath(e.RuntimeDir, "modules");
  std::vector<std::string> names;
  if (std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(modules.c_str()), ::closedir); d) {
    while (const dirent* entry = ::readdir(d.get())) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = joinPath(modules, name);
    struct stat st {};
    // stat follows the link, so its failure on a symlink means the target cannot be reached. Real
    // directories are passed over.
    if (!isSymlink(path) || ::stat(path.c_str(), &st) == 0) continue;
    s.fail("Plugin link broken: modules/" + name + " (run: nexil hub install " + name + ")");
    failed = true;
  }
  if (!failed) s.pass("Critical files present");
}

std::expected<std::vector<scriptFile>, Error> unexecutableScripts(const std::string& dir) {
  std::vector<scriptFile> found;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(Error{walkError("lstat", dir, errno)});
  // A link in place of the directory is not walked into.
  if (!S_ISDIR(st.st_mode)) return found;
  if (auto walked = walk(dir, found); !walked) return std::unexpected(walked.error());
  return found;
}

void scriptPermissions(checker& c, step& s) {
  const Env& e = c.e;
  if (e.RuntimeDir.empty()) {
    runtimeMissing(c, s, "Script permissions");
    return;
  }
  const std::string scripts = joinPath(e.RuntimeDir, "scripts");
  if (!isDir(scripts)) return;
  auto found = unexecutableScripts(scripts);
  if (!found) {
    s.fail("Could not inspect script permissions: " + found.error().text);
    return;
  }
  if (found->empty()) {
    s.pass("Script permissions OK");
    return;
  }
  // Asked only once something was found, so a packaged install with good modes still passes.
  if (e.Version().UpdateStrategy() == "package-manager") {
    s.fail("Packaged scripts are not executable");
    s.hint("Reinstall the nexil shell package");
    return;
  }
  // Built before the call because the list is moved into the repair there, and the order in which
  // arguments are evaluated is not fixed.
  const std::string count = std::to_string(found->size());
  s.mend(count + " script(s) not executable", "Fixed permissions on " + count + " script(s)",
         [scripts = std::move(*found)]() -> std::expected<void, Error> {
           for (const auto& script : scripts) {
             // The first failure ends the repair; scripts already made executable stay so.
             if (auto made = makeExecutable(script.path, script.info); !made) return made;
           }
           return {};
         });
}

}  // namespace nexil::doctor
