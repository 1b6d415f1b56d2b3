/*
 * Writes the manifest of an installed runtime and finds, lists or removes files there that the
 * source payload no longer has. MaintenanceCommand opens the checkout and passes it to one of
 * three actions, which open the target through maintenanceTarget and work relative to that handle.
 * Between scanning and acting, others may change either side, so each file is kept with the status
 * it had when found, and source, target and files are examined again before anything is removed.
 * Reconciling publishes the new manifest first and removes orphans afterwards; cleaning requires a
 * manifest that matches the source exactly.
 */
#include "nexil/payload/maintenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "base/hooks.h"
#include "base/path.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/copy.h"
#include "nexil/payload/modifications.h"
#include "nexil/payload/policy.h"

namespace nexil::payload {

namespace detail {
std::function<void(const std::vector<orphan>&)> afterOrphanScan;
}  // namespace detail

namespace {

// A git that hangs costs at most this long; the manifest is then written with "unknown" as its
// commit.
constexpr auto kCommitLimit = std::chrono::seconds(5);
constexpr std::string_view kNewManifestName = ".nexil-manifest.new";
// Emptied directories are pruned only where the payload keeps code that
// moves between releases; elsewhere an empty directory may be the user's.
constexpr std::string_view kPrunedRoots[] = {"modules/", "services/", "scripts/"};


// The directory part of `path`, cleaned (filepath.Dir).
std::string dirOf(std::string_view path) {
  // The slash stays in the part that is cleaned, so "/name" gives "/" and not an empty text.
  size_t slash = path.rfind('/');
  return base::clean_path(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// The parent of a payload-relative path; empty at the top level.
std::string_view parentOf(std::string_view path) {
  // Repeated calls climb to the top: "modules/a/b.qml" gives "modules/a", then "modules", then the
  // empty text on which the loops here stop.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::expected<std::string, Error> resolve(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(systemError("realpath", path, errno));
  return std::string(resolved);
}

Error orphanChanged(std::string_view path) { return Error{"installed orphan changed meanwhile: " + std::string(path), 0}; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The orphan candidate at `path` in the target, whose status is `st`.
std::expected<void, Error> consider(const Tree& tree, const PathSet& known, std::string path, const struct stat& st,
                                    std::vector<orphan>& found) {
  // A path in `known` is still shipped, so it is no orphan. Excluded files are passed over before
  // the path is judged, so they cannot make the scan fail.
  if (!S_ISREG(st.st_mode) || known.contains(path) || tree.rules.excludes(path, true)) return {};
  // An unsafe path ends the whole scan with an error instead of being skipped, since a path kept
  // here may later be removed.
  if (!relative(path)) return std::unexpected(Error{"unsafe installed runtime path: " + gofmt::Quote(path), 0});
  // The status is kept with the path; it is what checkOrphans and applyOrphans later compare the
  // file with.
  found.push_back(orphan{std::move(path), st});
  return {};
}

// Depth-first in name order, links not followed, excluded paths (and what
// is below them) passed over.
std::expected<void, Error> walk(const Tree& tree, const Context& ctx, const Root& target, const std::string& dir,
                                const PathSet& known, std::vector<orphan>& found) {
  auto names = target.entries(dir);
  if (!names) return std::unexpected(names.error());
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    // Tested before the status is read, so an excluded directory is not entered and an unreadable
    // entry below it cannot fail the scan.
    if (tree.rules.excludes(path, true)) continue;
    auto st = target.lstat(path);
    if (!st) return std::unexpected(st.error());
    if (S_ISDIR(st->st_mode)) {
      if (auto deeper = walk(tree, ctx, target, path, known, found); !deeper) return deeper;
      continue;
    }
    if (auto stop = ctx.err(); !stop) return stop;
    // The status comes from lstat, so a link, even one to a directory, is neither entered nor
    // reported but dropped here.
    if (!S_ISREG(st->st_mode)) continue;
    if (auto kept = consider(tree, known, std::move(path), *st, found); !kept) return kept;
  }
  return {};
}

// Whether an emptied directory may go: below one of the pruned roots, not
// a payload directory, and no longer in the source.
bool prunable(const Tree& tree, std::string_view dir) {
  if (dir.empty()) return false;
  if (std::find(tree.dirs.begin(), tree.dirs.end(), dir) != tree.dirs.end()) return false;
  // The roots end in a slash, so "modules/old" qualifies but "modules" itself does not and stays
  // even when empty.
  return std::any_of(std::begin(kPrunedRoots), std::end(kPrunedRoots),
                     [&](std::string_view root) { return dir.starts_with(root); });
}

// Climbs from the removed file's directory and stops with success at the first one that should
// stay. After modules/old/x.qml is removed, modules/old goes if it is empty and gone from the
// source, and the climb ends at modules.
std::expected<void, Error> prune(const Tree& tree, const Root& target, std::string_view orphanPath) {
  for (std::string_view dir = parentOf(orphanPath); prunable(tree, dir); dir = parentOf(dir)) {
    auto source = tree.root.lstat(dir);
    // Anything but a clear "missing" keeps the directory: it may still be in the source, or the
    // source could not be read.
    if (source || !source.error().missing()) return {};
    if (auto parents = noLinkedParents(target, dir); !parents) return parents;
    auto here = target.lstat(dir);
    if (!here || !S_ISDIR(here->st_mode)) return {};
    // Emptiness is left to the removal itself instead of being tested beforehand, so a file added
    // at the last moment keeps its directory. Systems report a directory that is not empty with
    // either of the two codes below.
    if (auto removed = target.remove(dir); !removed) {
      if (removed.error().code == ENOTEMPTY || removed.error().code == EEXIST) return {};
      return removed;
    }
  }
  return {};
}

// Compares the status of the manifest file with the one read earlier; a manifest that has vanished
// or cannot be read counts as changed too.
std::expected<void, Error> sameManifest(const Root& target, const ManifestFile& before) {
  auto again = readManifest(target, kManifestName);
  if (!again || !*again || !sameEntry((*again)->info, before.info)) {
    return std::unexpected(Error{"installed manifest changed during orphan scan", 0});
  }
  return {};
}

// Called between the scan and the checks that follow it, so a test can alter the target in that
// gap. Without test hooks the body compiles to nothing.
void orphansFound(const std::vector<orphan>& orphans) {
  if constexpr (base::kTestHooks) {
    if (detail::afterOrphanScan) detail::afterOrphanScan(orphans);
  }
}

}  // namespace

// Opens the directory to be maintained and pairs it with a check that the path still leads to it.
// The path must be absolute and already clean. It may be the checkout itself; any other directory
// must be separate from the checkout.
std::expected<MaintenanceTarget, Error> maintenanceTarget(const Tree& tree, const std::string& path) {
  if (!path.starts_with('/') || base::clean_path(path) != path) return std::unexpected(Error{"invalid installed runtime path", 0});
  auto resolved = resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (*resolved != tree.name) {
    auto apart = separate(tree, path);
    if (!apart) return std::unexpected(apart.error());
    if (!apart->separate) return std::unexpected(Error{"installed runtime is not a separate directory", 0});
  }
  auto root = Root::Open(*resolved);
  if (!root) return std::unexpected(root.error());
  // The identity is read through the open handle and not from the path again, so it belongs to the
  // directory that was really opened.
  auto here = root->lstat(".");
  if (!here) return std::unexpected(here.error());
  MaintenanceTarget target;
  target.root = std::move(*root);
  // Captures by value, since the check outlives this call. It follows the path as the caller gave
  // it while the handle was opened on the resolved one, so a link pointed at another directory
  // meanwhile shows up as a different device or inode.
  target.check = [path, dev = here->st_dev, ino = here->st_ino]() -> std::expected<void, Error> {
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != dev || now.st_ino != ino) {
      return std::unexpected(Error{"installed runtime changed meanwhile", 0});
    }
    return {};
  };
  return target;
}

// The commit is extra information: a missing git, a failed or stopped run and blank output all
// give "unknown" rather than an error, so a checkout without git can still be installed.
std::string sourceCommit(const std::string& checkout) {
  auto git = base::proc::LookPath("git", base::proc::PathVar());
  if (!git) return "unknown";
  base::proc::Spec spec;
  spec.path = *git;
  spec.argv = {"git", "-C", checkout, "rev-parse", "--short", "HEAD"};
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kCommitLimit;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) return "unknown";
  std::string_view out = r.out;
  const std::string_view blanks = " \t\n\v\f\r";
  size_t start = out.find_first_not_of(blanks);
  if (start == std::string_view::npos) return "unknown";
  size_t end = out.find_last_not_of(blanks);
  // Cuts the blanks around the name. For "a1b2c3d\n" start is 0 and end is 6, so seven characters
  // are kept and the line feed goes.
  return std::string(out.substr(start, end - start + 1));
}

std::expected<void, Error> writeInstalledManifest(const Tree& tree, const Context& ctx, const Root& target,
                                                  std::string_view name, const std::vector<entry>& entries,
                                                  const Check& check) {
  auto body = manifest(tree, ctx, entries, {});
  if (!body) return std::unexpected(body.error());
  const std::string commit = sourceCommit(tree.name);
  // The callback first verifies that the source still matches the scanned entries and then runs
  // the caller's check, so the caller has to supply just what concerns the target.
  return publishManifest(target, name, commit, *body, true, [&]() -> std::expected<void, Error> {
    if (auto same = verify(tree, ctx, entries, {}); !same) return same;
    return check();
  });
}

std::expected<void, Error> WriteInstalledManifest(const Tree& tree, const Context& ctx,
                                                  const std::string& manifestPath) {
  const std::string name = base::base_name(manifestPath);
  // Only these two names are accepted, and before anything is opened, so a mistyped path cannot
  // overwrite some other file.
  if (name != kManifestName && name != kNewManifestName) {
    return std::unexpected(Error{"invalid installed manifest filename", 0});
  }
  auto target = maintenanceTarget(tree, dirOf(manifestPath));
  if (!target) return std::unexpected(target.error());
  auto entries = scan(tree, ctx, {});
  if (!entries) return std::unexpected(entries.error());
  if (auto written = writeInstalledManifest(tree, ctx, target->root, name, *entries, target->check); !written) {
    return written;
  }
  // The result of closing is the result of the call, so a failure there is reported as well.
  return target->root.Close();
}

PathSet payloadPaths(const std::vector<entry>& entries) {
  PathSet paths;
  for (const entry& e : entries) {
    if (!S_ISDIR(e.info.st_mode)) paths.insert(e.name);
  }
  return paths;
}

// Accepts the manifest only if it names exactly the files of the source payload. Each line must be
// a relative path, present in the source and not seen before, so equal counts at the end mean
// equal sets. With a.qml and b.qml in the source, a manifest naming just a.qml passes line by line
// and fails on 1 against 2.
std::expected<PathSet, Error> manifestPaths(std::string_view content, const std::vector<entry>& entries) {
  const PathSet source = payloadPaths(entries);
  PathSet paths;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // A last line without a line feed is still read.
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // The path ends at the first colon; in a line without one the whole line is the path.
    std::string path(line.substr(0, line.find(':')));
    if (!relative(path) || !source.contains(path) || paths.contains(path)) {
      return std::unexpected(Error{"manifest does not match the source payload: " + gofmt::Quote(path), 0});
    }
    paths.insert(std::move(path));
  }
  if (paths.size() != source.size()) return std::unexpected(Error{"installed manifest is incomplete or stale", 0});
  return paths;
}

// Looks in two places: single files at the top level, then the payload directories in depth.
// `known` holds the paths that are still shipped.
std::expected<std::vector<orphan>, Error> orphanEntries(const Tree& tree, const Context& ctx, const Root& target,
                                                        const PathSet& known) {
  std::vector<orphan> found;
  auto top = target.entries(".");
  if (!top) return std::unexpected(top.error());
  std::sort(top->begin(), top->end());
  for (const std::string& name : *top) {
    const bool rootFile = std::find(tree.files.begin(), tree.files.end(), name) != tree.files.end();
    // Other names at the top level are left alone, as nothing marks them as part of the payload.
    if (!endsWith(name, ".qml") && !rootFile) continue;
    auto st = target.lstat(name);
    if (!st) return std::unexpected(st.error());
    if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
    if (auto kept = consider(tree, known, name, *st, found); !kept) return std::unexpected(kept.error());
  }
  for (const std::string& dir : tree.dirs) {
    auto st = target.lstat(dir);
    if (!st) {
      // A payload directory absent from the target has no orphans; any other failure ends the
      // scan, as the list would be incomplete.
      if (st.error().missing()) continue;
      return std::unexpected(st.error());
    }
    // A payload directory that the user turned into a link is theirs.
    if (!S_ISDIR(st->st_mode) || tree.rules.excludes(dir, true)) continue;
    if (auto walked = walk(tree, ctx, target, dir, known, found); !walked) return std::unexpected(walked.error());
  }
  // Walking by name does not give full path order: directory a/b comes before a/b.qml, so
  // a/b/x.qml is found first, yet "." (0x2e) sorts before "/" (0x2f) and a/b.qml belongs ahead of
  // it.
  std::sort(found.begin(), found.end(), [](const orphan& a, const orphan& b) { return a.path < b.path; });
  return found;
}

// Checks each directory above `path`, the nearest first, but not `path` itself. lstat does not
// report a link as a directory, so a parent swapped for a link is refused; through it a removal
// could reach files elsewhere. A top-level path has nothing to check.
std::expected<void, Error> noLinkedParents(const Root& root, std::string_view path) {
  for (std::string_view dir = parentOf(path); !dir.empty(); dir = parentOf(dir)) {
    auto st = root.lstat(dir);
    if (!st || !S_ISDIR(st->st_mode)) {
      return std::unexpected(Error{"installed directory changed meanwhile: " + std::string(dir), 0});
    }
  }
  return {};
}

// Goes over the whole list before the first removal, so a change noticed here stops the action
// with nothing removed yet.
std::expected<void, Error> checkOrphans(const Root& target, const std::vector<orphan>& orphans) {
  for (const orphan& o : orphans) {
    if (auto parents = noLinkedParents(target, o.path); !parents) return parents;
    auto st = target.lstat(o.path);
    if (!st || !sameEntry(*st, o.info)) return std::unexpected(orphanChanged(o.path));
  }
  return {};
}

// With `remove` false this just lists the paths. Otherwise each file is examined once more right
// before it goes, because the earlier check of the whole list grows older with each removal.
std::expected<void, Error> applyOrphans(const Tree& tree, const Context& ctx, const Root& target,
                                        const std::vector<orphan>& orphans, bool remove, base::proc::Writer& out) {
  for (const orphan& o : orphans) {
    if (remove) {
      if (auto stop = ctx.err(); !stop) return stop;
      if (auto parents = noLinkedParents(target, o.path); !parents) return parents;
      auto st = target.lstat(o.path);
      if (!st || !sameEntry(*st, o.info)) return std::unexpected(orphanChanged(o.path));
      if (auto removed = target.remove(o.path); !removed) return removed;
      if (auto pruned = prune(tree, target, o.path); !pruned) return pruned;
    }
    // Written after the removal, so a run that fails halfway has not named files that are still
    // there.
    out.write(o.path + "\n");
  }
  return {};
}

std::expected<void, Error> MaintainOrphans(const Tree& tree, const Context& ctx, const std::string& targetPath,
                                           const std::string& manifestPath, bool remove, base::proc::Writer& out) {
  // The manifest must be the one lying in the target itself; another would say nothing about what
  // is installed there.
  if (manifestPath != targetPath + "/" + std::string(kManifestName)) {
    return std::unexpected(Error{"orphan cleanup requires the installed manifest", 0});
  }
  auto target = maintenanceTarget(tree, targetPath);
  if (!target) return std::unexpected(target.error());
  const Root& root = target->root;
  auto first = readManifest(root, kManifestName);
  if (!first) return std::unexpected(first.error());
  // Without a manifest nothing shows what was installed, so nothing is listed or removed, and the
  // call still succeeds.
  if (!*first) return target->root.Close();
  auto entries = scan(tree, ctx, {});
  if (!entries) return std::unexpected(entries.error());
  auto known = manifestPaths((*first)->bytes, *entries);
  if (!known) return std::unexpected(known.error());
  auto resolved = resolve(targetPath);
  if (!resolved) return std::unexpected(resolved.error());
  // When the target is the checkout itself, source and installation are the same files and there
  // can be no orphans.
  if (*resolved == tree.name) return target->root.Close();
  auto orphans = orphanEntries(tree, ctx, root, *known);
  if (!orphans) return std::unexpected(orphans.error());
  orphansFound(*orphans);
  // From here on, what the scan relied on is confirmed again: the source, the target directory,
  // the manifest and each orphan. The first difference ends the action before any file is touched.
  if (auto same = verify(tree, ctx, *entries, {}); !same) return same;
  if (auto same = target->check(); !same) return same;
  if (auto same = sameManifest(root, **first); !same) return same;
  if (auto same = checkOrphans(root, *orphans); !same) return same;
  if (auto done = applyOrphans(tree, ctx, root, *orphans, remove, out); !done) return done;
  return target->root.Close();
}

// Takes the shipped paths from the source scan and needs no earlier manifest, unlike
// MaintainOrphans. If a removal fails, the new manifest is already in place, and a later run finds
// the remaining orphans again by comparing target and source.
std::expected<void, Error> ReconcileInstalled(const Tree& tree, const Context& ctx, const std::string& targetPath,
                                              base::proc::Writer& out) {
  auto target = maintenanceTarget(tree, targetPath);
  if (!target) return std::unexpected(target.error());
  const Root& root = target->root;
  auto entries = scan(tree, ctx, {});
  if (!entries) return std::unexpected(entries.error());
  auto resolved = resolve(targetPath);
  if (!resolved) return std::unexpected(resolved.error());
  std::vector<orphan> orphans;
  // If the target is the checkout, the list stays empty and just the manifest is written.
  if (*resolved != tree.name) {
    auto found = orphanEntries(tree, ctx, root, payloadPaths(*entries));
    if (!found) return std::unexpected(found.error());
    orphans = std::move(*found);
    orphansFound(orphans);
  }
  // Refers to locals of this function, which is fine because it is used only inside the
  // writeInstalledManifest call below. It adds the orphans to the target check, so a changed
  // orphan is noticed while the manifest is being published.
  auto recheck = [&]() -> std::expected<void, Error> {
    if (auto same = target->check(); !same) return same;
    return checkOrphans(root, orphans);
  };
  if (auto written = writeInstalledManifest(tree, ctx, root, kManifestName, *entries, recheck); !written) {
    return written;
  }
  // Publishing took time, so the path is checked again before files are removed.
  if (auto same = target->check(); !same) return same;
  if (auto done = applyOrphans(tree, ctx, root, orphans, true, out); !done) return done;
  return target->root.Close();
}

int MaintenanceCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err) {
  const auto usage = [&] {
    err.write(
        "runtime-maintenance: expected write SOURCE MANIFEST, reconcile SOURCE TARGET or "
        "orphans|clean SOURCE TARGET MANIFEST or modifications TARGET REPO\n");
    return 2;
  };
  if (args.empty()) return usage();
  // Handled before a checkout is opened, because this action takes a target and a repository and
  // no source tree.
  if (args[0] == "modifications") return modificationCommand(ctx, args.subspan(1), out, err);
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("runtime-maintenance-v1\n");
    return 0;
  }
  const std::string& action = args[0];
  // The counts include the action word: "write SOURCE MANIFEST" is three words, "clean SOURCE
  // TARGET MANIFEST" four.
  const bool threeWords = (action == "write" || action == "reconcile") && args.size() == 3;
  const bool fourWords = (action == "orphans" || action == "clean") && args.size() == 4;
  if (!threeWords && !fourWords) return usage();

  auto tree = Tree::Open(args[1]);
  if (!tree) {
    err.write("runtime-maintenance: " + tree.error().text + "\n");
    return 1;
  }
  std::expected<void, Error> done;
  if (action == "write") done = WriteInstalledManifest(*tree, ctx, args[2]);
  else if (action == "reconcile") done = ReconcileInstalled(*tree, ctx, args[2], out);
  else done = MaintainOrphans(*tree, ctx, args[2], args[3], action == "clean", out);
  auto closed = tree->Close();
  // An error from closing is reported only if the action succeeded; otherwise the action's own
  // error is kept.
  if (done && !closed) done = std::unexpected(closed.error());
  if (!done) {
    err.write("runtime-maintenance: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::payload
