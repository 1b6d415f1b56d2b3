/*
 * Decides whether the installed nexil command, its launcher script and its desktop files still
 * match the payload, and adds the findings to a step as passes, failures, hints or offered mends.
 * launcher() drives it: first the age of the managed program, then the launcher in the user's bin
 * directory, then the one PATH finds, and last the desktop integration. A package-managed install
 * needs just a launcher on PATH and leaves early. Comparisons are made with what the payload would
 * install now, so no record of earlier installs is kept here.
 */
#include "nexil/doctor/launcher.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/read_file.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/providers.h"
#include "nexil/session/desktop_entry.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

// `id` names both the payload's template and the installed file, with ".desktop" added; `action`
// goes into the entry that is generated for comparison.
struct DesktopRow {
  std::string_view id;
  std::string_view action;
};
constexpr std::array<DesktopRow, 2> kDesktopEntries = {{
    {"nexil", "service restart"},
    {"nexil-settings", "settings"},
}};

// Linux adds this to the /proc link once the running file has been unlinked, as happens when an
// update replaces it.
constexpr std::string_view kDeleted = " (deleted)";

std::string runningProgram() {
  std::string buf(4096, '\0');
  // readlink adds no terminator, so the returned length has to cut the buffer to size. Zero or an
  // error gives an empty path, which binaryBehind takes as not managed.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view blank = " \t\n\v\f\r";
  std::size_t i = 0;
  while ((i = text.find_first_not_of(blank, i)) != std::string_view::npos) {
    std::size_t j = text.find_first_of(blank, i);
    if (j == std::string_view::npos) j = text.size();
    out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The pinned version of the command-line program; false when the manifest
// does not read, or its pin is of the wrong shape.
bool pinnedVersion(const std::string& manifest, std::string& version) {
  nlohmann::json pins;
  if (!readJSON(manifest, pins)) return false;
  // readJSON lets through an object or null, so this is the null case. Like a missing or null
  // "cli" or "version", it succeeds and leaves `version` untouched.
  if (!pins.is_object()) return true;
  auto cli = pins.find("cli");
  if (cli == pins.end() || cli->is_null()) return true;
  if (!cli->is_object()) return false;
  auto v = cli->find("version");
  if (v == cli->end() || v->is_null()) return true;
  if (!v->is_string()) return false;
  version = v->get<std::string>();
  return true;
}

std::expected<std::string, base::ReadError> readAll(const std::string& path) {
  return base::read_file(path, {.follow_link = true});
}

// The directory as the integration writes it into what it installs.
std::string cleanDir(const std::string& dir) { return dir.empty() ? dir : base::clean_path(dir); }

}  // namespace

namespace detail {

bool binaryBehind(const checker& c, std::string exe, std::string_view build) {
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  const std::string managed = joinPath(c.e.DataHome, "nexil/cli/nexil");
  // Both sides must be in clean form: a DataHome of "/d/" would otherwise not match the
  // single-slash path the kernel reports.
  if (exe.empty() || exe != base::clean_path(managed)) return false;
  if (build == "dev") return false;
  if (c.e.get("NEXIL_FETCH_CLI") == "0") return false;
  const std::string root = c.e.payloadRoot();
  if (root.empty()) return false;
  std::string pinned;
  if (!pinnedVersion(joinPath(root, "sdata/prebuilt.json"), pinned)) return false;

  // The file on disk is asked for its version because it may have been replaced since this process
  // started; `build` serves just to leave development builds alone. The checks above come first,
  // as this one starts a child that may take five seconds.
  RunResult run = stdout(5s, managed, {"cli", "version"});
  auto said = words(run.out);
  // A managed program that fails, times out or answers with another name counts as behind, so it
  // gets replaced.
  if (run.code != 0 || said.size() < 2 || said[0] != "nexil-cli") return true;
  return buildinfo::Newer(pinned, said[1]);
}

}  // namespace detail

bool binaryBehind(const checker& c) { return detail::binaryBehind(c, runningProgram(), buildinfo::Version()); }

bool desktopIntegrationStale(const checker& c) {
  const std::string root = c.e.payloadRoot();
  std::string icon = joinPath(root, "assets/icons/nexil.svg");
  if (!isFile(icon)) icon = joinPath(root, "assets/icons/desktop-symbolic.svg");
  const std::string installedIcon = joinPath(c.e.DataHome, "icons/hicolor/scalable/apps/nexil.svg");
  // Without a source icon there is nothing to compare; with one, a missing installed icon is as
  // stale as a different one.
  if (isFile(icon) && (!isFile(installedIcon) || !sameContent(icon, installedIcon))) return true;

  // The Exec= lines name the launcher as the integration spells it.
  const std::string launcher = cleanDir(c.e.BinHome) + "/nexil";
  for (const DesktopRow& row : kDesktopEntries) {
    const std::string file = std::string(row.id) + ".desktop";
    auto tmpl = readAll(joinPath(root, "assets/applications/" + file));
    if (!tmpl) continue;
    auto want = session::DesktopEntry(*tmpl, launcher, row.action);
    // A template that cannot be turned into an entry counts as stale, unlike a missing template,
    // which is skipped.
    if (!want) return true;
    auto have = readAll(joinPath(c.e.DataHome, "applications/" + file));
    if (!have || *have != *want) return true;
  }
  return false;
}

void launcher(checker& c, step& s) {
  if (binaryBehind(c))
    providerMend(c, s, "The nexil command is older than this nexil", "Installed the nexil command", "cli-binary");

  const std::string strategy = c.e.Version().UpdateStrategy();
  const std::string onPath = lookPath("nexil");
  const std::string installed = joinPath(c.e.BinHome, "nexil");
  const std::string root = c.e.payloadRoot();

  if (root.empty() && strategy != "package-manager")
    return s.fail("Installed payload is missing; repair the installation before refreshing its launcher");

  if (strategy == "package-manager") {
    if (!onPath.empty()) return s.pass("Launcher available");
    s.fail("nexil launcher not found in PATH");
    return s.hint("Run the package install flow again, or install the launcher manually");
  }

  const std::string payload = joinPath(root, "scripts/nexil");
  if (!isFile(payload)) {
    // With no launcher in the payload there is no content to compare, so being able to run one is
    // enough.
    if (!onPath.empty() || isExec(joinPath(c.e.RuntimeDir, "scripts/nexil"))) return s.pass("Launcher available");
    return s.fail("Launcher missing");
  }

  const std::string mode = c.e.installModeForSync();
  bool offered = false;
  if (isExec(installed)) {
    // sameContent follows links, so the kind of entry is tested apart: repo-copy wants a real
    // file, repo-link a link that ends at the payload's launcher.
    bool differs = !sameContent(installed, payload) || (mode == "repo-copy" && isSymlink(installed));
    if (!differs && mode == "repo-link") differs = !isSymlink(installed) || readlinkF(installed) != readlinkF(payload);
    if (differs) {
      providerMend(c, s, "Launcher content differs from installed payload", "Refreshed launcher from installed payload",
                   "launcher");
      offered = true;
    }
  } else {
    providerMend(c, s, "Launcher missing: " + installed, "Installed launcher to " + installed, "launcher");
    offered = true;
  }

  if (onPath.empty()) {
    s.fail("Launcher not in PATH");
    s.hint("Expected launcher at " + installed);
  } else {
    std::string resolved = readlinkF(onPath);
    if (resolved.empty()) resolved = onPath;
    // When PATH leads to the very file the mend will replace, a second complaint would be noise. A
    // missing `installed` resolves to an empty string and so never equals `resolved`.
    const bool repairsIt = offered && readlinkF(installed) == resolved;
    if (!repairsIt && !sameContent(resolved, payload)) {
      s.fail("PATH resolves an outdated launcher: " + onPath);
      s.hint("Expected launcher content from " + payload);
    }
  }

  if (desktopIntegrationStale(c))
    providerMend(c, s, "Desktop integration out of date", "Refreshed desktop integration", "desktop-integration");
  // Added even after failures or offered mends, so this line alone does not mean that nothing was
  // found.
  s.pass("Launcher current");
}

}  // namespace nexil::doctor
