#include "nexil/ui/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/write_all.h"
#include "base/writer.h"

namespace nexil::ui {

namespace {

// Long enough for a terminal over a slow link, short enough that a terminal
// that ignores both questions costs little.
constexpr std::chrono::milliseconds kQueryTimeout{1000};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel of an X11 colour spec: 1 to 4 hex digits, scaled to 0..1.
std::optional<double> channel(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    int d = hexValue(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  unsigned max = (1u << (4 * s.size())) - 1;
  return static_cast<double>(v) / max;
}

}  // namespace

bool isTerminal(std::FILE* f) {
  if (f == nullptr) return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

int Width() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 1) return 100;
  return ws.ws_col;
}

bool HasDarkBackground() {
  // A dumb terminal shows the question as garbage and may never answer,
  // and with NO_COLOR nothing is coloured for the background to matter.
  const char* term = std::getenv("TERM");
  const char* noColor = std::getenv("NO_COLOR");
  if (!term || !*term || std::string_view(term) == "dumb" || (noColor && *noColor)) return true;
  // Only a real terminal can answer, and only a foreground process may
  // change its mode: anything else would stop on SIGTTOU or wait in vain.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return true;
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return true;
  // A terminal keeps its background for the life of the process, and one
  // that never answers costs the whole wait on each question: ask once.
  static std::optional<bool> asked;
  if (asked) return *asked;
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return true;
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return true;
  auto dark = detail::queryDarkBackground(STDIN_FILENO, STDOUT_FILENO, kQueryTimeout);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  asked = dark.value_or(true);
  return *asked;
}

namespace detail {

std::optional<bool> darkFromReply(std::string_view colour) {
  double r, g, b;
  if (colour.starts_with("rgb:") || colour.starts_with("rgba:")) {
    colour.remove_prefix(colour.find(':') + 1);
    auto s1 = colour.find('/');
    if (s1 == std::string_view::npos) return std::nullopt;
    auto s2 = colour.find('/', s1 + 1);
    if (s2 == std::string_view::npos) return std::nullopt;
    auto s3 = colour.find('/', s2 + 1);  // rgba carries an alpha channel last
    auto cr = channel(colour.substr(0, s1));
    auto cg = channel(colour.substr(s1 + 1, s2 - s1 - 1));
    auto cb = channel(colour.substr(s2 + 1, s3 == std::string_view::npos ? std::string_view::npos : s3 - s2 - 1));
    if (!cr || !cg || !cb) return std::nullopt;
    r = *cr, g = *cg, b = *cb;
  } else if (colour.size() == 7 && colour[0] == '#') {
    auto cr = channel(colour.substr(1, 2)), cg = channel(colour.substr(3, 2)), cb = channel(colour.substr(5, 2));
    if (!cr || !cg || !cb) return std::nullopt;
    r = *cr, g = *cg, b = *cb;
  } else {
    return std::nullopt;
  }
  // Dark when the HSL lightness is below one half.
  double lightness = (std::max({r, g, b}) + std::min({r, g, b})) / 2;
  return lightness < 0.5;
}

std::optional<bool> queryDarkBackground(int in, int out, std::chrono::milliseconds timeout) {
  // Ask for the background colour, then for the device attributes: every
  // terminal answers the second, so its answer ends the wait even where the
  // first question is not understood.
  if (base::write_all(out, "\x1b]11;?\x1b\\\x1b[c") != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  std::optional<bool> dark;
  for (;;) {
    // A complete OSC 11 answer: ESC ] 11 ; <colour> BEL or ESC \.
    if (!dark) {
      auto start = got.find("\x1b]11;");
      if (start != std::string::npos) {
        auto body = start + 5;
        auto bel = got.find('\a', body);
        auto st = got.find("\x1b\\", body);
        auto end = std::min(bel, st);
        if (end != std::string::npos) dark = darkFromReply(std::string_view(got).substr(body, end - body));
      }
    }
    // The device attributes answer: ESC [ ? … c.
    if (auto da = got.find("\x1b[?"); da != std::string::npos && got.find('c', da) != std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd pfd {in, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.size() > 4096) break;  // not a terminal answering
  }
  return dark;
}

}  // namespace detail

}  // namespace nexil::ui
