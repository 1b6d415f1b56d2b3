/*
 * Finds a socket file below the runtime directory and tests it with one real connection. The
 * command asks for a live socket, which runs the search first and then the connect; the resulting
 * path goes to standard output with exit code 0, the failure text to the error output with 1.
 * Nothing is cached, so each call searches afresh. A socket file alone proves little, since it can
 * outlive its listener, hence the connect.
 */
#include "accel/media/helpers/ipc_probe.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/hooks.h"
#include "base/output.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::helpers {
namespace {

// A variable that is empty or not valid UTF-8 falls back to the per-user directory: uid 1000 gives
// /run/user/1000.
std::string runtime_dir() {
  if (std::string v = base::xdg_dir("XDG_RUNTIME_DIR"); !v.empty() && base::utf8::valid(v)) return v;
  std::string base = "/run/user/";
#if defined(NEXIL_TEST_HOOKS)
  // Tests never list or reach a real shell's sockets on a developer's
  // machine.
  if (const char* t = std::getenv("NEXIL_TEST_RUN_USER_BASE")) base = t;
#endif
  return base + std::to_string(::getuid());
}

// A directory that cannot be opened reads as empty, so callers need no separate case for a missing
// one. Names keep readdir's order, which is unsorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// Follows links and takes any stat failure as absence; the file's type is not checked.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> find_nexil_ipc_socket() {
  const std::string runtime = runtime_dir();
  const std::string by_shell = runtime + "/quickshell/by-shell/nexil";
  std::vector<std::string> found;
  for (const std::string& n : listing(by_shell)) {
    std::string sock = by_shell + "/" + n + "/ipc.sock";
    if (exists(sock)) found.push_back(std::move(sock));
  }
  // Paths compare as text, byte by byte, so of instances "a1" and "b0" the second is taken
  // whatever their age.
  if (!found.empty()) return *std::max_element(found.begin(), found.end());
  const std::string by_pid = runtime + "/quickshell/by-pid";
  for (const std::string& n : listing(by_pid)) {
    std::string sock = by_pid + "/" + n + "/ipc.sock";
    if (exists(sock)) return sock;
  }
  return std::nullopt;
}

int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  if (path.find('\0') != std::string::npos) return EINVAL;
  // One byte must stay free for the terminator that the zeroed address supplies: with Linux's
  // 108-byte sun_path, 107 bytes fit and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int err = rc == 0 ? 0 : errno;
  if (rc == 0) {
    timeval limit{0, 200000};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ::close(fd);
  return err;
}

std::expected<std::string, std::string> check_ipc_socket_alive() {
  auto sock = find_nexil_ipc_socket();
  if (!sock) return std::unexpected(std::string("No active nexil IPC socket found"));
  // A listener that has gone gives "Socket connect failed: Connection refused (os error 111)" on
  // Linux.
  if (const int err = connect_unix(*sock))
    return std::unexpected("Socket connect failed: " + std::generic_category().message(err) + " (os error " +
                           std::to_string(err) + ")");
  return *sock;
}

int cmd_ipc_probe(std::span<const std::string>) {
  auto r = check_ipc_socket_alive();
  if (!r) {
    base::err(r.error() + "\n");
    return 1;
  }
  base::out(*r + "\n");
  return 0;
}

}  // namespace accel::helpers
