// Whole-file reads that do not follow a symbolic link at the last step and
// never block on a pipe: for files a program inspects before it replaces
// them, where a link or a FIFO planted in their place must not be read.
#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace base {

struct ReadOptions {
  // Refuse anything but a regular file (a directory, a FIFO, a device).
  bool regular_only = false;
  // Follow a symbolic link at the last step after all (the file it leads
  // to is still opened without blocking).
  bool follow_link = false;
  // Fail when the file holds more bytes than this.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

struct ReadError {
  enum class Step { Open, NotRegular, Read, TooLarge };
  Step step;
  // errno: ELOOP for a refused link, EINVAL for a file that is not
  // regular, EFBIG beyond the size cap.
  int code;
  // NotRegular: the file is a directory (callers word that case apart).
  bool directory = false;

  // The errno a plain read would have met: EISDIR for a directory, else
  // `code`.
  int os_code() const { return directory ? EISDIR : code; }
};

// The file's bytes, read to the end (a FIFO: what it holds at the time).
std::expected<std::string, ReadError> read_file(const std::string& path, const ReadOptions& options = {});

// A whole file's bytes in memory whose pages are made in one call rather
// than a fault each: for a file of some hundred kilobytes read on a hot
// path (a small one goes on the heap, where a mapping would cost more
// than its faults). The file is read, not mapped, so a file cut short meanwhile
// cannot end the process.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  std::string_view view() const { return {data_ ? data_ : "", size_}; }

 private:
  friend struct FileBytesFill;
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
  bool mapped_ = false;  // pages of their own rather than the heap's
};

// read_file into FileBytes.
std::expected<FileBytes, ReadError> read_file_bytes(const std::string& path, const ReadOptions& options = {});

// read_file for a descriptor the caller has opened (without blocking, for
// a FIFO): the rest of its bytes from the current offset. follow_link
// has no meaning here; the caller closes the descriptor.
std::expected<std::string, ReadError> read_all(int fd, const ReadOptions& options = {});

// read_all into FileBytes.
std::expected<FileBytes, ReadError> read_all_bytes(int fd, const ReadOptions& options = {});

}  // namespace base
