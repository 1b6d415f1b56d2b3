/*
 * Waits for the first of three events by polling every 200 ms: the deadline, the reject file, or a
 * socket that takes a connection. Each round checks them in that order, so a reject file wins over
 * a socket that is ready too. An old reject file is removed before the loop, as it would end the
 * wait at once.
 */
#include "accel/session/mpvwait/mpvwait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "accel/media/helpers/ipc_probe.h"
#include "accel/runtime/unitext/numbers.h"
#include "base/clock.h"
#include "base/output.h"
#include "base/read_file.h"

namespace accel::mpvwait {
namespace {

constexpr std::uint64_t kDefaultSeconds = 180;
constexpr auto kPoll = std::chrono::milliseconds(200);

// A count that does not parse gives 180 seconds, not a usage error.
std::uint64_t seconds(std::span<const std::string> args) {
  if (args.size() < 3) return kDefaultSeconds;
  return unitext::parse_u64(args[2]).value_or(kDefaultSeconds);
}

}  // namespace

int run_cli(std::span<const std::string> args) {
  if (args.size() != 2 && args.size() != 3) {
    base::err("usage: nexil-accel mpv-wait <socket> <reject-file> [seconds]\n");
    return 2;
  }
  const std::string& socket = args[0];
  const std::string& reject = args[1];
  const std::uint64_t wait = seconds(args);
  (void)::unlink(reject.c_str());
  // A wait too long for the clock to hold its end has no deadline.
  using steady = std::chrono::steady_clock;
  const steady::time_point start = base::clock::monotonic();
  std::optional<steady::time_point> deadline;
  // Whole seconds left until the clock's largest time point; adding more would overflow.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady::time_point::max() - start).count();
  if (wait <= static_cast<std::uint64_t>(room)) deadline = start + std::chrono::seconds(wait);
  for (;;) {
    // With 0 seconds this returns 1 before the socket is tried.
    if (deadline && base::clock::monotonic() >= *deadline) return 1;
    struct stat st{};
    if (::stat(reject.c_str(), &st) == 0) {
      base::ReadOptions o;
      o.follow_link = true;
      o.regular_only = true;
      auto bytes = base::read_file(reject, o);
      if (!bytes) return 2;
      base::out(*bytes);
      (void)::unlink(reject.c_str());
      return 2;
    }
    if (helpers::connect_unix(socket) == 0) return 0;
    base::clock::sleep_for(kPoll);
  }
}

}  // namespace accel::mpvwait
