/*
 * Carries out the single renames, removals, link reads and directory flushes that a change is
 * built from, turning a failed system call's errno into an Error. For a change, touchedDirs
 * collects directories into a set that flushDirs can then sync, one fsync per distinct path. No
 * state is kept between calls, so the order of the steps is the caller's to keep.
 */
#include "nexil/hub/internal/journal_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/fault.h"
#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"

namespace nexil::hub::detail {

std::optional<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long text silently, so a full buffer counts as cut: a 256-byte text is read
    // again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool linksTo(const std::string& path, const std::string& text) {
  auto got = readLink(path);
  return got && *got == text;
}

Result<> renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(osError("rename", from + " " + to, errno));
  return {};
}

Result<> removePath(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(osError("remove", path, errno));
  return {};
}

Result<> removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(osError("remove", path, ec.value()));
  return {};
}

void touchedDirs(const transaction& change, std::set<std::string>& dirs) {
  if (!change.link.empty()) dirs.insert(base::dir_name(change.link));
  if (change.relinkOnly) return;
  if (change.hadTarget) {
    dirs.insert(base::dir_name(change.target));
    // temp goes in as a directory itself, while target and staging() give their parents.
    dirs.insert(change.temp);
  }
  if (change.after) {
    dirs.insert(base::dir_name(change.target));
    dirs.insert(base::dir_name(change.staging()));
  }
}

Result<> flushDirs(const std::set<std::string>& dirs) {
  for (const auto& dir : dirs) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(osError("open", dir, errno));
    int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(osError("sync", dir, err));
  }
  return {};
}

Result<std::optional<std::string>> readIfPresent(const std::string& path, std::size_t cap,
                                                 const std::optional<Error>& unreadable) {
  auto bytes = base::read_file(path, bounded(cap));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Links are followed, so a dangling link counts as absent too.
  if (bytes.error().step == base::ReadError::Step::Open && bytes.error().code == ENOENT) {
    return std::optional<std::string>();
  }
  if (unreadable && refused(bytes.error())) return std::unexpected(*unreadable);
  return std::unexpected(readFailure(path, bytes.error()));
}

Error joinErrors(const Error& first, const Error& second) {
  // Codes 1 and 3 give 3; codes 2 and 3 give 2.
  return Error{first.Msg + "\n" + second.Msg, first.Code != 1 ? first.Code : second.Code};
}

void warn(const std::string& line) {
  (void)base::write_to(stderr, "nexil hub: " + line + "\n");
}

void crashPoint(std::string_view name) {
  // SIGKILL cannot be caught, so no handler or destructor runs and no buffer is flushed.
  if (base::fault::point(name)) ::kill(::getpid(), SIGKILL);
}

bool privateBeside(const std::string& temp, const std::string& target, const std::string& id) {
  if (base::clean_path(base::dir_name(temp)) != base::clean_path(base::dir_name(target))) return false;
  // The closing dash keeps id "ab" from matching a name made for "abc".
  return base::base_name(temp).starts_with(".hub-" + id + "-");
}

}  // namespace nexil::hub::detail
