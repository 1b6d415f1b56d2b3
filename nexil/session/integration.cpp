/*
 * Publishes files and links into directories that other programs may be changing at the same time.
 * A caller snapshots a path and then publishes through that snapshot: the new content is built
 * under a temporary name in the target's directory, the snapshot is checked again, and the
 * temporary is moved or linked into place. Any difference found on the way is refused, so an edit
 * seen there is kept. Installed assets are read through the same snapshots, and the file locks at
 * the end let cooperating commands take turns.
 */
#include "nexil/session/integration.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/abandoned.h"
#include "base/clock.h"
#include "base/fault.h"
#include "base/fd.h"
#include "base/hex.h"
#include "base/hooks.h"
#include "base/lock_in.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/write_all.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<IntegrationError>;

Fail sysError(std::string_view op, std::string_view path, int code) {
  return Fail(IntegrationError{std::string(op) + " " + std::string(path) + ": " + base::proc::ErrnoText(code), code});
}

// Code 0 marks a refusal by a rule of this code, where the system errors above carry an errno.
Fail refused(std::string_view what, std::string_view path) {
  return Fail(IntegrationError{std::string(what) + std::string(path), 0});
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// "/a/b" gives "/a", "/a" gives "/" and "b" gives ".". The slash is kept in the cut so that a file
// directly under the root does not end up with an empty parent.
std::string dirOf(const std::string& path) {
  auto at = path.rfind('/');
  if (at == std::string::npos) return ".";
  return cleanPath(path.substr(0, at + 1));
}

std::string baseOf(const std::string& path) {
  auto at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

using base::Fd;

constexpr std::string_view kTempPrefix = ".nexil-integration-";
constexpr std::size_t kTempRandomBytes = 12;

std::string tempName() {
  unsigned char raw[kTempRandomBytes];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
  // 12 are filled.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // The kernel's generator does not fail once it is seeded; a kernel
    // without getrandom has none of the rest either.
    if (n < 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  return std::string(kTempPrefix) + base::hex(raw, sizeof raw);
}

// Matches exactly what tempName builds: the 19-character prefix and 24 lowercase hex digits, 43
// characters in all. The sweep deletes by this test, so the two must change together.
bool isTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + 2 * kTempRandomBytes) return false;
  name.remove_prefix(kTempPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Many commands publish into the same directories, each under its own lock
// or none, so no lock orders a temporary's making against a sweep: what a
// killed writer left goes by its lock and age (base/abandoned.h).
void sweepTemporaries(int dir) { base::abandoned::sweep(dir, isTempName); }

// `name` opened beneath the directory `root`: no element, link or ".."
// may lead outside it, and a final link is not followed.
int openBeneath(int root, const std::string& name, int flags) {
  // Zeroed because openat2 rejects a non-zero mode when nothing is being created.
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
    // With RESOLVE_BENEATH the kernel answers EAGAIN when a rename during the walk keeps it from
    // being sure about a "..", and the lookup is then simply tried again.
    if (fd < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return static_cast<int>(fd);
  }
}

std::function<void(const std::string&)>& publishHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

std::expected<void, IntegrationError> integrationMakeDirs(const std::string& dir) {
  struct stat st {};
  // stat follows links, so a link to a directory is accepted as it stands, and an existing
  // directory keeps its permissions.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir, ENOTDIR);
  }
  std::string parent = dirOf(dir);
  // The recursion ends at an existing directory, or where a path is its own parent, as "/" and "."
  // are.
  if (parent != dir) {
    if (auto made = integrationMakeDirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int e = errno;
    // Made meanwhile by someone else is as good.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", dir, e);
  }
  // The umask may have taken bits from mkdir's mode: under 077 the directory would be 0700. chmod
  // makes it 0755 whatever the umask.
  if (::chmod(dir.c_str(), 0755) != 0) return sysError("chmod", dir, errno);
  return {};
}

std::string cleanPath(std::string_view path) { return base::clean_path(path); }

// Two absent files are the same and an absent one never equals a present one. The change time is
// compared too, since a writer can keep the size and set the modification time back.
bool integrationIdentity(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
  if (!a || !b) return !a && !b;
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode && a->st_size == b->st_size &&
         sameTime(a->st_mtim, b->st_mtim) && sameTime(a->st_ctim, b->st_ctim);
}

std::expected<integrationEntry, IntegrationError> integrationSnapshot(const std::string& path) {
  integrationEntry entry;
  entry.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return entry;
    return sysError("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) {
    // One byte more than the expected length, because readlink cuts silently: a result that fills
    // the buffer may be incomplete. A 10-byte target fits in 11; if it has meanwhile grown to 11
    // or more, the buffer doubles to 22 and the link is read again. A reported size of 0 starts
    // with 256 bytes.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return sysError("readlink", path, errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    entry.info = st;
    entry.link = std::move(target);
    return entry;
  }
  if (!S_ISREG(st.st_mode)) return refused("not a regular file or link: ", path);

  // The path may have been swapped since lstat. O_NOFOLLOW fails on a link, and O_NONBLOCK keeps a
  // FIFO from hanging the open until the identity check below turns it away.
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return sysError("open", path, errno);
  std::optional<struct stat> was = st;
  struct stat now {};
  if (::fstat(file.fd, &now) != 0 || !integrationIdentity(was, now)) {
    return refused("file changed while opening: ", path);
  }
  auto data = base::read_all(file.fd, {.max_bytes = kIntegrationMaxBytes});
  if (!data) {
    if (data.error().step == base::ReadError::Step::TooLarge) return refused("integration file is too large: ", path);
    return sysError("read", path, data.error().code);
  }
  // Checked a second time so that data read while someone was writing is not taken for one
  // consistent version.
  if (::fstat(file.fd, &now) != 0 || !integrationIdentity(was, now)) {
    return refused("file changed while reading: ", path);
  }
  entry.info = st;
  entry.data = std::move(*data);
  return entry;
}

std::expected<void, IntegrationError> integrationEntry::unchanged() const {
  // Takes a whole new snapshot and compares content as well as identity. A path that was absent
  // must still be absent.
  auto now = integrationSnapshot(path);
  if (!now) return std::unexpected(now.error());
  if (integrationIdentity(info, now->info) && link == now->link && data == now->data) return {};
  return refused("integration file changed meanwhile: ", path);
}

std::expected<bool, IntegrationError> integrationEntry::publish(std::string_view body, std::string_view newLink,
                                                                mode_t mode) const {
  // A non-empty `newLink` asks for a symbolic link, and `body` and `mode` then go unused;
  // otherwise a regular file is written. The result is true when something was placed and false
  // when the path already held it. Bits above 0777 are dropped, so a full st_mode such as 0100755
  // gives 0755.
  mode_t perm = mode & 0777;
  if (info) {
    bool same = newLink.empty()
                    ? S_ISREG(info->st_mode) && data == body && (info->st_mode & 0777) == perm
                    : newLink == link;
    if (same) {
      if (auto still = unchanged(); !still) return std::unexpected(still.error());
      // A run killed after placing its file left the temporary's name.
      if (Fd here(::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); here.fd >= 0) {
        sweepTemporaries(here.fd);
      }
      return false;
    }
  }

  std::string dir = dirOf(path);
  if (auto made = integrationMakeDirs(dir); !made) return std::unexpected(made.error());
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return sysError("openat", dir, errno);
  struct stat opened {};
  if (::fstat(root.fd, &opened) != 0) return sysError("statat", dir, errno);

  sweepTemporaries(root.fd);

  const std::string temp = tempName();
  // Made through the directory's handle, but told with the directory.
  const std::string tempPath = base::join_path(dir, temp);
  // The builder's lock on its temporary file, released once its name is
  // gone.
  Fd held(-1);
  // Declared after the handle, so it goes first: the temporary name is
  // removed through the handle on every way out, then the handle closed.
  struct Cleanup {
    int root;
    const std::string& name;
    ~Cleanup() { ::unlinkat(root, name.c_str(), 0); }
  } cleanup{root.fd, temp};

  if (!newLink.empty()) {
    if (::symlinkat(std::string(newLink).c_str(), root.fd, temp.c_str()) != 0) {
      return sysError("symlinkat", tempPath, errno);
    }
  } else {
    // O_EXCL insists on a new file, and 0600 keeps it private while it is being filled; the wanted
    // permissions come by fchmod, which the umask does not touch.
    int fd = ::openat(root.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return sysError("openat", tempPath, errno);
    {
      Fd lock = base::abandoned::hold(fd);
      held.fd = std::exchange(lock.fd, -1);
    }
    // Each step runs even after an earlier one failed, so the file is
    // always closed and every failure is told.
    std::string failures;
    int code = 0;
    // Collects every failure as its own line, while the code reported is that of the first.
    auto note = [&](std::string_view op, int e) {
      if (!failures.empty()) failures += '\n';
      failures += std::string(op) + " " + tempPath + ": " + base::proc::ErrnoText(e);
      if (code == 0) code = e;
    };
    if (int e = base::write_all(fd, body); e != 0) note("write", e);
    if (::fchmod(fd, perm) != 0) note("chmod", errno);
    // The data is synced before the file gets its real name, so that a crash should not leave that
    // name on unwritten content.
    if (::fsync(fd) != 0) note("sync", errno);
    if (::close(fd) != 0) note("close", errno);
    if (!failures.empty()) return Fail(IntegrationError{failures, code});
  }

  base::fault::stop("integration_temporary");
  if constexpr (base::kTestHooks) {
    // Runs with the temporary complete but before the last checks, so a change the hook makes to
    // the target or its directory is met by them.
    if (publishHook()) publishHook()(path);
  }
  struct stat current {};
  // If the directory was moved or replaced, the open handle still leads to the old one and the
  // file would land away from `path`. Device and inode show whether the path still names the
  // directory that was opened.
  if (::stat(dir.c_str(), &current) != 0 || current.st_dev != opened.st_dev || current.st_ino != opened.st_ino) {
    return refused("integration directory changed: ", dir);
  }
  if (auto still = unchanged(); !still) return std::unexpected(still.error());

  const std::string name = baseOf(path);
  // A present target is replaced by rename, in one step, so readers see the old file or the new
  // one. For an absent target linkat is used because it fails with EEXIST if the name has appeared
  // meanwhile, where rename would overwrite it. The cleanup then removes the temporary's second
  // name; after a rename it finds nothing to remove.
  if (info) {
    if (::renameat(root.fd, temp.c_str(), root.fd, name.c_str()) != 0) {
      int e = errno;
      return Fail(IntegrationError{"renameat " + tempPath + " " + base::join_path(dir, name) + ": " + base::proc::ErrnoText(e), e});
    }
  } else if (::linkat(root.fd, temp.c_str(), root.fd, name.c_str(), 0) != 0) {
    int e = errno;
    return Fail(IntegrationError{"linkat " + tempPath + " " + base::join_path(dir, name) + ": " + base::proc::ErrnoText(e), e});
  }
  base::fault::stop("integration_placed");
  return true;
}

std::expected<integrationEntry, IntegrationError> integrationAsset(const std::string& root, const std::string& name) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return sysError("openat", root, errno);
  struct stat opened {};
  {
    // This open proves that the name stays beneath the root and is a regular file. The content is
    // read by path below, and the identity comparison ties that snapshot to the file opened here.
    Fd file(openBeneath(dir.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
      int e = errno;
      if (e == EXDEV) return Fail(IntegrationError{"openat " + name + ": path escapes from parent", e});
      return sysError("openat", name, e);
    }
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      return refused("not a regular installed asset: ", name);
    }
  }
  auto entry = integrationSnapshot(cleanPath(root + "/" + name));
  if (!entry) return entry;
  if (!integrationIdentity(entry->info, opened)) return refused("installed asset changed: ", name);
  return entry;
}

std::expected<std::string, std::string> integrationPath(const Env& env, std::string_view variable,
                                                        std::string_view fallback) {
  std::string dir = env.home(variable, fallback);
  // The length 3 is given because the literal starts with a NUL, which would otherwise end it at
  // once.
  if (dir.empty() || dir.front() != '/' || dir.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return std::unexpected("expected an absolute " + std::string(variable) + " path");
  }
  return cleanPath(dir);
}

IntegrationLock& IntegrationLock::operator=(IntegrationLock&& other) noexcept {
  if (this != &other) {
    close();
    // The source is left at -1, so closing it later cannot close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void IntegrationLock::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The lock at `path`, waited for in its queue for at most `wait`.
std::expected<IntegrationLock, IntegrationError> lockWithin(const std::string& path, std::chrono::milliseconds wait) {
  if (auto made = integrationMakeDirs(dirOf(path)); !made) return std::unexpected(made.error());
  // The lock object owns the descriptor from here on, and close() ignores a negative one. The file
  // is created if missing and is not removed afterwards, so that later callers lock the same
  // inode.
  IntegrationLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.fd() < 0) return sysError("open", path, errno);
  struct stat st {};
  if (::fstat(lock.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return refused("not a regular integration lock: ", path);
  const int e = base::lock_within(lock.fd(), wait);
  if (e == ETIMEDOUT) return Fail(IntegrationError{base::lock_wait_ran_out(path, wait), ETIMEDOUT});
  if (e != 0) return sysError("flock", path, e);
  return lock;
}

}  // namespace

std::expected<IntegrationLock, IntegrationError> integrationLock(
    std::optional<std::chrono::steady_clock::time_point> deadline, const std::string& path) {
  auto wait = base::kWaitForever;
  if (deadline) {
    // Rounded up so that 0.4 ms left still waits 1 ms instead of 0; a deadline already past would
    // be negative and is raised to 0.
    wait = std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic()));
  }
  return lockWithin(path, wait);
}

std::expected<IntegrationLock, IntegrationError> settingsLock(const std::string& settings) {
  // The lock is a neighbour, "a.conf.lock" for "a.conf", so it holds even if the settings file
  // itself is replaced by a rename. A timeout after five seconds is passed on unchanged, while
  // other failures get the settings path put in front and keep their code.
  auto held = lockWithin(settings + ".lock", std::chrono::seconds(5));
  if (!held && held.error().code != ETIMEDOUT)
    return std::unexpected(IntegrationError{settings + " is locked: " + held.error().text, held.error().code});
  return held;
}

namespace detail {
void setPublishHook(std::function<void(const std::string& path)> hook) { publishHook() = std::move(hook); }
}  // namespace detail

}  // namespace nexil::session
