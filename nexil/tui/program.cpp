/*
 * Drives a Model from a single poll loop, which gathers resizes, key bytes, due timers and
 * messages from other threads into a batch, passes the batch to Update, and redraws once the frame
 * gap allows. The model's commands set the quit flag or add a timer. Messages come through an
 * Inbox: a sender queues its value, writes a byte to a pipe that poll watches, and blocks until
 * the loop takes the queue. Run goes without an Inbox; Program shares one with its senders and
 * ends it when its run is over.
 */
#include "nexil/tui/program.h"

#include <poll.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>

#include "base/proc.h"
#include "nexil/tui/frame.h"
#include "nexil/tui/screen.h"

namespace nexil::tui {

namespace {

using Clock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a sequence. Terminals send a
// sequence in one write; a person does not type that fast.
constexpr std::chrono::milliseconds kEscapeWait{50};

// Frames come at most this often; events in between are all seen by the
// model, only their drawing waits. A script writing thousands of lines a
// second must not cost a frame each.
constexpr std::chrono::milliseconds kFrameGap{16};

struct Timer {
  Clock::time_point due;
  Tick tick;
};

}  // namespace

class Inbox {
 public:
  Inbox() {
    // Non-blocking at both ends: Take reads until the pipe is empty, and Send writes while holding
    // the mutex, so neither may stall there.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      err_ = errno;
      wake_[0] = wake_[1] = -1;
    }
  }
  ~Inbox() {
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  int err() const { return err_; }
  int fd() const { return wake_[0]; }

  // Each message gets a number, and its sender waits until taken_ reaches it. With messages 1, 2
  // and 3 queued, one Take sets taken_ to 3 and frees all three senders. End frees them too.
  void Send(std::any msg) {
    std::unique_lock lock(mu_);
    if (ended_) return;
    queue_.push_back(std::move(msg));
    std::uint64_t mine = ++pushed_;
    char b = 'm';
    ssize_t n = ::write(wake_[1], &b, 1);
    (void)n;  // a full pipe already says "something came"
    cv_.wait(lock, [&] { return ended_ || taken_ >= mine; });
  }

  std::deque<std::any> Take() {
    char buf[64];
    // The pipe is drained before the queue is swapped. A message arriving in between costs at most
    // an empty Take later; the other way round, its wake-up byte could be eaten while it stays
    // queued.
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mu_);
    std::deque<std::any> got;
    got.swap(queue_);
    taken_ = pushed_;
    cv_.notify_all();
    return got;
  }

  // Nothing more is taken: waiting senders go, and later ones drop theirs.
  void End() {
    std::lock_guard lock(mu_);
    ended_ = true;
    queue_.clear();
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::any> queue_;
  std::uint64_t pushed_ = 0, taken_ = 0;
  bool ended_ = false;
  int wake_[2] = {-1, -1};
  int err_ = 0;
};

std::uint64_t NewTickID() {
  // Starts at 1, so the id 0 of a default Tick is not handed out.
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

namespace {

std::expected<void, std::string> loop(Model& model, const RunOptions& opts, Inbox* inbox) {
  // Owns the screen: an early return or an exception from the model runs its destructor, which
  // gives the terminal back.
  auto opened = Screen::Open(opts.in, opts.out, {opts.inlineMode, opts.failOn});
  if (!opened) return std::unexpected(opened.error());
  Screen& screen = **opened;
  FrameWriter full;
  InlineWriter inlined;
  auto render = [&](const Size& sz) {
    std::string view = model.View();
    return opts.inlineMode ? inlined.Render(view, sz.cols, sz.rows) : full.Render(view, sz.cols, sz.rows);
  };
  KeyDecoder keys;
  std::vector<Timer> timers;
  Size size = screen.size();
  bool quit = false;

  auto apply = [&](const Cmd& c) {
    if (c.kind == Cmd::Kind::Quit) quit = true;
    if (c.kind == Cmd::Kind::After) timers.push_back({Clock::now() + c.delay, c.tick});
  };
  auto deliver = [&](const Event& e) {
    // Once the model quits, the rest of the batch is dropped: of "qx" read together, a model that
    // quits on q never sees x.
    if (!quit) apply(model.Update(e));
  };

  apply(model.Init());
  if (size.cols > 0 && size.rows > 0) deliver(Resize{size.cols, size.rows});
  std::optional<Clock::time_point> escapeSince;
  std::optional<Clock::time_point> drawn;
  bool stale = true;

  while (!quit) {
    auto now = Clock::now();
    if (stale && (!drawn || now >= *drawn + kFrameGap)) {
      if (auto w = screen.Write(render(size)); !w) return std::unexpected(w.error());
      drawn = now;
      stale = false;
    }

    std::optional<Clock::time_point> wake;
    auto sooner = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
    for (const Timer& t : timers) sooner(t.due);
    if (escapeSince) sooner(*escapeSince + kEscapeWait);
    // If a frame is still owed here, one was drawn less than kFrameGap ago, so drawn is set.
    if (stale) sooner(*drawn + kFrameGap);
    int timeout = -1;
    if (wake) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now).count();
      // The cast cuts fractions, so 1 ms is added: with 0.4 ms left, poll waits 1 ms instead of
      // spinning at 0. Overdue times clamp to 0, and a timer over a minute away just takes several
      // rounds.
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }

    // poll skips a negative descriptor and leaves its revents 0, so the inbox is not touched when
    // it is null.
    struct pollfd fds[4] = {{screen.in(), POLLIN, 0},
                            {screen.wakeFd(), POLLIN, 0},
                            {screen.failFd(), POLLIN, 0},
                            {inbox ? inbox->fd() : -1, POLLIN, 0}};
    int r = poll(fds, 4, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected("wait for the terminal: " + base::proc::ErrnoText(errno));
    if (r > 0 && (fds[2].revents & POLLIN)) {
      if (int sig = screen.FailedSignal(); sig != 0) {
        const char* name = sigabbrev_np(sig);
        return std::unexpected(name ? std::string("stopped by SIG") + name : "stopped by signal " + std::to_string(sig));
      }
    }

    std::vector<Event> events;
    if (r > 0 && (fds[1].revents & POLLIN) && screen.Resized()) {
      size = screen.size();
      full.Invalidate();
      inlined.Invalidate();
      events.push_back(Resize{size.cols, size.rows});
    }
    // Hangups and errors also lead to read, which reports them; otherwise poll would keep
    // returning at once.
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
      // Reached only when no input is ready, so a late rest of a sequence still joins its ESC.
      for (Key& k : keys.Flush()) events.push_back(std::move(k));
      escapeSince.reset();
    }

    now = Clock::now();
    // Stable, so timers due at the same instant fire in the order they were asked for.
    std::stable_sort(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    auto firstLater = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.due > now; });
    // Ticks are copied out before delivery because Update may add to timers.
    for (auto it = timers.begin(); it != firstLater; ++it) events.push_back(it->tick);
    timers.erase(timers.begin(), firstLater);

    if (r > 0 && (fds[3].revents & POLLIN)) {
      // Take releases the senders before the model has seen their messages.
      for (std::any& m : inbox->Take()) events.push_back(Message{std::move(m)});
    }

    for (const Event& e : events) deliver(e);
    if (!events.empty()) stale = true;
  }
  // Inline, the last frame is what stays on the terminal: it shows the
  // model as it ended.
  if (opts.inlineMode) {
    if (auto w = screen.Write(render(size)); !w) return std::unexpected(w.error());
  }
  screen.Close();
  return {};
}

}  // namespace

std::expected<void, std::string> Run(Model& model, const RunOptions& opts) { return loop(model, opts, nullptr); }

Program::Program(Model& model, RunOptions opts)
    : model_(model), opts_(std::move(opts)), inbox_(std::make_shared<Inbox>()) {}

Program::~Program() { inbox_->End(); }

std::expected<void, std::string> Program::Run() {
  // Declared before the checks below, so that a failed start or an exception also releases waiting
  // senders.
  struct Ender {
    Inbox& in;
    ~Ender() { in.End(); }
  } ender{*inbox_};
  if (ran_) return std::unexpected("the program has already run");
  ran_ = true;
  if (inbox_->err() != 0) return std::unexpected("make the message pipe: " + base::proc::ErrnoText(inbox_->err()));
  return loop(model_, opts_, inbox_.get());
}

void Program::Send(std::any msg) const { inbox_->Send(std::move(msg)); }

std::function<void(std::any)> Program::Sender() const {
  // Holds the inbox, not the Program, so it can outlive the Program.
  return [inbox = inbox_](std::any msg) { inbox->Send(std::move(msg)); };
}

}  // namespace nexil::tui
