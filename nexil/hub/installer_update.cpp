/*
 * Updates installed hub items in one run that can be undone. UpdateInstalled chooses the items and
 * takes a registry token under the hub lock, then saves a checkpoint in a private run directory,
 * applies the update and, when a plugin changed, asks the probe whether the shell came back. The
 * answer decides what becomes of the checkpoint: it is restored, retained for the user, or renamed
 * to last-good. The lock is let go after the choice and taken again for the promotion, so the
 * token in ExpectedRegistry is what shows that the registry moved in between.
 */
#include "nexil/hub/installer_update.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/writer.h"
#include "nexil/hub/install.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {

namespace {

constexpr int kUsage = 2;
constexpr int kRolledBack = 24;
// Both the creation of a run directory and its pruning use this prefix; were they to differ,
// retained runs would pile up.
constexpr std::string_view kRunPrefix = ".update-";

bool isTrue(const Item& item, const char* key) {
  // A missing key and the string "true" both read as false; a JSON boolean is required.
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const Item& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "";
}

// The separator goes in once something has been written, so {"a", "b"} with ", " gives "a, b" and
// a leading empty part leaves no separator.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// A row counts when it answered, or when an earlier answer is cached.
bool anyUsable(const std::vector<Source>& rows) {
  return std::ranges::any_of(rows, [](const Source& s) { return s.error.empty() || s.count > 0; });
}

// A fresh private directory "<dir>/<prefix>XXXXXX" (mkdtemp makes it 0700).
Result<std::string> privateDir(const std::string& dir, std::string_view prefix) {
  std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so on success pattern is the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(detail::osError("mkdir", pattern, errno));
  return pattern;
}

// The run directory goes with everything in it on every way out, unless
// the run ends by keeping its checkpoint.
class RunDir {
 public:
  explicit RunDir(std::string path) : path_(std::move(path)) {}
  // With two owners, the first to go would remove the tree under the other.
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  ~RunDir() {
    // A destructor cannot report a failed removal; what stays behind still has the run prefix and
    // falls to a later prune.
    if (!kept_) (void)detail::removeTree(path_);
  }
  void keep() { kept_ = true; }
  // The checkpoint is a child of the run directory, so promotion can rename it away and leave the
  // empty parent for the destructor.
  std::string checkpoint() const { return path_ + "/hub"; }

 private:
  std::string path_;
  bool kept_ = false;
};

int removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? ec.value() : 0;
}

}  // namespace

// The order of the tests matters: held items are listed before conflict, kind and dataOnly are
// looked at, so a held plugin is named even in a data-only run.
installerUpdates chooseInstallerUpdates(const std::vector<Item>& items, bool dataOnly) {
  installerUpdates out;
  for (const Item& item : items) {
    if (!item.is_object()) continue;
    if (!isTrue(item, "update") || !isTrue(item, "compatible")) continue;
    const std::string id = text(item, "id");
    auto review = item.find("reachReview");
    // A reachReview of null counts as no review.
    if ((review != item.end() && !review->is_null()) || isTrue(item, "sourceOffline")) {
      out.held.push_back(id);
      continue;
    }
    if (isTrue(item, "conflict") || !text(item, "blocked").empty()) continue;
    const std::string kindName = text(item, "kind");
    if (!knownKind(kindName)) continue;
    const Kind& kind = findKind(kindName);
    if (!validID(kind, id) || (dataOnly && kind.Plugin)) continue;
    out.ids.push_back(id);
    const std::string name = text(item, "name");
    // Pushed together with the id, so that names[i] belongs to ids[i].
    out.names.push_back(name.empty() ? id : name);
    if (kind.Plugin) out.code = true;
  }
  return out;
}

namespace detail {

promoteOps systemPromoteOps() {
  return {
      .rename = [](const std::string& from, const std::string& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      .removeTree = removeAll,
  };
}

// Swaps by renames: last-good moves into a fresh ".previous-" directory, staged takes its place,
// and the old generation is then deleted. The old one must step aside first because rename(2) does
// not replace a directory that has content.
Result<> promoteCheckpoint(const Env& env, const std::string& staged, const promoteOps& ops) {
  auto renamed = [&](const std::string& from, const std::string& to) -> Result<> {
    if (int e = ops.rename(from, to); e != 0) return std::unexpected(osError("rename", from + " " + to, e));
    return {};
  };
  const std::string last = env.State + "/last-good";
  struct stat st {};
  // lstat looks at the entry itself, so a dangling symlink counts as present. ENOENT means a first
  // promotion, which needs one rename.
  if (::lstat(last.c_str(), &st) != 0) {
    if (errno == ENOENT) return renamed(staged, last);
    return std::unexpected(osError("lstat", last, errno));
  }
  // Made beside last-good, since rename(2) fails with EXDEV across filesystems.
  auto previous = privateDir(env.State, ".previous-");
  if (!previous) return std::unexpected(previous.error());
  const std::string retired = *previous + "/hub";
  if (auto r = renamed(last, retired); !r) {
    ::rmdir(previous->c_str());
    return r;
  }
  if (auto published = renamed(staged, last); !published) {
    // The old generation goes back when the new one cannot be published. If that fails too, its
    // directory stays, because it holds the old generation, and the message names it.
    if (auto back = renamed(retired, last); !back) {
      return std::unexpected(fail(published.error().Code, "cannot publish checkpoint: %w; prior checkpoint retained at %s: %v",
                                  published.error(), retired, back.error()));
    }
    ::rmdir(previous->c_str());
    return published;
  }
  // An error here comes after publication: last-good already holds the new checkpoint.
  if (int e = ops.removeTree(*previous); e != 0) {
    const Error removal = osError("remove", *previous, e);
    return std::unexpected(fail(removal.Code, "checkpoint published at %s, but retired generation at %s could not be removed: %w",
                                last, *previous, removal));
  }
  return {};
}

void pruneUpdateRuns(const std::string& state, std::size_t keep) {
  struct Run {
    std::filesystem::file_time_type time;
    std::string path;
  };
  std::vector<Run> runs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state, ec)) {
    const std::string name = entry.path().filename().string();
    // is_directory follows links, so the separate symlink test keeps a link to a directory from
    // being taken for a run.
    if (!name.starts_with(kRunPrefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    auto time = std::filesystem::last_write_time(entry.path(), ec);
    if (ec) continue;
    runs.push_back({time, entry.path().string()});
  }
  if (runs.size() <= keep) return;
  // Newest first; equal times fall back to the name, which makes the choice repeatable.
  std::ranges::sort(runs, [](const Run& a, const Run& b) {
    return a.time != b.time ? a.time > b.time : a.path > b.path;
  });
  // With keep 3 and five runs, indexes 3 and 4 are removed.
  for (std::size_t i = keep; i < runs.size(); ++i) (void)removeTree(runs[i].path);
}

}  // namespace detail

Result<> Env::promoteInstallerCheckpoint(const std::string& staged) {
  // Held until return, so the registry cannot pass the check and then be changed by another lock
  // holder before the renames.
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = checkExpectedRegistry(); !r) return r;
  return detail::promoteCheckpoint(*this, staged, detail::systemPromoteOps());
}

// Returns the new registry token after an update and "" when there was nothing to apply. The probe
// answers 0 for a shell that came back and 1 for one that did not; other values mean it could not
// be told.
Result<std::string> Env::UpdateInstalled(bool dataOnly, const std::string& registry, const std::function<int()>& probe,
                                         base::proc::Writer& out) {
  if (!registry.empty() && !validInstallerRegistry(registry)) {
    return std::unexpected(fail(kUsage, "invalid Hub registry identity"));
  }
  ExpectedRegistry = registry;

  installerUpdates choice;
  {
    auto lock = this->lock();
    if (!lock) return std::unexpected(lock.error());
    if (auto r = checkExpectedRegistry(); !r) return std::unexpected(r.error());
    auto [items, sources] = Catalogue(0);
    if (!anyUsable(sources)) return std::string();
    choice = chooseInstallerUpdates(Annotate(std::move(items)), dataOnly);
    // Read under the same lock as the choice, so both describe one registry state.
    auto token = registryToken();
    if (!token) return std::unexpected(token.error());
    RegistryToken = *token;
    // A run of another process that is between its steps made its folder
    // after every one retained before it, so it is among those kept.
    if (!choice.ids.empty()) detail::pruneUpdateRuns(State, kKeptUpdateRuns);
  }

  // Written before the empty return below, so held items are named even when nothing is updated.
  if (!choice.held.empty()) {
    out.write("Hub updates held for review or an unavailable source: " + joined(choice.held, ", ") +
              " (see nexil hub info ID)\n");
  }
  if (choice.ids.empty()) return std::string();
  const std::string names = joined(choice.names, " ");

  ExpectedRegistry = RegistryToken;
  auto made = privateDir(State, kRunPrefix);
  if (!made) return std::unexpected(made.error());
  RunDir run(*made);
  const std::string checkpoint = run.checkpoint();

  if (auto r = Checkpoint(checkpoint); !r) {
    return std::unexpected(fail(r.error().Code,
                                "could not save a complete Hub rollback checkpoint; no Hub update was applied: %w",
                                r.error()));
  }

  ExpectedRegistry = RegistryToken;
  Changes updated = Update(choice.ids);
  if (updated.error) {
    struct stat st {};
    // The checkpoint goes only when the transaction file is known to be absent; if it exists or
    // lstat fails otherwise, the checkpoint is retained.
    if (::lstat(transactionPath().c_str(), &st) == 0 || errno != ENOENT) {
      run.keep();
      out.write("Hub rollback checkpoint retained at " + checkpoint + "\n");
    }
    return std::unexpected(
        fail(updated.error->Code, "could not update %s from the hub; nexil update tries again: %w", names, *updated.error));
  }
  const std::string token = RegistryToken;
  ExpectedRegistry = token;
  out.write("Updated from the hub: " + names + "\n");

  if (choice.code && probe) {
    const int restarted = probe();
    if (restarted == 1) {
      // The second probe runs only after a successful restore, and only 0 confirms the rollback.
      if (RestoreCheckpoint(checkpoint) && probe() == 0) {
        return std::unexpected(fail(kRolledBack,
                                    "The new %s did not load, so nexil went back to the one you had. nexil update tries again",
                                    names));
      }
      run.keep();
      return std::unexpected(fail(kRolledBack, "Hub rollback could not be verified; checkpoint retained at %s", checkpoint));
    }
    // The update stands and counts as success, but an unconfirmed checkpoint does not become
    // last-good.
    if (restarted != 0) {
      run.keep();
      out.write("Shell restart not confirmed; 'nexil logs' shows how it went\nHub rollback checkpoint retained at " +
                checkpoint + "\n");
      return token;
    }
  }

  if (auto r = promoteInstallerCheckpoint(checkpoint); !r) {
    run.keep();
    return std::unexpected(
        fail(r.error().Code, "could not finish Hub checkpoint promotion: %w (staging path %s)", r.error(), checkpoint));
  }
  return token;
}

}  // namespace nexil::hub
