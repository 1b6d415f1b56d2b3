#include "nexil/shell/real_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace nexil::shell {

std::optional<std::string> realPath(const std::string& path) {
  // realpath(3) reads the link of every component, one system call each,
  // and finding the shell resolves several deep paths on every call of it.
  // The kernel resolves the whole path in one open; the descriptor's link
  // in /proc names the result.
  if (!path.empty()) {
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    close(fd);
    constexpr std::string_view deleted = " (deleted)";
    if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') {
      std::string_view got(buf, static_cast<size_t>(n));
      if (!got.ends_with(deleted)) return std::string(got);
    }
  }
  // Without /proc, or for what the kernel names otherwise.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace nexil::shell
