// The editor's one write lock. The settings pages start one process per
// change; two quick changes to one file would both read the old text and
// one edit would be lost while both report success. Every writing command
// holds this lock from before its first read to after its write. Readers
// take none.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace accel::niriconfig {

class WriteLock {
 public:
  WriteLock() = default;  // holds nothing: no lock file could be opened
  explicit WriteLock(int fd) : fd_(fd) {}
  WriteLock(WriteLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WriteLock& operator=(WriteLock&& other) noexcept;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// <runtime dir>/nexil/niri-config.lock, else <cache home>/nexil/…: outside
// niri's directory, so no validation copy carries it.
std::string write_lock_path();

// Waits up to `bound` (base's clock, so tests can pass it at once) for the
// exclusive lock; the message to print when another write held it all
// along. When no lock file can be opened the write goes ahead unlocked.
std::expected<WriteLock, std::string> lock_writes(std::chrono::milliseconds bound = std::chrono::minutes(1));

}  // namespace accel::niriconfig
