/*
 * Copies, flushes, creates, checks and removes entries, addressing them by name beneath a
 * payload::Root. Entry types are taken from lstat, so the recursive walks do not descend through a
 * link they find. Failures come back as Error values, and where cleanup or closing can fail as
 * well, the errors are joined. Flushing works in two passes: walkSync flushes files on the way
 * down and gathers directories, which syncPrepared then flushes from the bottom up.
 */
#include "nexil/prebuilt/tree.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "base/write_all.h"

namespace nexil::prebuilt {

namespace {

// An empty string and "." both stand for the root itself, so their children get a bare name: "."
// and "lib" give "lib", not "./lib".
std::string childPath(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// Copies what is left of `from` into `to`, asking `ctx` before every read.
std::expected<void, Error> copyContent(const Context& ctx, int from, int to, std::string_view src,
                                       std::string_view dst) {
  std::string buf(1 << 20, '\0');
  for (;;) {
    // Asked once per buffer, so after a cancellation at most one mebibyte is still read and
    // written.
    if (auto e = ctx.err(); !e) return e;
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      // An interrupted read is tried again, but only after `ctx` has been asked once more.
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", src, errno));
    }
    if (n == 0) return {};
    // write_all gives zero for success and otherwise an errno value, which goes into the error as
    // it is.
    if (int e = base::write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      return std::unexpected(systemError("write", dst, e));
    }
  }
}

}  // namespace

std::expected<void, Error> cloneFileTo(const Context& ctx, const payload::Root& src, const payload::Root& dst,
                                       std::string_view from, std::string_view to, const struct stat& snapshot) {
  const Error changed("runtime changed while backing up " + std::string(from));
  auto in = src.openRead(from);
  if (!in) return std::unexpected(in.error());
  struct stat st {};
  // Compares the opened file and not the name: one put in place since the caller's stat has
  // another identity and is refused before the destination exists.
  if (::fstat(in->fd(), &st) != 0 || !identity(st, snapshot)) return std::unexpected(changed);

  // Mode 0600 keeps the content from other users until the real permissions are set below.
  auto out = dst.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out) return std::unexpected(out.error());
  if (::ioctl(out->fd(), FICLONE, in->fd()) != 0) {
    // No reflink here (another file system, or one without them): the
    // bytes themselves, from the start whatever the failed request did.
    if (::ftruncate(out->fd(), 0) != 0) return std::unexpected(systemError("truncate", to, errno));
    // Nothing has been read from or written to either descriptor yet, so both offsets are still at
    // the start.
    if (auto c = copyContent(ctx, in->fd(), out->fd(), from, to); !c) {
      (void)out->close(to);
      return c;
    }
  }

  // The destination stays open until its times are set, so they land on
  // the file that was written.
  Error closing;
  // Unlike the mode given to open, fchmod ignores the umask. The mask drops setuid, setgid and
  // sticky, so 04755 becomes 0755. The flush runs even if this fails, and both errors are
  // reported.
  if (::fchmod(out->fd(), snapshot.st_mode & 0777) != 0) closing = join(closing, systemError("chmod", to, errno));
  if (::fsync(out->fd()) != 0) closing = join(closing, systemError("fsync", to, errno));
  if (!closing.text.empty()) {
    if (auto c = out->close(to); !c) closing = join(closing, c.error());
    return std::unexpected(closing);
  }

  // The second look catches a source that was written during the copy, whose bytes could be a mix
  // of old and new.
  if (::fstat(in->fd(), &st) != 0 || !identity(st, snapshot)) {
    (void)out->close(to);
    return std::unexpected(changed);
  }
  // Set after the last write, which would otherwise move the modification time on. The first
  // element is the access time, the second the modification time.
  struct timespec times[2] = {snapshot.st_mtim, snapshot.st_mtim};
  Error last;
  if (::futimens(out->fd(), times) != 0) last = systemError("chtimes", to, errno);
  if (auto c = out->close(to); !c) last = join(last, c.error());
  if (!last.text.empty()) return std::unexpected(last);
  return {};
}

namespace {

// Adds each directory to `dirs` before its children, so the list read backwards has children
// before parents.
std::expected<void, Error> walkSync(const payload::Root& root, const std::string& dir,
                                    std::vector<std::string>& dirs) {
  dirs.push_back(dir);
  auto names = root.entries(dir);
  if (!names) return std::unexpected(names.error());
  // Sorted so that the order of work, and which error comes first, do not depend on how the file
  // system lists the names.
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    std::string path = childPath(dir, n);
    auto st = root.lstat(path);
    if (!st) return std::unexpected(st.error());
    // The type comes from lstat, so a link to a directory is not entered and a pipe, whose opening
    // could block, is not opened.
    if (S_ISDIR(st->st_mode)) {
      if (auto r = walkSync(root, path, dirs); !r) return r;
    } else if (S_ISREG(st->st_mode)) {
      auto f = root.openRead(path);
      if (!f) return std::unexpected(f.error());
      Error e;
      if (::fsync(f->fd()) != 0) e = systemError("fsync", path, errno);
      // The file is closed even when the flush failed, so the descriptor is not leaked.
      if (auto c = f->close(path); !c) e = prebuilt::join(e, c.error());
      if (!e.text.empty()) return std::unexpected(e);
    }
  }
  return {};
}

}  // namespace

std::expected<void, Error> syncPrepared(const payload::Root& root, std::string_view directory) {
  std::vector<std::string> dirs;
  if (auto r = walkSync(root, std::string(directory), dirs); !r) return r;
  // For "x" holding x/lib/deep the list is x, x/lib, x/lib/deep, and the flush runs from
  // x/lib/deep back to x.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    auto d = root.open(*it, O_RDONLY | O_DIRECTORY);
    if (!d) return std::unexpected(d.error());
    // errno is saved at once because the close that follows may overwrite it.
    int e = ::fsync(d->fd()) == 0 ? 0 : errno;
    auto c = d->close(*it);
    if (e != 0) return std::unexpected(systemError("fsync", *it, e));
    if (!c) return std::unexpected(c.error());
  }
  return {};
}

std::expected<void, Error> createParents(const payload::Root& root, std::span<const std::string> names,
                                         std::vector<createdDirectory>& created) {
  std::set<std::string> parents;
  for (const std::string& name : names) {
    // "qml/QtWebEngine/b" yields "qml/QtWebEngine" and then "qml". The test for slash > 0 ends the
    // walk at a leading slash and keeps slash - 1 from wrapping around.
    for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0; slash = name.rfind('/', slash - 1)) {
      parents.insert(name.substr(0, slash));
    }
  }
  std::vector<std::string> order(parents.begin(), parents.end());
  // Fewer slashes means shallower, so a parent exists before its child is made. Stability keeps
  // the set's byte order within a depth.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& dir : order) {
    auto st = root.lstat(dir);
    if (st) {
      // Directories that were there already are not recorded, so `created` names only those made
      // here. A plain file in the way fails with the same message as a link.
      if (S_ISDIR(st->st_mode)) continue;
      return std::unexpected(Error("preserving linked runtime directory: " + dir));
    }
    if (!st.error().missing()) return std::unexpected(st.error());
    if (auto m = root.mkdir(dir, 0755); !m) return std::unexpected(m.error());
    // mkdir reports no identity, so the new directory is looked up to record its device and inode.
    auto now = root.lstat(dir);
    if (!now) return std::unexpected(now.error());
    created.push_back({dir, directoryIdentity(*now)});
  }
  return {};
}

std::expected<void, Error> realParents(const payload::Root& root, std::string_view name) {
  // Goes from the deepest parent to the shallowest, so the error names the deepest one at fault.
  for (auto slash = name.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = name.rfind('/', slash - 1)) {
    std::string_view dir = name.substr(0, slash);
    auto st = root.lstat(dir);
    // Only a lookup that failed because nothing is there passes; one that failed otherwise is
    // refused like a link.
    if (st ? S_ISDIR(st->st_mode) : st.error().missing()) continue;
    return std::unexpected(Error("preserving linked or non-directory runtime path: " + std::string(dir)));
  }
  return {};
}

// Empties a directory before removing it, since a directory with entries cannot be removed. A link
// fails the directory test and goes straight to the removal.
std::expected<void, Error> removeTree(const payload::Root& root, const std::string& name) {
  auto st = root.lstat(name);
  if (!st) {
    if (st.error().missing()) return {};
    return std::unexpected(st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    auto names = root.entries(name);
    if (!names) return std::unexpected(names.error());
    for (const std::string& n : *names) {
      if (auto r = removeTree(root, childPath(name, n)); !r) return r;
    }
  }
  // An entry that somebody else removed after the lstat counts as done.
  if (auto r = root.remove(name); !r && !r.error().missing()) return std::unexpected(r.error());
  return {};
}

}  // namespace nexil::prebuilt
