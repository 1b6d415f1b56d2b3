/*
 * Links the fonts bundled with a payload into the user's font directory and brings the font cache
 * and a stamp record up to date with them. SyncBundledFonts drives the work under a lock:
 * bundledFontTrees finds the font trees and hashes their state into a stamp, each owned but
 * outdated directory is staged beside its place and swapped in, and owned directories without a
 * tree are removed. The stamp is taken again before each staging and before the cache refresh, so
 * a payload that changes meanwhile ends the run with an error. The record is published last.
 */
#include "nexil/session/fonts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/hex.h"
#include "base/hooks.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/dir_names.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

// A regular file of this name inside a directory is the sign that the directory may be replaced or
// removed.
constexpr std::string_view kMarker = ".nexil-fonts";
// Part of the stored stamp: with another prefix no existing record matches, and the next sync
// refreshes the cache.
constexpr std::string_view kStampPrefix = "native-fonts-v1:";
constexpr std::string_view kChanged = "bundled fonts changed during synchronization";

using detail::listNames;

Fail sysError(std::string_view op, std::string_view path, int code) {
  return Fail(std::string(op) + " " + std::string(path) + ": " + base::proc::ErrnoText(code));
}

std::string joinClean(std::string_view dir, std::string_view name) {
  return base::clean_path(base::join_path(dir, name));
}

// Every entry below `root` in lexical order, a directory's entries right
// after it, links never followed; `visit` gets the path relative to `root`
// and the entry's lstat and answers whether to go on. With `tolerant` an
// entry or directory that cannot be read is passed over; otherwise its
// failure ends the walk.
std::expected<bool, std::string> walkTree(const std::string& root, const std::string& rel, bool tolerant,
                                          const std::function<bool(const std::string&, const struct stat&)>& visit) {
  const std::string dir = rel.empty() ? root : base::join_path(root, rel);
  auto names = listNames(dir);
  if (!names) {
    if (tolerant) return true;
    return sysError("open", dir, names.error());
  }
  for (const auto& name : *names) {
    const std::string childRel = rel.empty() ? name : base::join_path(rel, name);
    const std::string child = base::join_path(root, childRel);
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) {
      if (tolerant) continue;
      return sysError("lstat", child, errno);
    }
    // The value false says that `visit` stopped the walk, which is not an error; a caller whose
    // visitor can stop has to check both.
    if (!visit(childRel, st)) return false;
    if (S_ISDIR(st.st_mode)) {
      auto deeper = walkTree(root, childRel, tolerant, visit);
      // A stop or a failure further down ends the walk at each level above as well.
      if (!deeper || !*deeper) return deeper;
    }
  }
  return true;
}

// `st` comes from lstat, so a link to a font inside the tree is no face. The extensions match in
// lower case only.
bool isFace(std::string_view rel, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  auto dot = rel.rfind('.');
  auto slash = rel.rfind('/');
  // A dot in a directory name is not an extension: in "v1.2/readme" the last dot lies before the
  // last slash.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string_view ext = rel.substr(dot);
  return ext == ".otf" || ext == ".ttc" || ext == ".ttf";
}

std::int64_t nanos(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

void feed(std::string& stream, std::string_view field) {
  stream.append(field);
  // The NUL keeps the fields apart in the hash; without it "ab" and "c" would give the same stream
  // as "a" and "bc". A path cannot hold a NUL itself.
  stream.push_back('\0');
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without a word, so a result that fills the buffer may be
    // incomplete. A target of 255 bytes fits the first time; one of 256 is read again with room
    // for 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::expected<void, std::string> removeAll(const std::string& path) {
  std::error_code ec;
  // A link is removed itself and its target left alone, which matters where the font directory is
  // a link into the payload. A path that is already gone is no error.
  std::filesystem::remove_all(path, ec);
  if (ec) return sysError("remove", path, ec.value());
  return {};
}

std::function<int(const std::string&, const std::string&)>& exchangeHook() {
  static std::function<int(const std::string&, const std::string&)> hook;
  return hook;
}

// Swaps two existing names in one step; the errno when it did not.
int exchange(const std::string& staged, const std::string& path) {
  if constexpr (base::kTestHooks) {
    if (exchangeHook()) {
      // A non-zero answer stands in for the errno and skips the real exchange; zero lets the real
      // call go ahead.
      if (int answer = exchangeHook()(staged, path); answer != 0) return answer;
    }
  }
  // Both names must exist, and `path` is at no moment missing. Afterwards `staged` names the old
  // directory.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) return errno;
  return 0;
}

std::string renameError(std::string_view op, const std::string& from, const std::string& to, int code) {
  return std::string(op) + " " + from + " " + to + ": " + base::proc::ErrnoText(code);
}

// Where the exchange cannot be done, the old directory steps aside under
// a backup name and comes back if the new one cannot take its place.
std::expected<void, std::string> swapByBackup(const std::string& staged, const std::string& path) {
  const std::string backup = staged + ".previous";
  struct stat st {};
  // Only a missing backup lets the swap go on, since rename can replace what already lies at its
  // target.
  if (::lstat(backup.c_str(), &st) == 0) return Fail("font backup already exists: " + backup);
  if (errno != ENOENT) return sysError("lstat", backup, errno);
  // The old directory must step aside first because rename does not put a directory over a
  // non-empty one or over a link. Until the next rename `path` does not exist.
  if (::rename(path.c_str(), backup.c_str()) != 0) return Fail(renameError("rename", path, backup, errno));
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    std::string failed = renameError("rename", staged, path, errno);
    // If the way back fails too, both errors are reported and the old directory stays under the
    // backup name.
    if (::rename(backup.c_str(), path.c_str()) != 0) failed += "\n" + renameError("rename", backup, path, errno);
    return Fail(failed);
  }
  // The new directory is already in place here, so an error from this step does not mean that the
  // swap failed.
  return removeAll(backup);
}

std::string trimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpace);
  return std::string(text.substr(start, end - start + 1));
}

// fc-cache rescans the user's font directory in the session's own
// environment, so that the cache it writes is the one the desktop reads.
std::expected<void, std::string> refreshFontCache(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                  const Env& env, const std::string& fonts) {
  auto program = base::proc::LookPath("fc-cache", base::proc::PathVar());
  // A missing fc-cache counts as success, so that the fonts are still linked and recorded.
  if (!program) return {};
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {"fc-cache", "-f", fonts};
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  // Both outputs land in one text, which the error message at the end quotes.
  spec.err = base::proc::Output::ToOut;
  spec.session = true;
  if (deadline) {
    // Rounding up keeps the last fraction usable: 0.3 ms left becomes a timeout of 1 ms, not 0. A
    // deadline that has passed gives zero or less and is refused.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
    if (left.count() <= 0) return Fail("font cache refresh: context deadline exceeded: ");
    spec.timeout = left;
  }
  auto run = base::proc::Run(spec);
  std::string cause;
  if (!run.started) {
    cause = run.error;
  } else if (!run.exited || run.code != 0) {
    cause = base::proc::ExitText(run);
  } else {
    return {};
  }
  return Fail("font cache refresh: " + cause + ": " + trimSpace(run.out));
}

// The stamp again, for the checks that the payload held still meanwhile.
bool stampStill(const std::string& payload, const std::string& stamp) {
  auto again = bundledFontTrees(payload);
  // A payload that can no longer be read counts as changed.
  return again && again->stamp == stamp;
}

}  // namespace

std::expected<bundledFonts, std::string> bundledFontTrees(const std::string& payload) {
  if (payload.empty() || payload.front() != '/') return Fail("expected an absolute runtime payload");

  // The payload's own fonts form the tree "nexil", those of a module "clock" the tree
  // "nexil-clock". SyncBundledFonts turns these names back into paths when it looks for leftovers,
  // so the two must agree.
  std::vector<std::pair<std::string, std::string>> candidates{{"nexil", joinClean(payload, "assets/fonts")}};
  const std::string modules = joinClean(payload, "modules");
  auto entries = listNames(modules);
  if (!entries && entries.error() != ENOENT) return sysError("open", modules, entries.error());
  if (entries) {
    for (const auto& entry : *entries) {
      if (entry.front() == '.') continue;
      const std::string dir = base::join_path(modules, entry);
      struct stat st {};
      // Links are followed, so a module may be a link to a directory. ENOENT covers a dangling
      // link and an entry that went away after the listing.
      if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return sysError("stat", dir, errno);
      }
      if (S_ISDIR(st.st_mode)) candidates.emplace_back("nexil-" + entry, joinClean(dir, "assets/fonts"));
    }
  }
  // The trees enter the hash one after another, so their order has to be fixed for the stamp to be
  // repeatable.
  std::sort(candidates.begin(), candidates.end());

  bundledFonts out;
  std::string stream;
  for (auto& [name, path] : candidates) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      // A payload or module without fonts simply has no tree.
      if (errno == ENOENT) continue;
      return sysError("realpath", path, errno);
    }
    bundledFontTree tree{name, path, resolved, {}};
    std::free(resolved);
    struct stat st {};
    if (::stat(tree.real.c_str(), &st) != 0) return sysError("stat", tree.real, errno);
    if (!S_ISDIR(st.st_mode)) return Fail("not a font directory: " + path);
    feed(stream, tree.name);
    feed(stream, tree.path);
    // With the resolved path in the stamp, a link that now leads elsewhere changes it even if the
    // faces look alike.
    feed(stream, tree.real);
    auto walked = walkTree(tree.real, "", false, [&](const std::string& rel, const struct stat& info) {
      if (!isFace(rel, info)) return true;
      tree.faces.emplace(rel, info);
      feed(stream, rel);
      feed(stream, std::to_string(info.st_size));
      // The permission, set-id and sticky bits as the system keeps them.
      feed(stream, std::to_string(info.st_mode & 07777));
      feed(stream, std::to_string(nanos(info.st_mtim)));
      // The inode and the change time reveal a file that was replaced or rewritten and then given
      // its old size and modification time. The contents themselves are not read.
      feed(stream, std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                       std::to_string(info.st_ctim.tv_sec) + ":" + std::to_string(info.st_ctim.tv_nsec));
      return true;
    });
    if (!walked) return Fail(walked.error());
    out.trees.push_back(std::move(tree));
  }
  auto digest = base::sha256(stream);
  // The newline belongs to the stamp, which is later compared with the whole text of the record.
  out.stamp = std::string(kStampPrefix) + base::hex(digest.data(), digest.size()) + "\n";
  return out;
}

// An absent path counts as owned and leaves `info` empty, which tells the caller that there is
// nothing to replace. A link is owned when it names the tree, a directory when it holds the
// marker.
std::expected<fontOwnership, std::string> fontDirectoryOwned(const std::string& path, const std::string& treePath) {
  fontOwnership out;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return sysError("lstat", path, errno);
    out.owned = true;
    return out;
  }
  out.info = st;
  if (S_ISLNK(st.st_mode)) {
    auto target = readLink(path);
    if (!target) return sysError("readlink", path, errno);
    // A relative target starts from the directory of the link: "../x" in /d/fonts/nexil means /d/x
    // once cleaned. The comparison is by text and follows no further links.
    if (!target->empty() && target->front() != '/') *target = base::join_path(base::dir_name(path), *target);
    out.owned = base::clean_path(*target) == base::clean_path(treePath);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    const std::string marker = base::join_path(path, kMarker);
    struct stat mark {};
    if (::lstat(marker.c_str(), &mark) != 0) {
      if (errno != ENOENT) return sysError("lstat", marker, errno);
      return out;
    }
    out.owned = S_ISREG(mark.st_mode);
  }
  return out;
}

bool fontDirectoryCurrent(const std::string& path, const bundledFontTree& tree) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::size_t present = 0;
  auto walked = walkTree(path, "", false, [&](const std::string& rel, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return true;
    // The marker and .uuid files are allowed beside the links; any other regular file makes the
    // directory outdated.
    if (S_ISREG(info.st_mode) && (rel == kMarker || base::base_name(rel) == ".uuid")) return true;
    if (!S_ISLNK(info.st_mode) || !tree.faces.contains(rel)) return false;
    auto target = readLink(base::join_path(path, rel));
    // The text of the link has to be exactly what stageFontDirectory writes, or the directory
    // would be rebuilt at each sync.
    if (!target || *target != joinClean(tree.path, rel)) return false;
    ++present;
    return true;
  });
  // A walk meets each path once, so every counted link stands for a different face, and equal
  // numbers mean that none is missing.
  return walked && *walked && present == tree.faces.size();
}

std::expected<void, std::string> stageFontDirectory(const std::string& path, const bundledFontTree& tree,
                                                    const std::optional<struct stat>& seen) {
  // The staging directory lies beside `path` because rename cannot cross file systems.
  std::string pattern = base::join_path(base::dir_name(path), ".nexil-fonts-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return sysError("mkdir", pattern, errno);
  const std::string staged = pattern;
  // Whatever lies under the temporary name at the end, the new tree after
  // a failure or the old one after the exchange, goes with it.
  struct Cleanup {
    // This refers to `staged`, which must be declared first so that it still exists when the
    // destructor runs.
    const std::string& path;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{staged};
  // mkdtemp creates the directory with mode 0700, closed to other users.
  if (::chmod(staged.c_str(), 0755) != 0) return sysError("chmod", staged, errno);

  const std::string marker = base::join_path(staged, kMarker);
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", marker, errno);
  // fchmod restores what the umask took from the mode. The first error is kept, and one from close
  // is reported only if there was none before.
  int markFailed = ::fchmod(fd, 0644) != 0 ? errno : 0;
  if (::close(fd) != 0 && markFailed == 0) markFailed = errno;
  if (markFailed != 0) return sysError("chmod", marker, markFailed);

  std::set<std::string> made;
  for (const auto& [rel, info] : tree.faces) {
    // Makes the parents from the top down: "a/b/x.ttf" needs "a" and then "a/b". `made` remembers
    // them, as a second mkdir for the next face in the same place would fail.
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      std::string parent = rel.substr(0, slash);
      if (!made.insert(parent).second) continue;
      const std::string dir = base::join_path(staged, parent);
      if (::mkdir(dir.c_str(), 0755) != 0) return sysError("mkdir", dir, errno);
      if (::chmod(dir.c_str(), 0755) != 0) return sysError("chmod", dir, errno);
    }
    const std::string link = base::join_path(staged, rel);
    // The link goes through the payload's own path and not the resolved one, which is the form
    // fontDirectoryCurrent expects.
    const std::string target = joinClean(tree.path, rel);
    int rc = 0;
    do {
      rc = ::symlink(target.c_str(), link.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return sysError("symlink", link, errno);
  }

  // Building the tree took time, so `path` is examined again and must still be what the caller
  // saw. Otherwise the swap could throw away something put there since.
  auto now = fontDirectoryOwned(path, tree.path);
  if (!now || !now->owned || !integrationIdentity(now->info, seen)) {
    return Fail("font directory changed meanwhile: " + path);
  }
  if (!now->info) {
    // Nothing was there a moment ago; the flag makes the call fail instead of replacing what may
    // have appeared in between.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      return Fail(renameError("renameat2", staged, path, errno));
    }
    return {};
  }
  int swapped = exchange(staged, path);
  if (swapped == 0) return {};
  // These codes mean that the kernel or the file system does not offer the exchange. Any other
  // error would not be cured by the slower way and is returned.
  if (swapped == ENOSYS || swapped == EINVAL || swapped == EOPNOTSUPP) return swapByBackup(staged, path);
  return Fail(renameError("renameat2", staged, path, swapped));
}

// The stamp covers faces only, so removing these files leaves it unchanged. Failures are passed
// over and do not stop the sync.
void retireFontconfigUUIDs(const bundledFontTree& tree) {
  (void)walkTree(tree.real, "", true, [&](const std::string& rel, const struct stat& seen) {
    if (!S_ISREG(seen.st_mode) || base::base_name(rel) != ".uuid") return true;
    const std::string file = base::join_path(tree.real, rel);
    struct stat now {};
    // A file that was replaced after the walk saw it is left alone.
    if (::lstat(file.c_str(), &now) == 0 && integrationIdentity(now, seen)) ::unlink(file.c_str());
    return true;
  });
}

// Returns how many directories were put in place or removed. Zero can also mean that only the
// cache and the record were renewed.
std::expected<int, std::string> SyncBundledFonts(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                 const Env& env, const std::string& payload) {
  auto data = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return Fail(data.error());
  auto state = integrationPath(env, "XDG_STATE_HOME", ".local/state");
  if (!state) return Fail(state.error());
  const std::string generated = base::join_path(*state, "quickshell/user/generated");
  auto lock = integrationLock(deadline, base::join_path(generated, "bundled-fonts.lock"));
  if (!lock) return Fail(lock.error().text);

  // The trees and the record are read once the lock is obtained, so the results of a sync that
  // went before are seen.
  auto fonts = bundledFontTrees(payload);
  if (!fonts) return Fail(fonts.error());
  const std::string recordPath = base::join_path(generated, "bundled-fonts.stamp");
  auto record = integrationSnapshot(recordPath);
  if (!record) return Fail(record.error().text);
  if (record->info && S_ISLNK(record->info->st_mode)) return Fail("preserving linked font record: " + recordPath);

  const std::string fontDir = base::join_path(*data, "fonts");
  if (auto made = integrationMakeDirs(fontDir); !made) return Fail(made.error().text);

  int count = 0;
  std::set<std::string, std::less<>> wanted;
  for (const auto& tree : fonts->trees) {
    wanted.insert(tree.name);
    const std::string path = base::join_path(fontDir, tree.name);
    auto owned = fontDirectoryOwned(path, tree.path);
    if (!owned) return Fail(owned.error());
    // A directory that is not owned is left as it is without an error, and neither it nor a
    // current one adds to the count.
    if (!owned->owned || fontDirectoryCurrent(path, tree)) continue;
    if (!stampStill(payload, fonts->stamp)) return Fail(std::string(kChanged));
    if (auto staged = stageFontDirectory(path, tree, owned->info); !staged) return Fail(staged.error());
    ++count;
  }

  auto names = listNames(fontDir);
  if (!names) return sysError("open", fontDir, names.error());
  for (const auto& name : *names) {
    if (wanted.contains(name)) continue;
    std::string treePath;
    if (name == "nexil") {
      treePath = joinClean(payload, "assets/fonts");
    } else if (name.starts_with("nexil-")) {
      // Drops the six characters of "nexil-": "nexil-clock" leads to modules/clock/assets/fonts.
      // That tree need not exist any more, as ownership compares only the path.
      treePath = joinClean(payload, "modules/" + name.substr(6) + "/assets/fonts");
    } else {
      continue;
    }
    const std::string path = base::join_path(fontDir, name);
    auto owned = fontDirectoryOwned(path, treePath);
    if (!owned) return Fail(owned.error());
    // A user's own directory may carry such a name; without the marker or a link to that tree it
    // stays.
    if (!owned->owned) continue;
    if (auto removed = removeAll(path); !removed) return Fail(removed.error());
    ++count;
  }

  // An unchanged set of links is not enough to stop here. A face rewritten in place keeps its link
  // but changes the stamp, and the cache then still has to be refreshed.
  if (count == 0 && record->info && S_ISREG(record->info->st_mode) && record->data == fonts->stamp) return 0;

  auto again = bundledFontTrees(payload);
  if (!again || again->stamp != fonts->stamp) return Fail(std::string(kChanged));
  // The .uuid files go before fc-cache runs, so that it scans the trees without the old ones.
  for (const auto& tree : again->trees) retireFontconfigUUIDs(tree);
  if (auto refreshed = refreshFontCache(deadline, env, fontDir); !refreshed) return Fail(refreshed.error());

  // Publishing after the refresh keeps a new stamp out of the record when the refresh reports a
  // failure.
  if (auto published = record->publish(fonts->stamp, "", 0644); !published) return Fail(published.error().text);
  return count;
}

namespace detail {
// Takes effect only where base::kTestHooks is true; an empty function takes the hook away again.
void setFontExchangeHook(std::function<int(const std::string& staged, const std::string& path)> hook) {
  exchangeHook() = std::move(hook);
}
}  // namespace detail

}  // namespace nexil::session
