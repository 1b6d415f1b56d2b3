// A real listening Unix socket at a path, for the sockets the program under
// test examines (a manager's private socket, a Wayland display, a
// compositor's IPC socket). Nobody accepts: a connection waits in the
// backlog, which is all an existence or type check needs.
#pragma once

#include <filesystem>

namespace testkit {

class UnixListener {
 public:
  // Binds and listens at `path`, making its parent directories; throws
  // when it cannot.
  explicit UnixListener(const std::filesystem::path& path);
  ~UnixListener();  // closes and unlinks
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  UnixListener(UnixListener&& other) noexcept;
  UnixListener& operator=(UnixListener&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Closes the socket but leaves its file behind, as a process that died
  // without cleaning up does: the path is still a socket, a stale one.
  void abandon();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool unlink_ = true;
};

}  // namespace testkit
