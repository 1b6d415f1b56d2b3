/*
 * Clears away leftover temporary files and directory trees, using flock to tell those still in use
 * from abandoned ones. `holdTemporary` takes an exclusive lock that lasts while the returned
 * `File` stays open; `sweepTemporaries` tries the same lock without waiting and hands what it wins
 * to `removeEntryTree`. Directories are emptied through descriptors, and device and inode numbers
 * are compared on the way down and up, so a directory swapped midway ends the removal with an
 * error.
 */
#include "nexil/payload/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace nexil::payload {

namespace {

std::string joined(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

Error changed(const std::string& path) { return Error{"directory changed during removal: " + path, 0}; }

// Everything in the directory open at `top` (this takes the descriptor
// over) and below it; `top` itself stays.
std::expected<void, Error> emptyDirectory(int top, const std::string& topPath) {
  struct Level {
    dev_t dev;
    ino_t ino;
    std::string name;  // of the child entered from it
  };
  // The path from `top` to `cur`, which is the only level kept open, so depth doesn't use up
  // descriptors. While emptying `top/a/b` it holds `top` with the name "a", then `a` with the name
  // "b".
  std::vector<Level> above;
  File cur(top);
  auto pathOf = [&](std::string_view name) {
    std::string p = topPath;
    for (const auto& l : above) p += "/" + l.name;
    return name.empty() ? p : p + "/" + std::string(name);
  };
  for (;;) {
    // closedir closes the descriptor its stream was given, and `cur` is still needed afterwards,
    // so the stream gets a duplicate.
    int listed = ::dup(cur.fd());
    if (listed < 0) return std::unexpected(systemError("open", pathOf(""), errno));
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
      const int e = errno;
      ::close(listed);
      return std::unexpected(systemError("open", pathOf(""), e));
    }
    // Files go as they are met; the first directory is entered, and the
    // listing read again from its start on the way back.
    std::string child;
    struct stat childSt {};
    int failure = 0;
    std::string failedName;
    for (;;) {
      // readdir returns null both at the end and on an error; only errno tells them apart, and the
      // calls below may have left ENOENT in it.
      errno = 0;
      struct dirent* ent = ::readdir(dir);
      if (!ent) {
        failure = errno;
        break;
      }
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // A link is not followed, so one that points to a directory is itself unlinked and its
      // target stays untouched.
      if (::fstatat(cur.fd(), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        failure = errno;
        failedName = name;
        break;
      }
      if (S_ISDIR(st.st_mode)) {
        child = name;
        childSt = st;
        break;
      }
      if (::unlinkat(cur.fd(), ent->d_name, 0) != 0 && errno != ENOENT) {
        failure = errno;
        failedName = name;
        break;
      }
    }
    ::closedir(dir);
    // If readdir itself failed, `failedName` is empty and the message names the directory.
    if (failure != 0) return std::unexpected(systemError("unlinkat", pathOf(failedName), failure));

    if (!child.empty()) {
      int fd = ::openat(cur.fd(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::unexpected(systemError("open", pathOf(child), errno));
      File next(fd);
      struct stat opened {}, here {};
      if (::fstat(next.fd(), &opened) != 0 || ::fstat(cur.fd(), &here) != 0 || opened.st_dev != childSt.st_dev ||
          opened.st_ino != childSt.st_ino) {
        return std::unexpected(changed(pathOf(child)));
      }
      // Keeps the identity of the directory being left, to be compared when ".." leads back.
      above.push_back({here.st_dev, here.st_ino, child});
      cur = std::move(next);
      continue;
    }

    // Empty: up one level, and removed from there.
    if (above.empty()) return {};
    // A copy, since the entry is popped before its name is used for the removal.
    const Level parent = above.back();
    const std::string gone = pathOf("");
    int fd = ::openat(cur.fd(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemError("open", gone + "/..", errno));
    File up(fd);
    struct stat upSt {};
    // If the directory was moved meanwhile, ".." is some other place, and nothing may be removed
    // there.
    if (::fstat(up.fd(), &upSt) != 0 || upSt.st_dev != parent.dev || upSt.st_ino != parent.ino) {
      return std::unexpected(changed(gone));
    }
    above.pop_back();
    cur = std::move(up);
    if (::unlinkat(cur.fd(), parent.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return std::unexpected(systemError("unlinkat", gone, errno));
    }
  }
}

}  // namespace

std::expected<void, Error> removeEntryTree(const Root& root, std::string_view rel) {
  auto st = root.lstat(rel);
  if (!st) {
    if (st.error().missing()) return {};
    return std::unexpected(st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    auto dir = root.open(rel, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    struct stat opened {};
    if (::fstat(dir->fd(), &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
      return std::unexpected(changed(joined(root.path(), rel)));
    }
    if (auto emptied = emptyDirectory(dir->release(), joined(root.path(), rel)); !emptied) return emptied;
  }
  // By now a directory has been emptied; a file or link comes here directly.
  auto removed = root.remove(rel);
  if (!removed && !removed.error().missing()) return std::unexpected(removed.error());
  return {};
}

std::expected<File, Error> holdTemporary(const Root& dir, std::string_view name) {
  auto st = dir.lstat(name);
  if (!st) return std::unexpected(st.error());
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int flags = S_ISDIR(st->st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
  auto f = dir.open(name, flags);
  if (!f) return std::unexpected(f.error());
  for (;;) {
    if (::flock(f->fd(), LOCK_EX) == 0) return std::move(*f);
    if (errno != EINTR) return std::unexpected(systemError("flock", joined(dir.path(), name), errno));
  }
}

std::expected<void, Error> sweepTemporaries(const Root& dir, std::string_view prefix,
                                            const std::function<bool(std::string_view name)>& stale) {
  auto names = dir.entries(".");
  if (!names) {
    if (names.error().missing()) return {};
    return std::unexpected(names.error());
  }
  for (const std::string& name : *names) {
    // A name equal to the bare prefix is passed over: with "tmp-", "tmp-1" qualifies and "tmp-"
    // doesn't.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    auto st = dir.lstat(name);
    if (!st || !(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode))) continue;
    auto f = dir.open(name, S_ISDIR(st->st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
    if (!f) continue;
    // Held: its builder still lives.
    if (::flock(f->fd(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat opened {};
    // The name may have been given to another entry since the lstat; the lock would then say
    // nothing about the one examined.
    if (::fstat(f->fd(), &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) continue;
    // Asked with the lock held. Without a `stale` function, each unlocked match is removed.
    if (stale && !stale(name)) continue;
    // `f` stays open, and so locked, during the removal. The first failure ends the sweep.
    if (auto removed = removeEntryTree(dir, name); !removed) return removed;
  }
  return {};
}

}  // namespace nexil::payload
