/*
 * Wraps the system calls and the base library's readers and writers so that failures come back as
 * one-line texts instead of exceptions. Each file operation first refuses a path with an embedded
 * NUL, then does its work, then words an error number through the same helper. Writing comes in
 * two forms: one truncates the existing file and fills it in place, the other hands the bytes to
 * base's writer. The JSON reader builds on the plain reader and keeps just the string members.
 */
#include "accel/theming/vscode/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accel/runtime/gojsonv/decode.h"
#include "accel/theming/gotheme/text.h"
#include "base/file_writer.h"
#include "base/path.h"
#include "base/read_file.h"

namespace accel::vscode {

namespace {

// A std::string can hold a NUL, but a system call given c_str() would stop there and act on a
// shorter path, so the file operations check for it first.
constexpr std::string_view kNul = "file name contained an unexpected NUL byte";

// Palettes, templates and settings are a few kilobytes; anything past this
// is not one of them and is not read into memory.
constexpr std::size_t kMaxRead = 64u << 20;

}  // namespace

std::string reason(int code) { return gotheme::go_err(gotheme::os_error_text(code)); }

std::string clean(std::string_view path) { return base::clean_path(path); }

// An element with a leading slash does not restart the path: "/a" and "/b" become "/a//b", which
// cleaning turns into "/a/b".
std::string join(const std::vector<std::string_view>& elements) {
  std::string out;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!out.empty()) out += '/';
    out += e;
  }
  return out.empty() ? "." : clean(out);
}

std::string dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Without this case the text before the slash would be empty, and cleaning would turn the root
  // into ".".
  if (slash == 0) return "/";
  return clean(path.substr(0, slash));
}

std::expected<void, std::string> mkdir_all(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("mkdir " + path + ": " + std::string(kNul));
  struct stat st{};
  // stat follows links, so a link to a directory counts as the directory and is left in place.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": " + reason(ENOTDIR));
  }
  // Finds the parent by skipping trailing slashes and then the last name. For "a/b/c/" i stops at
  // 5 and j at 4, so the parent is the first 3 characters, "a/b".
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  // With j at 0 or 1 the name is relative or sits directly under the root, and there is no parent
  // left to make, which ends the recursion.
  if (j > 1) {
    // The parent's error is passed on as it is, so the message names the ancestor that failed and
    // not the path first asked for.
    if (auto parent = mkdir_all(path.substr(0, j - 1)); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  // Saved at once, since the lstat below may overwrite errno.
  const int err = errno;
  // Another process may have made the directory since the stat above, and that counts as success.
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected("mkdir " + path + ": " + reason(err));
}

std::string writer_text(const std::string& path, const base::WriteError& e) {
  // These steps come before any byte is written; a failure in another step is reported as a write.
  const bool opening =
      e.step == base::WriteStep::Inspect || e.step == base::WriteStep::Open || e.step == base::WriteStep::Create;
  return (opening ? "open " : "write ") + path + ": " + reason(e.code);
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return std::unexpected("open " + path + ": " + std::string(kNul));
  // O_TRUNC keeps the inode and mode of an existing file but empties it at once, so a later write
  // failure leaves it empty or partly written. Use replace_file where the old content matters.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("open " + path + ": " + reason(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered, so each round continues at done. Empty input
    // skips the loop and leaves an empty file.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written would otherwise repeat forever. The reason is taken before close, which
    // may change errno.
    if (n <= 0) {
      const std::string why = n == 0 ? "failed to write whole buffer" : reason(errno);
      ::close(fd);
      return std::unexpected("write " + path + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

std::expected<void, std::string> replace_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return std::unexpected("open " + path + ": " + std::string(kNul));
  base::WriteOptions opts;
  opts.mode = base::WriteMode::Direct;
  opts.create_mode = 0644;
  if (auto written = base::write_file(path, bytes, opts); !written) return std::unexpected(writer_text(path, written.error()));
  return {};
}

std::expected<void, std::string> rename(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
    return std::unexpected("rename " + from + " " + to + ": " + std::string(kNul));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected("rename " + from + " " + to + ": " + reason(errno));
  return {};
}

std::expected<std::string, ReadError> read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(ReadError{"open " + path + ": " + std::string(kNul)});
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.regular_only = true;
  opts.max_bytes = kMaxRead;
  auto bytes = base::read_file(path, opts);
  if (bytes) return std::move(*bytes);
  const base::ReadError& e = bytes.error();
  // Just this branch can set missing, and only for ENOENT. Callers take that as "no file yet" and
  // treat other failures as errors.
  if (e.step == base::ReadError::Step::Open)
    return std::unexpected(ReadError{"open " + path + ": " + reason(e.code), e.code == ENOENT});
  // A directory opens and then fails to read, as the generators saw it; a
  // FIFO or a device is refused rather than waited on or read forever.
  return std::unexpected(ReadError{"read " + path + ": " + reason(e.os_code())});
}

std::expected<gotheme::StringMap, std::string> read_string_map_json(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  auto decoded = gojsonv::unmarshal_map(*bytes);
  if (decoded.error) return std::unexpected(*decoded.error);
  gotheme::StringMap out;
  if (!decoded.map) return out;
  // Members of other kinds are dropped without an error.
  for (const auto& [key, value] : *decoded.map)
    if (value.kind() == gotheme::J::String) out.emplace(key, value.text());
  return out;
}

}  // namespace accel::vscode
