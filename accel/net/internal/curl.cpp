/*
 * Turns a request into a configuration text and an argument list for curl, then runs curl and
 * returns its output or an error message. The URL, headers and body travel in the configuration,
 * which run_curl writes to curl's standard input; the "-K -" in the fixed arguments makes curl
 * read it there. One poll loop serves all three pipes until each is closed, and only then is the
 * child reaped and its exit status judged.
 */
#include "accel/net/internal/curl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "accel/net/quote.h"
#include "base/proc.h"
#include "base/utf8.h"

extern char** environ;

namespace accel::net::detail {

namespace {

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

// The key goes out bare and only the value is quoted, so callers pass fixed option names as keys.
void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += quoted(value);
  out += '\n';
}

// A path inside curl's form syntax, between the double quotes of
// name=@"path": its own escapes come before the configuration's.
std::string form_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    // A path a"b becomes a\"b here, and line() then quotes the whole form value again. curl undoes
    // the two layers in reverse: the configuration's first, then the form's.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  return out;
}

// Sole owner of a descriptor, with -1 for none. Copying is off because a second close could hit a
// number the system has since handed out again. run_curl also reads fd >= 0 as "this end is still
// open".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int fds[2];
  // With O_CLOEXEC curl keeps just the copies dup2 makes. If it inherited the write end of its own
  // standard input, it would never see end of file there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  r.fd = fds[0];
  w.fd = fds[1];
  return true;
}

// A write to curl's standard input after curl has gone must come back as
// EPIPE rather than end this program, whatever SIGPIPE's disposition: the
// signal is blocked on this thread for the write and a pending one taken.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    // The zero timeout takes a pending SIGPIPE without waiting. This must happen before the old
    // mask returns, or the signal would be delivered at that moment.
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The caller decides by errno, which the signal calls above may have changed.
  errno = saved;
  return w;
}

}  // namespace

std::string config(const std::string& url, const Headers& headers, const RequestBody& body) {
  std::string out;
  line(out, "url", url);
  for (const auto& [name, value] : headers) line(out, "header", name + ": " + value);
  if (const auto* text = std::get_if<body::Text>(&body)) {
    // data-raw, not data-binary: a text that begins with "@" is sent as it
    // is instead of naming a local file for curl to read and send.
    line(out, "data-raw", text->text);
  } else if (const auto* file = std::get_if<body::File>(&body)) {
    // The "@" makes curl read the body from the file; data-binary keeps line breaks that plain
    // data would strip.
    line(out, "data-binary", "@" + lossy(file->path));
  } else if (const auto* form = std::get_if<body::Form>(&body)) {
    // form-string takes its value literally, so a leading "@" or a ";type=" inside a field has no
    // special meaning.
    for (const auto& [name, value] : form->fields) line(out, "form-string", name + "=" + value);
    line(out, "form",
         form->file_field + "=@\"" + form_path(lossy(form->file_path)) + "\";type=" + form->content_type);
  }
  return out;
}

std::string connect_time(double timeout) {
  // Large enough for every finite double in fixed form: the largest has 309 digits before the
  // point, and tiny ones need fewer than 350 characters.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, timeout, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::string stall_time(double timeout) {
  double up = std::ceil(timeout);
  std::uint64_t secs = 0;
  // The bound is tested before the cast because converting a double outside the integer's range is
  // undefined. 2.1 gives 3; zero, negative values and NaN leave secs at 0 and end as 1.
  if (up >= 18446744073709551616.0) secs = UINT64_MAX;
  else if (up > 0) secs = static_cast<std::uint64_t>(up);
  if (secs == 0) secs = 1;
  return std::to_string(secs);
}

std::vector<std::string> arguments(double timeout, const std::vector<std::string>& extra) {
  // -sS hides the progress meter but keeps error messages, so standard error stays usable for
  // error_text. The speed pair aborts a transfer that stays below 1 byte per second for the stall
  // time.
  std::vector<std::string> args = {"-sS", "-L", "--connect-timeout", connect_time(timeout), "--speed-time",
                                   stall_time(timeout), "--speed-limit", "1",
                                   // A URL from outside input must not make curl read a local
                                   // file, neither directly nor by a redirect.
                                   "--proto", "=http,https", "--proto-redir", "=http,https", "-K", "-"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string error_text(const std::string& err) {
  std::string text = lossy(err);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string_view view = text;
  auto start = view.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return "";
  // "curl: (6) No host\n" ends as "(6) No host". Only prefixes at the very start go; those on
  // later lines stay.
  view = view.substr(start, view.find_last_not_of(kSpace) - start + 1);
  while (view.starts_with("curl: ")) view.remove_prefix(6);
  return std::string(view);
}

std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args, const std::string& config) {
  auto program = base::proc::LookPath("curl", base::proc::PathVar());
  if (!program) return std::unexpected("curl: " + base::proc::ErrnoText(ENOENT));

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    return std::unexpected("curl: " + base::proc::ErrnoText(errno));
  }

  std::vector<std::string> argv_store = {"curl"};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_store's strings, so argv_store must not change until the spawn is done.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Blocked and ignored signals survive exec. Without this reset, curl would inherit whatever this
  // program blocks or ignores.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number, so rc is reported and not errno.
  if (rc != 0) return std::unexpected("curl: " + base::proc::ErrnoText(rc));
  // The child's ends must be closed here. While this process held out_w or err_w, the reads below
  // would never reach end of file and the loop would not finish.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  int flags = ::fcntl(in_w.fd, F_GETFL);
  // POLLOUT promises only some room. A blocking write of a larger configuration could sleep while
  // curl itself waits for its output to be read.
  if (flags >= 0) ::fcntl(in_w.fd, F_SETFL, flags | O_NONBLOCK);

  // The configuration goes in while the output comes out, so neither side
  // can stall on a full pipe.
  std::string out, err, failure;
  std::size_t written = 0;
  // With nothing to send, the loop's write would return 0 and count as a failure.
  if (config.empty()) in_w.reset();
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int in_at = -1, out_at = -1, err_at = -1;
    // Closed ends are left out, so slots shift; each *_at remembers its slot, or -1.
    if (in_w.fd >= 0) fds[in_at = n++] = {in_w.fd, POLLOUT, 0};
    if (out_r.fd >= 0) fds[out_at = n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[err_at = n++] = {err_r.fd, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      failure = base::proc::ErrnoText(errno);
      break;
    }
    // Any event counts, including POLLERR and POLLHUP, so that a vanished curl shows up as a write
    // error.
    if (in_at >= 0 && fds[in_at].revents) {
      ssize_t w = write_no_sigpipe(in_w.fd, config.data() + written, config.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
        // Closing is the end of file that tells curl its configuration is complete.
        if (written == config.size()) in_w.reset();
      } else if (w == 0) {
        failure = "failed to write whole buffer";
        in_w.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = base::proc::ErrnoText(errno);
        in_w.reset();
      }
    }
    // The tuples carry pointers, so reset and append act on the real descriptors and strings.
    for (auto [at, fd, sink] : {std::tuple{out_at, &out_r, &out}, std::tuple{err_at, &err_r, &err}}) {
      if (at < 0 || !fds[at].revents) continue;
      char buf[65536];
      ssize_t r = ::read(fd->fd, buf, sizeof buf);
      if (r > 0) {
        sink->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (r < 0 && failure.empty()) failure = base::proc::ErrnoText(errno);
        fd->reset();
      }
    }
  }
  // After a failed poll some ends are still open. Closing them before waitpid keeps curl from
  // blocking on a pipe nobody serves.
  in_w.reset();
  out_r.reset();
  err_r.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (failure.empty()) failure = base::proc::ErrnoText(errno);
      break;
    }
  }
  // A pipe failure outranks the exit status, even a status of 0.
  if (!failure.empty()) return std::unexpected(failure);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  return std::unexpected(error_text(err));
}

}  // namespace accel::net::detail
