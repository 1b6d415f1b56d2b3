/*
 * Computes SHA-256 digests of byte strings and directory trees, copies a tree with its contents
 * and permission bits, and flushes a tree to disk. Digest and copy walk recursively through Entry
 * values: a directory's names are sorted and its children reached through the open descriptor
 * rather than by full path, and links are refused. Digesting streams the entries into one Hasher,
 * so the visiting order is part of the result. Flushing works in two steps: it lists the paths
 * first, then lets several threads take them from a shared counter.
 */
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/fd.h"
#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "base/write_all.h"

namespace nexil::hub {

namespace {

constexpr int kDamaged = 6;

Error unsupported(const std::string& path) { return fail(kDamaged, "unsupported file in managed package: %s", path); }

using base::Fd;

// The permission bits with the kind and special bits where Go's file
// modes keep them, so that a digest speaks of them the same way.
std::uint32_t modeWord(mode_t mode) {
  // Printed with %o, a directory of mode 0755 gives 20000000755: bit 31 is the leading 2, and the
  // permission bits stay at the low end.
  std::uint32_t word = mode & 0777;
  if (S_ISDIR(mode)) word |= 1u << 31;
  if (mode & S_ISUID) word |= 1u << 23;
  if (mode & S_ISGID) word |= 1u << 22;
  if (mode & S_ISVTX) word |= 1u << 20;
  return word;
}

// The names in a directory (its descriptor stays the caller's), in byte
// order.
Result<std::vector<std::string>> names(int dirfd, const std::string& path) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate. Duplicates share one read position, which is why the stream is rewound before
  // reading.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(detail::osError("open", path, errno));
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    int e = errno;
    ::close(dup);
    return std::unexpected(detail::osError("open", path, e));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  ::rewinddir(dir);
  std::vector<std::string> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(detail::osError("readdirent", path, errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.emplace_back(name);
  }
  // readdir promises no order. std::string compares bytes as unsigned, so `B` comes before `_` and
  // `_` before `a`, and UTF-8 letters come after all ASCII.
  std::sort(out.begin(), out.end());
  return out;
}

// What the two walks share: where an entry is, and its status taken
// without following a link.
struct Entry {
  int parent;        // AT_FDCWD for the root
  std::string name;  // relative to parent
  std::string path;  // for messages
  std::string rel;   // "." for the root
};

Result<struct stat> lstatEntry(const Entry& e) {
  struct stat st {};
  if (::fstatat(e.parent, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(detail::osError("lstat", e.path, errno));
  }
  return st;
}

// The child borrows dirfd, so it may be used only while that directory is open. The root's "." is
// left out of rel: `bin` under the root stays `bin`, and `run.sh` below it becomes `bin/run.sh`.
Entry child(const Entry& dir, int dirfd, const std::string& name) {
  return Entry{dirfd, name, base::clean_path(base::join_path(dir.path, name)),
               dir.rel == "." ? name : dir.rel + "/" + name};
}

class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Hasher() { EVP_MD_CTX_free(ctx_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  // Ends the computation, so it is called once and after the last add. For SHA-256 n comes back as
  // 32, which gives 64 digits.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    return base::hex(md, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

Result<> digestEntry(Hasher& h, const Entry& e) {
  auto st = lstatEntry(e);
  if (!st) return std::unexpected(st.error());
  const bool dir = S_ISDIR(st->st_mode);
  if (!dir && !S_ISREG(st->st_mode)) return std::unexpected(unsupported(e.path));
  char head[64];
  std::snprintf(head, sizeof head, ":%o:", modeWord(st->st_mode));
  // The length goes before the name, so a name holding colons or digits cannot be taken for
  // another field. A file `a.qml` of mode 0644 gives `5:a.qml:644:`.
  h.add(std::to_string(e.rel.size()) + ":" + e.rel + head);
  if (dir) {
    Fd fd(::openat(e.parent, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) return std::unexpected(detail::osError("open", e.path, errno));
    auto list = names(fd.fd, e.path);
    if (!list) return std::unexpected(list.error());
    for (const auto& name : *list) {
      if (auto r = digestEntry(h, child(e, fd.fd, name)); !r) return r;
    }
    return {};
  }
  // The entry may have changed since the lstat: O_NOFOLLOW fails on a link, and O_NONBLOCK keeps
  // the open from waiting on a pipe.
  Fd fd(::openat(e.parent, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(detail::osError("open", e.path, errno));
  h.add(std::to_string(st->st_size) + ":");
  std::int64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::osError("read", e.path, errno));
    }
    if (n == 0) break;
    h.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    total += n;
  }
  // The size was hashed before the bytes were read, so a file that grew or shrank in between would
  // give a digest that describes neither state.
  if (total != st->st_size) return std::unexpected(fail(kDamaged, "package changed during backup: %s", e.path));
  return {};
}

// The bytes of `in` from its offset on appended to `out`: in the kernel
// where it can, else through a buffer; the system's words for a failed
// read or write.
Result<> copyBytes(int in, int out, const std::string& from, const std::string& to) {
  for (;;) {
    // Null offsets make the kernel use and move the descriptors' own positions, so each round, and
    // the fallback below, goes on where the last one stopped. A call may copy less than the 1 GiB
    // asked for; 0 is taken as the end.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Whatever the kernel refused is tried again by hand, from where it
    // stopped, so that a real failure gets the words of the read or write.
    break;
  }
  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(detail::osError("read", from, errno));
    }
    if (n == 0) return {};
    if (int e = base::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); e != 0) {
      return std::unexpected(detail::osError("write", to, e));
    }
  }
}

// The entries of the tree in walk order, the root first; with `dirs`
// whether each is a directory.
Result<> listTree(int parent, const std::string& name, const std::string& path, std::vector<std::string>& paths,
                  std::vector<bool>& dirs) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(detail::osError("lstat", path, errno));
  }
  // A link is left out altogether, so a root that is a link gives empty lists and flushTree
  // succeeds with nothing done.
  if (S_ISLNK(st.st_mode)) return {};
  paths.push_back(path);
  dirs.push_back(S_ISDIR(st.st_mode));
  if (!S_ISDIR(st.st_mode)) return {};
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(detail::osError("open", path, errno));
  auto list = names(fd.fd, path);
  if (!list) return std::unexpected(list.error());
  for (const auto& entry : *list) {
    if (auto r = listTree(fd.fd, entry, base::join_path(path, entry), paths, dirs); !r) return r;
  }
  return {};
}

Result<> flushOne(const std::string& path, bool dir) {
  // O_DIRECTORY makes the open fail if a listed directory has since become something else. Syncing
  // a directory is what makes the names in it durable.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (dir ? O_DIRECTORY : 0)));
  if (fd.fd < 0) return std::unexpected(detail::osError("open", path, errno));
  if (::fsync(fd.fd) != 0) return std::unexpected(detail::osError("sync", path, errno));
  return {};
}

Result<> copyFile(const Entry& from, int destParent, const std::string& destName, const std::string& destPath,
                  mode_t perm, bool writeback) {
  Fd in(::openat(from.parent, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(detail::osError("open", from.path, errno));
  int out = ::openat(destParent, destName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (out < 0) return std::unexpected(detail::osError("open", destPath, errno));
  // The copy, the permission bits and the close each may fail; all that
  // did are reported together.
  std::vector<std::string> errors;
  auto copied = copyBytes(in.fd, out, from.path, destPath);
  // Only started: a failure here shows again in the flush that waits.
  if (copied && writeback) (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!copied) errors.push_back(copied.error().Msg);
  // openat applied the umask to perm; this puts back the bits it removed. Under umask 077 a 0666
  // file starts out as 0600.
  if (::fchmod(out, perm) != 0) errors.push_back(detail::osError("chmod", destPath, errno).Msg);
  // Closed by hand rather than by an Fd, because close can still report a failed write.
  if (::close(out) != 0) errors.push_back(detail::osError("close", destPath, errno).Msg);
  if (errors.empty()) return {};
  std::string msg;
  for (const auto& m : errors) msg += (msg.empty() ? "" : "\n") + m;
  return std::unexpected(Error{msg, 1});
}

Result<> copyEntry(const Entry& from, int destParent, const std::string& destName, const std::string& destPath,
                   bool writeback) {
  auto st = lstatEntry(from);
  if (!st) return std::unexpected(st.error());
  // Setuid, setgid and sticky are cut off here, so a source that has them digests differently from
  // its copy.
  const mode_t perm = st->st_mode & 0777;
  if (S_ISREG(st->st_mode)) return copyFile(from, destParent, destName, destPath, perm, writeback);
  if (!S_ISDIR(st->st_mode)) return std::unexpected(unsupported(from.path));
  if (::mkdirat(destParent, destName.c_str(), perm) != 0) return std::unexpected(detail::osError("mkdir", destPath, errno));
  Fd out(::openat(destParent, destName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.fd < 0) return std::unexpected(detail::osError("open", destPath, errno));
  // Exactly the source's bits, whatever the creation mask took away.
  if (::fchmod(out.fd, perm) != 0) return std::unexpected(detail::osError("chmod", destPath, errno));
  Fd in(::openat(from.parent, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(detail::osError("open", from.path, errno));
  auto list = names(in.fd, from.path);
  if (!list) return std::unexpected(list.error());
  for (const auto& name : *list) {
    const std::string to = base::clean_path(base::join_path(destPath, name));
    if (auto r = copyEntry(child(from, in.fd, name), out.fd, name, to, writeback); !r) return r;
  }
  return {};
}

}  // namespace

std::string packageDigest(std::string_view bytes) {
  auto d = base::sha256(bytes);
  return base::hex(d.data(), d.size());
}

Result<std::string> treeDigest(const std::string& path) {
  Hasher h;
  // The root's rel is "." wherever it lies, so equal trees in different places digest alike.
  if (auto r = digestEntry(h, Entry{AT_FDCWD, path, path, "."}); !r) return std::unexpected(r.error());
  return h.hex();
}

Result<> copyPackage(const std::string& source, const std::string& destination, const CopyOptions& options) {
  return copyEntry(Entry{AT_FDCWD, source, source, "."}, AT_FDCWD, destination, destination, options.writeback);
}

Result<> flushTree(const std::string& path) {
  std::vector<std::string> paths;
  std::vector<bool> dirs;
  if (auto r = listTree(AT_FDCWD, path, path, paths, dirs); !r) return r;
  std::vector<Result<>> results(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread, so the threads write to separate elements
    // of results and need no lock.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) results[i] = flushOne(paths[i], dirs[i]);
  };
  // Flushes waiting side by side share the file system's commits.
  constexpr std::size_t kAtOnce = 16;
  std::vector<std::thread> threads;
  // The calling thread works too, so one fewer is started: 5 entries take 4 threads, 100 take 15,
  // and 0 or 1 take none.
  for (std::size_t t = 1; t < std::min(kAtOnce, paths.size()); ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  // Threads finish in any order, but results follows the walk, so the failure returned does not
  // depend on which thread was quickest.
  for (auto& r : results) {
    if (!r) return r;
  }
  return {};
}

}  // namespace nexil::hub
