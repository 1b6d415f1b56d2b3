/*
 * Reads files whole within a bound and replaces them by renaming a finished sibling over them. A
 * write takes a snapshot with inspect, lets readRecord tell whether the content differs, prepares
 * the sibling under a name from nonceName, and renames it only if a second snapshot equals the
 * first. The content is flushed before the rename, so that a crash can't leave the name on
 * half-written bytes, and the directory after it, since it holds the new name.
 */
#include "nexil/prebuilt/record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hex.h"
#include "base/write_all.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/state.h"

namespace nexil::prebuilt {

std::expected<std::string, Error> nonceName(std::string_view stem) {
  unsigned char bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("getrandom", stem, errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return "." + std::string(stem) + '-' + base::hex(bytes, sizeof bytes);
}

std::expected<std::string, Error> readRecord(const payload::Root& root, std::string_view name, std::size_t limit) {
  auto f = root.openRead(name);
  if (!f) return std::unexpected(f.error());
  struct stat st {};
  if (::fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(Error("invalid runtime record: " + std::string(name)));
  }
  std::string bytes;
  std::string buf(64 * 1024, '\0');
  // One byte past the limit tells a file that grew since fstat.
  while (bytes.size() <= limit) {
    // With a limit of 8192 the first read asks for 8193 bytes. A file of 8192 leaves 1 to ask for,
    // and the next read returns 0; a byte more ends the loop and fails below.
    std::size_t want = std::min(buf.size(), limit + 1 - bytes.size());
    ssize_t n = ::read(f->fd(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", name, errno));
    }
    if (n == 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit) return std::unexpected(Error("runtime record is too large: " + std::string(name)));
  return bytes;
}

bool digestRecordIs(const payload::Root& root, std::string_view name, std::string_view digest) {
  auto bytes = readRecord(root, name, kSmallRecordLimit);
  return bytes && detail::trimSpace(*bytes) == digest;
}

namespace {

// mkdir -p of an absolute or relative path, links in it followed.
std::expected<void, Error> makeAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  // A slash at 0 leaves the root as parent, which needs no making.
  if (slash != std::string::npos && slash > 0) {
    if (auto r = makeAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // Kept because the stat below may overwrite errno.
    int e = errno;
    // Somebody else made it meanwhile.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", dir, e));
  }
  return {};
}

}  // namespace

std::expected<void, Error> writeRecord(const std::string& path, std::string_view bytes, mode_t permission) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  std::string base = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (base.empty() || base == "." || base == ".." || base == "/") {
    return std::unexpected(Error("preserving nonregular record: " + path));
  }
  if (auto made = makeAll(dir); !made) return made;
  auto root = payload::Root::Open(dir);
  if (!root) return std::unexpected(root.error());

  auto before = inspect(*root, base);
  // inspect describes a symbolic link without error, so the mode test is what keeps one from being
  // replaced; an absent entry passes.
  if (!before || (before->present() && !mode::regular(before->Mode))) {
    return std::unexpected(Error("preserving nonregular record: " + path));
  }
  if (before->present()) {
    // A failed read counts as different content. Equal content returns before `permission` is
    // used, so the existing mode stays.
    auto current = readRecord(*root, base, kRecordLimit);
    if (current && *current == bytes) return {};
  }

  auto temp = nonceName("nexil-record");
  if (!temp) return std::unexpected(temp.error());
  // O_EXCL fails on an existing name, and the cleanup starts only after this open, so a name that
  // was already taken is not removed.
  auto f = root->open(*temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permission);
  if (!f) return std::unexpected(f.error());
  // Gone on every way out; after the rename there is nothing to remove.
  struct Cleanup {
    const payload::Root& root;
    const std::string& name;
    ~Cleanup() { (void)root.remove(name); }
  } cleanup{*root, *temp};

  // Errors are gathered so that close is still called and reported after a failed write.
  Error closing;
  if (int e = base::write_all(f->fd(), bytes)) closing = join(closing, systemError("write", *temp, e));
  if (::fsync(f->fd()) != 0) closing = join(closing, systemError("fsync", *temp, errno));
  if (auto c = f->close(*temp); !c) closing = join(closing, c.error());
  if (!closing.text.empty()) return std::unexpected(closing);

  // For an absent record both states must be all zero, so a file created meanwhile is kept.
  auto after = inspect(*root, base);
  if (!after || *after != *before) return std::unexpected(Error("record changed while preparing: " + path));

  if (auto r = root->rename(*temp, base); !r) return std::unexpected(r.error());
  // The new content is in place by now; an error from here on means the rename may not survive a
  // crash.
  auto d = root->open(".", O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(d.error());
  Error flushing;
  if (::fsync(d->fd()) != 0) flushing = systemError("fsync", dir, errno);
  if (auto c = d->close(dir); !c) flushing = join(flushing, c.error());
  if (!flushing.text.empty()) return std::unexpected(flushing);
  return {};
}

}  // namespace nexil::prebuilt
