#include "tests/testkit/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testkit {

UnixListener::UnixListener(const std::filesystem::path& path) : path_(path) {
  std::filesystem::create_directories(path.parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  // Nothing accepts here: a client that only connects and closes stays in
  // the queue, so the queue must outlast every call a test makes, or a
  // later connect blocks until the caller's time limit.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4096) != 0) {
    int e = errno;
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("bind " + p + ": " + std::strerror(e));
  }
}

UnixListener::UnixListener(UnixListener&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), unlink_(other.unlink_) {
  other.fd_ = -1;
  other.unlink_ = false;
}

void UnixListener::abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink_ = false;
}

UnixListener::~UnixListener() {
  if (fd_ >= 0) close(fd_);
  if (unlink_ && !path_.empty()) unlink(path_.c_str());
}

}  // namespace testkit
