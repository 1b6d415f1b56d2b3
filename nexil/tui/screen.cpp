#include "nexil/tui/screen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"

namespace nexil::tui {

namespace detail {
// The alternate screen, cleared; the cursor hidden; pastes bracketed.
const std::string_view kEnter = "\x1b[?1049h\x1b[H\x1b[2J\x1b[?25l\x1b[?2004h";
const std::string_view kLeave = "\x1b[0m\x1b[?2004l\x1b[?25h\x1b[?1049l";
const std::string_view kInlineEnter = "\x1b[?25l\x1b[?2004h";
const std::string_view kInlineLeave = "\x1b[0m\x1b[?2004l\x1b[?25h\r\n";
}  // namespace detail

namespace {

// Signals that end the process. The terminal is given back before they do;
// one that the process ignores or handles itself is left alone.
constexpr std::array kEnding = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// Faults: the terminal is given back, then the fault runs its course
// (a crash report, a core dump) as if nothing had been in between.
constexpr std::array kFaults = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What a signal handler needs; written only while no screen is open.
struct Global {
  volatile sig_atomic_t active = 0;
  int in = -1;
  int out = -1;
  struct termios saved {};
  int wake = -1;
  int fail = -1;
  const char* leave = nullptr;
  std::size_t leaveSize = 0;
  struct sigaction old[NSIG] {};
  bool installed[NSIG] = {};
};
Global g;
std::atomic<bool> inUse{false};

// Only async-signal-safe calls: it runs in signal handlers too.
void giveBack() {
  if (!g.active) return;
  g.active = 0;
  base::write_all(g.out, std::string_view(g.leave, g.leaveSize));
  tcsetattr(g.in, TCSANOW, &g.saved);
}

void onEnding(int sig, siginfo_t* info, void*) {
  int saved = errno;
  giveBack();
  sigaction(sig, &g.old[sig], nullptr);
  // A fault the processor raised happens again when the handler returns,
  // now reaching the handler that was there before. A signal another
  // process sent is sent again; it arrives once this handler returns.
  bool fault =
      info != nullptr && info->si_code > 0 && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL);
  if (!fault) raise(sig);
  errno = saved;
}

void onResize(int) {
  int saved = errno;
  if (g.wake >= 0) {
    char b = 'w';
    ssize_t n = ::write(g.wake, &b, 1);
    (void)n;  // a full pipe already says "resized"
  }
  errno = saved;
}

void onFail(int sig) {
  int saved = errno;
  if (g.fail >= 0) {
    char b = static_cast<char>(sig);
    ssize_t n = ::write(g.fail, &b, 1);
    (void)n;
  }
  errno = saved;
}

enum class Take { Any, Default, Unignored };

void install(int sig, void (*action)(int, siginfo_t*, void*), void (*plain)(int), Take take) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  const bool custom = (old.sa_flags & SA_SIGINFO) != 0;
  if (take == Take::Default && (custom || old.sa_handler != SIG_DFL)) return;
  // An ignored signal (nohup's SIGHUP) stays ignored.
  if (take == Take::Unignored && !custom && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (action) {
    sa.sa_flags |= SA_SIGINFO;
    sa.sa_sigaction = action;
  } else {
    sa.sa_handler = plain;
  }
  if (base::proc::SetHandler(sig, sa, &g.old[sig]) == 0) g.installed[sig] = true;
}

void uninstallAll() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g.installed[sig]) continue;
    sigaction(sig, &g.old[sig], nullptr);
    g.installed[sig] = false;
  }
}

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEnding) sigaddset(&set, s);
  for (int s : kFaults) sigaddset(&set, s);
  sigaddset(&set, SIGWINCH);
  return set;
}

}  // namespace

std::expected<std::unique_ptr<Screen>, std::string> Screen::Open(int in, int out, const Options& opts) {
  if (inUse.exchange(true)) return std::unexpected("a full-screen view is already open");
  std::unique_ptr<Screen> s(new Screen(in, out));
  struct termios saved {};
  if (tcgetattr(in, &saved) != 0) {
    int e = errno;
    inUse = false;
    return std::unexpected("read the terminal mode: " + base::proc::ErrnoText(e));
  }
  if (pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    inUse = false;
    return std::unexpected("make the resize pipe: " + base::proc::ErrnoText(e));
  }
  if (pipe2(s->fail_, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(s->wake_[0]);
    ::close(s->wake_[1]);
    inUse = false;
    return std::unexpected("make the signal pipe: " + base::proc::ErrnoText(e));
  }
  s->open_ = true;
  const std::string_view enter = opts.inlineMode ? detail::kInlineEnter : detail::kEnter;
  const std::string_view leave = opts.inlineMode ? detail::kInlineLeave : detail::kLeave;
  g.leave = leave.data();
  g.leaveSize = leave.size();
  g.fail = s->fail_[1];
  g.in = in;
  g.out = out;
  g.saved = saved;
  g.wake = s->wake_[1];

  sigset_t set = handledSet(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  auto failing = [&](int sig) { return std::find(opts.failOn.begin(), opts.failOn.end(), sig) != opts.failOn.end(); };
  for (int sig : opts.failOn) install(sig, nullptr, onFail, Take::Unignored);
  for (int sig : kEnding)
    if (!failing(sig)) install(sig, onEnding, nullptr, Take::Default);
  for (int sig : kFaults) install(sig, onEnding, nullptr, Take::Any);
  install(SIGWINCH, nullptr, onResize, Take::Any);
  g.active = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  struct termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in, TCSANOW, &raw) != 0) {
    int e = errno;
    s->Close();
    return std::unexpected("put the terminal in raw mode: " + base::proc::ErrnoText(e));
  }
  if (auto w = s->Write(enter); !w) {
    s->Close();
    return std::unexpected(w.error());
  }
  return s;
}

Screen::~Screen() { Close(); }

void Screen::Close() {
  if (!open_) return;
  open_ = false;
  sigset_t set = handledSet(), old;
  sigprocmask(SIG_BLOCK, &set, &old);
  giveBack();
  uninstallAll();
  g.wake = -1;
  g.fail = -1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::close(fail_[0]);
  ::close(fail_[1]);
  wake_[0] = wake_[1] = fail_[0] = fail_[1] = -1;
  inUse = false;
}

Size Screen::size() const {
  struct winsize ws {};
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

bool Screen::Resized() {
  bool any = false;
  char buf[64];
  while (::read(wake_[0], buf, sizeof buf) > 0) any = true;
  return any;
}

int Screen::FailedSignal() {
  unsigned char b = 0;
  int sig = 0;
  while (::read(fail_[0], &b, 1) == 1) sig = sig ? sig : b;
  return sig;
}

std::expected<void, std::string> Screen::Write(std::string_view bytes) const {
  if (int e = base::write_all(out_, bytes); e != 0) return std::unexpected("write to the terminal: " + base::proc::ErrnoText(e));
  return {};
}

}  // namespace nexil::tui
