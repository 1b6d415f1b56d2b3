#include "nexil/tui/program.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/proc.h"
#include "nexil/tui/frame.h"
#include "nexil/tui/screen.h"

namespace nexil::tui {

namespace {

using Clock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a sequence. Terminals send a
// sequence in one write; a person does not type that fast.
constexpr std::chrono::milliseconds kEscapeWait{50};

struct Timer {
  Clock::time_point due;
  Tick tick;
};

}  // namespace

std::uint64_t NewTickID() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

std::expected<void, std::string> Run(Model& model, const RunOptions& opts) {
  auto opened = Screen::Open(opts.in, opts.out);
  if (!opened) return std::unexpected(opened.error());
  Screen& screen = **opened;
  FrameWriter frames;
  KeyDecoder keys;
  std::vector<Timer> timers;
  Size size = screen.size();
  bool quit = false;

  auto apply = [&](const Cmd& c) {
    if (c.kind == Cmd::Kind::Quit) quit = true;
    if (c.kind == Cmd::Kind::After) timers.push_back({Clock::now() + c.delay, c.tick});
  };
  auto deliver = [&](const Event& e) {
    if (!quit) apply(model.Update(e));
  };

  apply(model.Init());
  if (size.cols > 0 && size.rows > 0) deliver(Resize{size.cols, size.rows});
  std::optional<Clock::time_point> escapeSince;

  while (!quit) {
    if (auto w = screen.Write(frames.Render(model.View(), size.cols, size.rows)); !w) return std::unexpected(w.error());

    auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    for (const Timer& t : timers) wake = wake ? std::min(*wake, t.due) : t.due;
    if (escapeSince) wake = wake ? std::min(*wake, *escapeSince + kEscapeWait) : *escapeSince + kEscapeWait;
    int timeout = -1;
    if (wake) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }

    struct pollfd fds[2] = {{screen.in(), POLLIN, 0}, {screen.wakeFd(), POLLIN, 0}};
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected("wait for the terminal: " + base::proc::ErrnoText(errno));

    std::vector<Event> events;
    if (r > 0 && (fds[1].revents & POLLIN) && screen.Resized()) {
      size = screen.size();
      frames.Invalidate();
      events.push_back(Resize{size.cols, size.rows});
    }
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t n = ::read(screen.in(), buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        int e = n == 0 ? 0 : errno;
        return std::unexpected(e == 0 ? std::string("read the terminal: it was closed")
                                      : "read the terminal: " + base::proc::ErrnoText(e));
      }
      if (n > 0) {
        for (Key& k : keys.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) events.push_back(std::move(k));
        escapeSince = keys.Pending() ? std::optional(Clock::now()) : std::nullopt;
      }
    } else if (escapeSince && Clock::now() >= *escapeSince + kEscapeWait) {
      for (Key& k : keys.Flush()) events.push_back(std::move(k));
      escapeSince.reset();
    }

    now = Clock::now();
    std::stable_sort(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    auto firstLater = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.due > now; });
    for (auto it = timers.begin(); it != firstLater; ++it) events.push_back(it->tick);
    timers.erase(timers.begin(), firstLater);

    for (const Event& e : events) deliver(e);
  }
  screen.Close();
  return {};
}

}  // namespace nexil::tui
