// Upkeep of an installed runtime against the checkout it was copied from:
// publishing its `.nexil-manifest`, and finding and deleting the files the
// checkout no longer ships (orphans). Nothing is locked; every action
// examines first, then checks again everything it examined (the source,
// the target directory, the manifest, each orphan), and only then
// publishes or deletes, so a change made meanwhile stops it with a
// "changed meanwhile" error.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/manifest.h"
#include "nexil/payload/root.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// The installed runtime directory, opened beneath its resolved path, and
// the check that the path as given still names that directory ("installed
// runtime changed meanwhile").
struct MaintenanceTarget {
  Root root;
  Check check;
};

// `path` must be absolute and clean; once resolved it is the checkout
// itself or a directory apart from it ("installed runtime is not a
// separate directory").
std::expected<MaintenanceTarget, Error> maintenanceTarget(const Tree& tree, const std::string& path);

// `write`: publishes the source's manifest as `manifestPath`, whose base
// name is .nexil-manifest or .nexil-manifest.new.
std::expected<void, Error> WriteInstalledManifest(const Tree& tree, const Context& ctx, const std::string& manifestPath);

// Publishes the manifest of `entries` as `name` in `target` (replacing
// one), with the checkout's short commit. Before the file is put in
// place the source must scan the same and `check` must pass.
std::expected<void, Error> writeInstalledManifest(const Tree& tree, const Context& ctx, const Root& target,
                                                  std::string_view name, const std::vector<entry>& entries,
                                                  const Check& check);

// `git rev-parse --short HEAD` of the checkout, or "unknown".
std::string sourceCommit(const std::string& checkout);

using PathSet = std::set<std::string, std::less<>>;

// The files and links of a scan.
PathSet payloadPaths(const std::vector<entry>& entries);

// The paths that a manifest names, each a file of `entries` and each
// once ("manifest does not match the source payload: %q"), and all of
// them ("installed manifest is incomplete or stale").
std::expected<PathSet, Error> manifestPaths(std::string_view content, const std::vector<entry>& entries);

// An installed file that the payload does not ship, with its status when
// found.
struct orphan {
  std::string path;
  struct stat info {};
};

// The regular files outside `known` and outside the installed side's
// exclusions, looked for only at the top level (QML files and root-file
// names) and in the payload directories; sorted by path.
std::expected<std::vector<orphan>, Error> orphanEntries(const Tree& tree, const Context& ctx, const Root& target,
                                                        const PathSet& known);

// Every ancestor of `path` below the handle's root is a real directory
// ("installed directory changed meanwhile: %s").
std::expected<void, Error> noLinkedParents(const Root& root, std::string_view path);

// Each orphan is still there, under real directories, and unchanged
// ("installed orphan changed meanwhile: %s").
std::expected<void, Error> checkOrphans(const Root& target, const std::vector<orphan>& orphans);

// Prints each orphan; with `remove` deletes it first (checked once more)
// and prunes the directories it leaves empty under modules/, services/
// and scripts/ that the source does not have.
std::expected<void, Error> applyOrphans(const Tree& tree, const Context& ctx, const Root& target,
                                        const std::vector<orphan>& orphans, bool remove, base::proc::Writer& out);

// `orphans` and `clean`: orphans measured against the installed manifest,
// which must be `<target>/.nexil-manifest`.
std::expected<void, Error> MaintainOrphans(const Tree& tree, const Context& ctx, const std::string& target,
                                           const std::string& manifestPath, bool remove, base::proc::Writer& out);

// `reconcile`: publishes the manifest, then deletes what the source does
// not ship.
std::expected<void, Error> ReconcileInstalled(const Tree& tree, const Context& ctx, const std::string& target,
                                              base::proc::Writer& out);

// `nexil cli runtime-maintenance` with the words after it.
int MaintenanceCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err);

namespace detail {
// Test builds: runs in MaintainOrphans and ReconcileInstalled once the
// orphans are found and before anything is checked again, so a test can
// change them there. Empty: nothing runs.
extern std::function<void(const std::vector<orphan>&)> afterOrphanScan;
}  // namespace detail

}  // namespace nexil::payload
