/*
 * Resolves names beneath a directory descriptor and performs file operations there without leaving
 * it. Resolution goes through openat2 when the kernel answers a probe, otherwise through a walk
 * that opens one element at a time; a process-wide flag can force the walk. Calls that open
 * something resolve the whole name, while those that change or inspect an entry first resolve its
 * parent and then act on the last element through that held descriptor. Internal helpers return 0,
 * an errno or a negative escape code, which the Root methods turn into an Error.
 */
#include "nexil/payload/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>

#include "base/read_file.h"

namespace nexil::payload {

File::~File() {
  // A failure to close is dropped here; a caller that must know of it calls close(name) first.
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The descriptor is given up before close(2) runs, so the destructor cannot close the same number
// again, even after a failure. Linux frees the descriptor on EINTR too, so that counts as closed.
// With nothing open the call succeeds.
std::expected<void, Error> File::close(std::string_view name) {
  int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(systemError("close", name, errno));
  return {};
}

namespace {

// How many links one resolution may expand, as the kernel allows.
constexpr int kMaxLinks = 40;

// A resolution that would leave the directory; told apart from a rename's
// own EXDEV between two file systems.
constexpr int kEscape = -EXDEV;

enum : int { kUnknown, kHave, kLack };
// The probe's answer is kept for the life of the process. Relaxed order is enough because the
// value guards no other data.
std::atomic<int> g_kernel{kUnknown};
std::atomic<bool> g_walk{false};

long openat2(int dir, const char* name, int flags, mode_t mode) {
  // Unlike open(2), openat2 refuses a nonzero mode with EINVAL when nothing can be created, so the
  // mode is passed on only with a creating flag.
  open_how how{};
  how.flags = static_cast<unsigned>(flags);
  // O_TMPFILE holds O_DIRECTORY's bit, so it is tested whole.
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a ".." was met while something on the system was renamed or
  // mounted, and the kernel could not be sure the walk stayed beneath; it
  // asks for the call again. A bound keeps a storm of renames from
  // holding the call forever.
  long fd;
  // Only EAGAIN is counted: the 1000th one goes back to the caller, while EINTR is retried without
  // a bound.
  int refused = 0;
  do {
    fd = syscall(SYS_openat2, dir, name, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++refused < 1000)));
  return fd;
}

// Seccomp filters and old kernels answer ENOSYS, EPERM or EINVAL; any
// failure of a harmless call means the walk has to do.
bool kernelHasOpenat2() {
  int known = g_kernel.load(std::memory_order_relaxed);
  if (known == kUnknown) {
    // O_PATH asks no read permission on the current directory, so an unreadable one does not look
    // like a kernel without openat2.
    long fd = openat2(AT_FDCWD, ".", O_PATH | O_CLOEXEC | O_DIRECTORY, 0);
    known = fd >= 0 ? kHave : kLack;
    if (fd >= 0) ::close(static_cast<int>(fd));
    g_kernel.store(known, std::memory_order_relaxed);
  }
  return known == kHave;
}

// The forced walk is tested first, so the kernel is not probed while it is on.
bool beneath() { return !g_walk.load(std::memory_order_relaxed) && kernelHasOpenat2(); }

// A lone "/" is kept so that the name is still seen as absolute: "a//" becomes "a", but "//"
// becomes "/".
std::string_view trimSlashes(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  return name;
}

// Puts the elements of `text` ahead of what is still to be resolved, dropping empty ones. With "x"
// pending, the text "a//b" leaves "a", "b", "x", so a link's text is walked before the rest of the
// name.
void prepend(std::deque<std::string>& pending, std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find('/', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) parts.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The text of the link `name` in `dir` ("" with a descriptor of the link
// itself); errno when it is none.
int linkText(int dir, const char* name, std::string& text) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0) return errno;
    // readlinkat cuts a long text short without saying so, so a buffer filled to the end may be
    // incomplete. A text of exactly 256 bytes is therefore read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      text = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

// The element-at-a-time form: every element opened without following, a
// link met replaced by its text, `..` taken back along the directories
// opened so far (so it never climbs above the first).
int walk(int root, std::string_view name, int flags, mode_t mode, bool follow, File& out) {
  if (name.empty()) return ENOENT;
  if (name.front() == '/') return kEscape;
  std::deque<std::string> pending;
  prepend(pending, name);
  std::vector<File> stack;
  int links = 0;
  // Borrowed, not owned: the deepest directory opened so far, or the root before any is.
  auto here = [&] { return stack.empty() ? root : stack.back().fd(); };
  // Replaces a link by its text in `pending`. The stack is left alone, so the text is taken
  // relative to the directory that holds the link. The count runs over the whole resolution: the
  // 40th link is expanded, the 41st gives ELOOP.
  auto expand = [&](int dir, const char* at) {
    std::string text;
    if (int e = linkText(dir, at, text)) return e;
    if (text.empty()) return ENOENT;
    if (text.front() == '/') return kEscape;
    if (++links > kMaxLinks) return ELOOP;
    prepend(pending, text);
    return 0;
  };
  for (;;) {
    if (pending.empty()) {
      // The name ends at a directory already reached ("a/..", ".").
      int fd = ::openat(here(), ".", flags | O_CLOEXEC, mode);
      if (fd < 0) return errno;
      out = File(fd);
      return 0;
    }
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (stack.empty()) return kEscape;
      // Dropping the descriptor returns to the directory this one was entered from. The kernel is
      // not asked for "..", so a directory moved meanwhile cannot lead the walk to a different
      // parent.
      stack.pop_back();
      continue;
    }
    if (!pending.empty()) {
      int fd = ::openat(here(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        stack.emplace_back(fd);
        continue;
      }
      int e = errno;
      // A link and a plain file can both fail with ENOTDIR here, and reading the link tells them
      // apart. EINVAL means it was no link, so "file/x" on a plain file ends in ENOTDIR.
      if (e != ENOTDIR && e != ELOOP) return e;
      if (int x = expand(here(), c.c_str())) return x == EINVAL ? ENOTDIR : x;
      continue;
    }
    int fd;
    do {
      // O_NOFOLLOW is set even when `follow` is asked, because the kernel would follow a link
      // without regard to the root; the walk expands it instead.
      fd = ::openat(here(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      // Owned at once, so that the early returns and the `continue` below close it.
      File opened(fd);
      if (follow && (flags & O_PATH)) {
        // O_PATH opens a final link itself instead of refusing it.
        struct stat st;
        if (::fstat(fd, &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) {
          // The empty name reads the very link that was opened, whatever its name now leads to.
          if (int x = expand(fd, "")) return x;
          continue;
        }
      }
      out = std::move(opened);
      return 0;
    }
    // A final link refused: ELOOP, or ENOTDIR where a directory was asked.
    int e = errno;
    if (!follow || (e != ELOOP && e != ENOTDIR)) return e;
    // EINVAL means the element is no link, so the open's own error stands, such as ENOTDIR for a
    // plain file opened with O_DIRECTORY.
    if (int x = expand(here(), c.c_str())) return x == EINVAL ? e : x;
  }
}

// Returns 0 and fills `out`, or returns an errno or kEscape and leaves `out` as it was.
int resolve(int root, std::string_view name, int flags, mode_t mode, bool follow, File& out) {
  name = trimSlashes(name);
  if (!follow) flags |= O_NOFOLLOW;
  if (!beneath()) return walk(root, name, flags, mode, follow, out);
  if (name.empty()) return ENOENT;
  long fd = openat2(root, std::string(name).c_str(), flags | O_CLOEXEC, mode);
  // With these resolve flags EXDEV from openat2 means the name led outside, so it becomes the same
  // code the walk returns.
  if (fd < 0) return errno == EXDEV ? kEscape : errno;
  out = File(static_cast<int>(fd));
  return 0;
}

// An escape gets its own wording but still carries EXDEV. A rename between two file systems
// arrives here as the positive EXDEV and keeps the system's text.
Error failure(std::string_view op, std::string_view name, int e) {
  if (e == kEscape) return {std::string(op) + " " + std::string(name) + ": path escapes from its directory", EXDEV};
  return systemError(op, name, e);
}

// The directory that holds the last element of `name`, and that element.
// `last` stays empty when the name ends in "." or "..", which name a
// directory reached by the walk rather than an entry of one.
struct Parent {
  // Keeps the parent open while `fd` is used; it stays empty when `fd` is merely the root's, which
  // must not be closed.
  File owned;
  int fd = -1;
  std::string last;
};

// For "a/b/c/" the parent is "a/b" and `last` is "c"; for "a" the parent is the root itself. A
// name ending in "." or ".." returns 0 with nothing opened and `fd` still -1, so callers must test
// `last` before using `fd`.
int parentOf(int root, std::string_view name, Parent& p) {
  name = trimSlashes(name);
  if (name.empty()) return ENOENT;
  if (name.front() == '/') return kEscape;
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last == "." || last == "..") return 0;
  p.last = std::string(last);
  if (slash == std::string_view::npos) {
    p.fd = root;
    return 0;
  }
  // Links on the way to the parent are followed, including one that is the parent itself; only the
  // last element is left for the caller to treat.
  if (int e = resolve(root, name.substr(0, slash + 1), O_PATH | O_DIRECTORY, 0, true, p.owned)) return e;
  p.fd = p.owned.fd();
  return 0;
}

}  // namespace

Resolution resolution() { return beneath() ? Resolution::Beneath : Resolution::Walk; }

void forceResolution(Resolution r) { g_walk.store(r == Resolution::Walk, std::memory_order_relaxed); }

void resetResolution() { g_walk.store(false, std::memory_order_relaxed); }

std::expected<Root, Error> Root::Open(const std::string& path) {
  // O_PATH makes this only an anchor for later resolutions and needs no read permission on the
  // directory; entries() opens a readable descriptor of its own.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  Root r;
  r.dir_ = File(fd);
  r.path_ = path;
  return r;
}

std::expected<void, Error> Root::Close() { return dir_.close(path_); }

std::expected<File, Error> Root::open(std::string_view name, int flags, mode_t mode, bool follow) const {
  File f;
  if (int e = resolve(fd(), name, flags, mode, follow, f)) return std::unexpected(failure("open", name, e));
  return f;
}

std::expected<File, Error> Root::openRead(std::string_view name) const {
  // O_NONBLOCK keeps a FIFO without a writer from holding the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  return open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

std::expected<struct stat, Error> Root::lstat(std::string_view name) const {
  Parent p;
  if (int e = parentOf(fd(), name, p)) return std::unexpected(failure("lstat", name, e));
  struct stat st;
  // A name ending in "." or ".." has no entry to look up, so the whole name is resolved and the
  // directory it reaches is examined.
  if (p.last.empty()) {
    File f;
    if (int e = resolve(fd(), name, O_PATH, 0, false, f)) return std::unexpected(failure("lstat", name, e));
    if (::fstat(f.fd(), &st) != 0) return std::unexpected(failure("lstat", name, errno));
    return st;
  }
  if (::fstatat(p.fd, p.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(failure("lstat", name, errno));
  }
  return st;
}

std::expected<struct stat, Error> Root::stat(std::string_view name) const {
  // O_PATH gives fstat a descriptor without read permission on the file and without really opening
  // a device or FIFO.
  File f;
  if (int e = resolve(fd(), name, O_PATH, 0, true, f)) return std::unexpected(failure("stat", name, e));
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return std::unexpected(failure("stat", name, errno));
  return st;
}

std::expected<std::string, Error> Root::readLink(std::string_view name) const {
  Parent p;
  if (int e = parentOf(fd(), name, p)) return std::unexpected(failure("readlink", name, e));
  if (p.last.empty()) return std::unexpected(failure("readlink", name, EINVAL));
  std::string text;
  if (int e = linkText(p.fd, p.last.c_str(), text)) return std::unexpected(failure("readlink", name, e));
  return text;
}

std::expected<std::string, Error> Root::readFile(std::string_view name, size_t limit) const {
  auto f = openRead(name);
  if (!f) return std::unexpected(f.error());
  base::ReadOptions options;
  options.max_bytes = limit;
  auto bytes = base::read_all(f->fd(), options);
  // Closed before either result is looked at; when both fail, the read's error is the one told.
  auto closed = f->close(name);
  if (!bytes) return std::unexpected(failure("read", name, bytes.error().code));
  if (!closed) return std::unexpected(closed.error());
  return std::move(*bytes);
}

std::expected<std::vector<std::string>, Error> Root::entries(std::string_view name) const {
  auto f = open(name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!f) return std::unexpected(f.error());
  DIR* d = ::fdopendir(f->fd());
  if (d == nullptr) return std::unexpected(failure("open", name, errno));
  // The stream owns the descriptor only once fdopendir has succeeded. Releasing it earlier would
  // leak it on failure; not releasing it would close it twice.
  f->release();
  std::vector<std::string> names;
  int e = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells which, so it is
    // cleared before each call.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      e = errno;
      break;
    }
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int closed = ::closedir(d) == 0 ? 0 : errno;
  if (e != 0) return std::unexpected(failure("readdir", name, e));
  if (closed != 0 && closed != EINTR) return std::unexpected(failure("close", name, closed));
  return names;
}

// The handle is a boundary of its own: ".." at its top is refused even though the parent lies
// beneath this Root.
std::expected<Root, Error> Root::openDir(std::string_view name) const {
  auto f = open(name, O_PATH | O_DIRECTORY);
  if (!f) return std::unexpected(f.error());
  Root r;
  r.dir_ = std::move(*f);
  r.path_ = path_ + "/" + std::string(name);
  return r;
}

std::expected<void, Error> Root::mkdir(std::string_view name, mode_t mode) const {
  Parent p;
  if (int e = parentOf(fd(), name, p)) return std::unexpected(failure("mkdir", name, e));
  // EEXIST is also what mkdir(2) answers for a name ending in "." or "..".
  if (p.last.empty()) return std::unexpected(failure("mkdir", name, EEXIST));
  if (::mkdirat(p.fd, p.last.c_str(), mode) != 0) return std::unexpected(failure("mkdir", name, errno));
  return {};
}

std::expected<void, Error> Root::remove(std::string_view name) const {
  Parent p;
  if (int e = parentOf(fd(), name, p)) return std::unexpected(failure("remove", name, e));
  if (p.last.empty()) return std::unexpected(failure("remove", name, EINVAL));
  if (::unlinkat(p.fd, p.last.c_str(), 0) == 0) return {};
  int e = errno;
  // Linux answers EISDIR when unlink meets a directory, POSIX names EPERM, so either leads to a
  // try as a directory. A directory that is not empty then reports ENOTEMPTY, while a protected
  // file gets ENOTDIR from the second try and keeps its EPERM.
  if (e == EISDIR || e == EPERM) {
    if (::unlinkat(p.fd, p.last.c_str(), AT_REMOVEDIR) == 0) return {};
    // A file that may not be unlinked says EPERM; a directory's own
    // failure is the one to tell then.
    if (e == EISDIR || errno != ENOTDIR) e = errno;
  }
  return std::unexpected(failure("remove", name, e));
}

std::expected<void, Error> Root::rename(std::string_view from, std::string_view to, unsigned flags) const {
  Parent a, b;
  if (int e = parentOf(fd(), from, a)) return std::unexpected(failure("rename", from, e));
  if (int e = parentOf(fd(), to, b)) return std::unexpected(failure("rename", to, e));
  // EBUSY, as rename(2) may answer for "." and ".."; when both names end so, `from` is the one
  // reported.
  if (a.last.empty() || b.last.empty()) return std::unexpected(failure("rename", a.last.empty() ? from : to, EBUSY));
  // Acts on the entries themselves, so a link at either end is moved or replaced, not followed. A
  // failure here names `from` even when `to` caused it.
  if (::renameat2(a.fd, a.last.c_str(), b.fd, b.last.c_str(), flags) != 0) {
    return std::unexpected(failure("rename", from, errno));
  }
  return {};
}

std::expected<void, Error> Root::link(std::string_view from, std::string_view to) const {
  Parent a, b;
  if (int e = parentOf(fd(), from, a)) return std::unexpected(failure("link", from, e));
  if (int e = parentOf(fd(), to, b)) return std::unexpected(failure("link", to, e));
  // Such a name is a directory, which Linux refuses to hard-link with EPERM; as the new name it
  // counts as already taken.
  if (a.last.empty()) return std::unexpected(failure("link", from, EPERM));
  if (b.last.empty()) return std::unexpected(failure("link", to, EEXIST));
  if (::linkat(a.fd, a.last.c_str(), b.fd, b.last.c_str(), 0) != 0) {
    return std::unexpected(failure("link", from, errno));
  }
  return {};
}

std::expected<void, Error> Root::symlink(std::string_view target, std::string_view name) const {
  Parent p;
  if (int e = parentOf(fd(), name, p)) return std::unexpected(failure("symlink", name, e));
  if (p.last.empty()) return std::unexpected(failure("symlink", name, EEXIST));
  // The target is stored as given, without a check that it stays inside; a link that leads out is
  // refused when a later resolution follows it.
  if (::symlinkat(std::string(target).c_str(), p.fd, p.last.c_str()) != 0) {
    return std::unexpected(failure("symlink", name, errno));
  }
  return {};
}

}  // namespace nexil::payload
