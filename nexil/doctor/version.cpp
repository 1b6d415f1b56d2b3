/*
 * Works out how this copy was installed and where its payload and version record live, from the
 * record's JSON, environment variables and paths on disk. Env::Version locates the record with
 * installedVersionFile and loads it into a view, whose InstallMode and UpdateStrategy prefer what
 * the record states and otherwise infer it. The sync mode, payload root and split test build on
 * that view. Nothing is cached here, so every call looks at the disk again.
 */
#include "nexil/doctor/env.h"
#include "nexil/doctor/helpers.h"

namespace nexil::doctor {

namespace {

// A path that resolves to nothing equals nothing, not even another such path.
bool sameRealPath(const std::string& a, const std::string& b) {
  std::string ra = realpath(a);
  std::string rb = realpath(b);
  return !ra.empty() && !rb.empty() && ra == rb;
}

}  // namespace

std::string Version::InstallMode() const {
  if (std::string mode = firstString(data, {"installMode", "install_mode"}); !mode.empty()) return mode;
  if (!firstString(data, {"packageName", "package_name"}).empty()) return "package-managed";
  if (sameRealPath(runtimeDir, repoRoot)) return "repo-link";
  if (!firstString(data, {"repoPath", "repo_path"}).empty()) return "repo-copy";
  return "unknown";
}

std::string Version::UpdateStrategy() const {
  if (std::string strategy = firstString(data, {"updateStrategy", "update_strategy"}); !strategy.empty())
    return strategy;
  // The record's own strategy wins; otherwise it follows from the mode, so "repo-link" gives
  // "repo-setup" and an unfamiliar mode gives "unknown".
  std::string mode = InstallMode();
  if (mode == "repo-copy" || mode == "repo-link") return "repo-setup";
  if (mode == "package-managed") return "package-manager";
  return "unknown";
}

std::string Env::installedVersionFile() const {
  std::string beside = RuntimeDir.empty() ? std::string() : joinPath(RuntimeDir, "version.json");
  if (!beside.empty()) {
    // A payload the user points at, or one a package owns, carries the
    // record that describes it.
    if (!get("NEXIL_RUNTIME_DIR").empty() && isFile(beside)) return beside;
    nlohmann::json record;
    if (readJSON(beside, record) && firstString(record, {"installMode", "install_mode"}) == "package-managed")
      return beside;
  }
  const std::string candidates[] = {
      joinPath(configDir(), "version.json"),
      joinPath(ConfigHome, "quickshell/nexil/version.json"),
      joinPath(envOr("NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "/usr/local/share/quickshell/nexil"), "version.json"),
      joinPath(envOr("NEXIL_SYSTEM_RUNTIME_DIR", "/usr/share/quickshell/nexil"), "version.json"),
  };
  // The first file that exists wins, whether or not it parses.
  for (const auto& file : candidates) {
    if (isFile(file)) return file;
  }
  return {};
}

::nexil::doctor::Version Env::Version() const {
  ::nexil::doctor::Version view{
      .runtimeDir = RuntimeDir, .repoRoot = RepoRoot, .file = installedVersionFile(), .data = nullptr};
  // When parsing fails, data stays null while file keeps the path, so a damaged record can be told
  // from an absent one.
  if (!view.file.empty()) {
    nlohmann::json record;
    if (readJSON(view.file, record)) view.data = std::move(record);
  }
  return view;
}

// Here the record outranks NEXIL_INSTALL_MODE, the reverse of installVersionFields, which decides
// what a new record will say.
std::string Env::installModeForSync() const {
  std::string mode = Version().InstallMode();
  if (!mode.empty() && mode != "unknown") return mode;
  if (std::string chosen = get("NEXIL_INSTALL_MODE"); !chosen.empty()) return chosen;
  if (sameRealPath(joinPath(ConfigHome, "quickshell/nexil"), RepoRoot)) return "repo-link";
  if (isCheckout(RepoRoot)) return "repo-copy";
  return "unknown";
}

std::string Env::payloadRoot() const {
  if (!RuntimeDir.empty()) return RuntimeDir;
  std::string mode = Version().InstallMode();
  // These installs keep their payload apart from the checkout, so with no runtime directory its
  // place is unknown.
  if (mode == "repo-copy" || mode == "package-managed") return {};
  return RepoRoot;
}

bool Env::splitPayload() const {
  if (!isCheckout(RepoRoot)) return false;
  std::string root = payloadRoot();
  if (root.empty()) return true;
  return realpath(root) != realpath(RepoRoot);
}

}  // namespace nexil::doctor
