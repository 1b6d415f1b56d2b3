#include "base/read_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace base {

// FileBytes as the buffer a read fills.
struct FileBytesFill {
  // Below this the heap serves: two system calls for a mapping cost more
  // than the page faults they save.
  static constexpr std::size_t kHeapBelow = 64 << 10;
  FileBytes bytes;
  // Room for `want` bytes in all, what was read kept; false with errno
  // set when there is no memory.
  bool reserve(std::size_t want) {
    bool map = want >= kHeapBelow;
    void* p = nullptr;
    if (map) {
      p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) return false;
    } else {
      p = std::malloc(want);
      if (!p) {
        errno = ENOMEM;
        return false;
      }
    }
    if (bytes.data_) {
      std::memcpy(p, bytes.data_, bytes.cap_);
      bytes.release();
    }
    bytes.data_ = static_cast<char*>(p);
    bytes.cap_ = want;
    bytes.mapped_ = map;
    return true;
  }
  char* data() { return bytes.data_; }
  std::size_t capacity() const { return bytes.cap_; }
  void set_size(std::size_t n) { bytes.size_ = n; }
};

namespace {

// A std::string as the buffer a read fills.
struct StringBuffer {
  std::string text;
  std::size_t size = 0;
  bool reserve(std::size_t want) {
    text.resize(want);
    return true;
  }
  char* data() { return text.data(); }
  std::size_t capacity() const { return text.size(); }
  void set_size(std::size_t n) { size = n; }
};

int open_for_read(const std::string& path, const ReadOptions& options) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW));
}

// The one read loop behind every whole-file read: the checks, then the
// bytes to the end into `buf`.
template <typename Buffer>
std::expected<void, ReadError> read_into(int fd, const ReadOptions& options, Buffer& buf) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
  if (options.regular_only && !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadError{ReadError::Step::NotRegular, EINVAL, S_ISDIR(st.st_mode)});
  }
  // A regular file is read into room for its size and one byte more, so
  // the read that finds its end (or that it grew) needs no second
  // allocation.
  std::size_t room = 16384;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    room = std::min(static_cast<std::size_t>(st.st_size), options.max_bytes) + 1;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == buf.capacity() && !buf.reserve(size + std::max(room, size))) {
      return std::unexpected(ReadError{ReadError::Step::Read, errno});
    }
    ssize_t n = ::read(fd, buf.data() + size, buf.capacity() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // an open FIFO with nothing in it yet
    if (n < 0) return std::unexpected(ReadError{ReadError::Step::Read, errno});
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > options.max_bytes - size) {
      return std::unexpected(ReadError{ReadError::Step::TooLarge, EFBIG});
    }
    size += static_cast<std::size_t>(n);
  }
  buf.set_size(size);
  return {};
}

template <typename Buffer>
std::expected<Buffer, ReadError> read_path(const std::string& path, const ReadOptions& options) {
  int fd = open_for_read(path, options);
  if (fd < 0) return std::unexpected(ReadError{ReadError::Step::Open, errno});
  Buffer buf;
  auto done = read_into(fd, options, buf);
  ::close(fd);
  if (!done) return std::unexpected(done.error());
  return buf;
}

}  // namespace

void FileBytes::release() {
  if (!data_) return;
  if (mapped_) ::munmap(data_, cap_);
  else std::free(data_);
  data_ = nullptr;
}

FileBytes::~FileBytes() { release(); }

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cap_(std::exchange(other.cap_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cap_ = std::exchange(other.cap_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

std::expected<std::string, ReadError> read_file(const std::string& path, const ReadOptions& options) {
  auto buf = read_path<StringBuffer>(path, options);
  if (!buf) return std::unexpected(buf.error());
  buf->text.resize(buf->size);
  return std::move(buf->text);
}

std::expected<FileBytes, ReadError> read_file_bytes(const std::string& path, const ReadOptions& options) {
  auto buf = read_path<FileBytesFill>(path, options);
  if (!buf) return std::unexpected(buf.error());
  return std::move(buf->bytes);
}

std::expected<std::string, ReadError> read_all(int fd, const ReadOptions& options) {
  StringBuffer buf;
  auto done = read_into(fd, options, buf);
  if (!done) return std::unexpected(done.error());
  buf.text.resize(buf.size);
  return std::move(buf.text);
}

std::expected<FileBytes, ReadError> read_all_bytes(int fd, const ReadOptions& options) {
  FileBytesFill buf;
  auto done = read_into(fd, options, buf);
  if (!done) return std::unexpected(done.error());
  return std::move(buf.bytes);
}

}  // namespace base
