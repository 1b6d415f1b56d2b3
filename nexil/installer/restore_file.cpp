// The readers that snapshot creation and the snapshot restore share: one
// file read with its identity proved unchanged, and the checkout's VERSION
// and git answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/installer/snapshot.h"
#include "nexil/text/text.h"

namespace nexil::installer {

namespace {

// 64 << 20 is 67,108,864 bytes; a file of exactly that size is still accepted.
constexpr off_t kRestoreFileLimit = 64 << 20;
// git answers a local question here; a checkout on a hung network file
// system must not hold a snapshot's lease for ever.
constexpr std::chrono::seconds kGitLimit{60};

// Nanoseconds count too, so two writes within the same second are told apart.
bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

restoreIdentity identityOf(const struct stat& st) {
  return restoreIdentity{
      .present = true,
      .dev = st.st_dev,
      .ino = st.st_ino,
      .mode = st.st_mode,
      .size = st.st_size,
      .mtime = st.st_mtim,
      .ctime = st.st_ctim,
  };
}

// An absent file equals only another absent one. ctime is included because a change of content or
// mode moves it even when mtime is set back.
bool sameRestoreIdentity(const restoreIdentity& a, const restoreIdentity& b) {
  if (!a.present || !b.present) return a.present == b.present;
  return a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.size == b.size && sameTime(a.mtime, b.mtime) &&
         sameTime(a.ctime, b.ctime);
}

std::expected<restoreRead, prebuilt::Error> readRestoreFile(const std::string& path, bool allowMissing) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging on
  // a FIFO, which the regular-file test then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && allowMissing) return restoreRead{};
    return std::unexpected(prebuilt::systemError("open", path, errno));
  }
  payload::File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRestoreFileLimit) {
    return std::unexpected(prebuilt::Error("invalid rollback file: " + path));
  }
  auto bytes = base::read_all(fd, {.max_bytes = static_cast<std::size_t>(kRestoreFileLimit)});
  struct stat again {};
  // Asks the path again and not the descriptor, so a file replaced by a rename during the read is
  // noticed as well as one written in place.
  if (!bytes || ::lstat(path.c_str(), &again) != 0 || !sameRestoreIdentity(identityOf(st), identityOf(again))) {
    return std::unexpected(prebuilt::Error("rollback file changed while reading: " + path));
  }
  return restoreRead{std::move(*bytes), identityOf(st)};
}

std::string Version(const std::string& dir) {
  auto bytes = base::read_file(dir + "/VERSION", {.follow_link = true});
  if (!bytes) return {};
  std::string_view text = *bytes;
  // Takes the first line, or the whole text when there is no newline: "1.4.2\nnotes" gives
  // "1.4.2". A missing file gives an empty string.
  return std::string(text::trimUnicodeSpace(text.substr(0, text.find('\n'))));
}

std::string git(const std::string& dir, std::span<const std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = base::proc::CaptureOutput(argv, kGitLimit);
  // Failure and empty output look the same to the caller: both give an empty string.
  if (!out) return {};
  return std::string(text::trimUnicodeSpace(*out));
}

}  // namespace nexil::installer
