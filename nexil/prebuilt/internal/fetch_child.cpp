#include "nexil/prebuilt/internal/fetch_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <cctype>
#include <fstream>
#include <iterator>

#include "base/clock.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/fetch/protocol.h"
#include "nexil/prebuilt/internal/proxy.h"

extern char** environ;

// The helper's executable bytes (fetch/image.S).
extern "C" const char nexil_fetch_image[];
extern "C" const char nexil_fetch_image_end[];

namespace nexil::prebuilt::internal {

namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// How long one wait on the helper may last before the context is asked
// again.
constexpr int kPollMs = 50;
// The helper's standard error kept until its first frame, where the
// loader's complaint would be; more than that is passed on as it comes.
constexpr std::size_t kStderrKept = 1 << 20;
constexpr std::string_view kLoaderFailed = "error while loading shared libraries: ";

// The steps the child reports a failure of, before its program runs.
enum Step : int { kSetUp = 1, kExec = 2 };

std::uint32_t le32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Length-prefixed fields of a head frame, in order; false when one runs
// past the end.
bool splitFields(std::string_view p, std::vector<std::string_view>& out) {
  while (!p.empty()) {
    if (p.size() < 4) return false;
    std::uint32_t n = le32(p.data());
    p.remove_prefix(4);
    if (n > p.size()) return false;
    out.push_back(p.substr(0, n));
    p.remove_prefix(n);
  }
  return true;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Descriptors the child puts in place, in order, as 0 to 5.
struct ChildFds {
  // The body or /dev/null, frames, standard error, the request, the
  // program, the report.
  int fds[6];
  static constexpr int kImage = 4, kReport = 5, kCount = 6;
};

// Between the fork and the exec: system calls only, as the parent may have
// other threads whose locks this copy of it holds. Every signal came
// blocked (the parent blocked them for the fork), so none of the parent's
// handlers can run here; those with a handler go back to their default,
// and SIGPIPE too (this program ignores it), before the mask is emptied.
[[noreturn]] void childMain(const ChildFds& plan, char* const* argv, char* const* envp, pid_t parent,
                            int maxFd) {
  int report = plan.fds[ChildFds::kReport];
  auto fail = [&](int step) {
    int msg[2] = {step, errno};
    ssize_t ignored = ::write(report, msg, sizeof msg);
    (void)ignored;
    _exit(127);
  };
  // Lifted above the target range first, so that placing one cannot
  // overwrite another that still has to move.
  int lifted[ChildFds::kCount];
  for (int i = 0; i < ChildFds::kCount; ++i) {
    lifted[i] = ::fcntl(plan.fds[i], F_DUPFD, ChildFds::kCount);
    if (lifted[i] < 0) fail(kSetUp);
  }
  for (int i = 0; i < ChildFds::kCount; ++i) {
    if (::dup2(lifted[i], i) < 0) fail(kSetUp);
  }
  report = ChildFds::kReport;
  // The program file and the report close at the exec: the helper gets
  // its three standard descriptors and the request.
  if (::fcntl(ChildFds::kImage, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(report, F_SETFD, FD_CLOEXEC) < 0) {
    fail(kSetUp);
  }
  if (::syscall(SYS_close_range, ChildFds::kCount, ~0U, 0) != 0) {
    for (int fd = ChildFds::kCount; fd < maxFd; ++fd) ::close(fd);
  }
  // A helper left behind by a nexil that was killed would go on
  // downloading for up to 900 s.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(kSetUp);
  if (::getppid() != parent) _exit(127);
  // Away from the terminal: a key typed there is not the helper's.
  if (::setsid() < 0) fail(kSetUp);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction cur {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &cur) != 0) continue;
    if (sig == SIGPIPE || (cur.sa_flags & SA_SIGINFO) ||
        (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)) {
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::syscall(SYS_execveat, ChildFds::kImage, "", argv, envp, AT_EMPTY_PATH);
  fail(kExec);
  _exit(127);
}

void field(std::string& out, std::string_view text) {
  auto n = static_cast<std::uint32_t>(text.size());
  char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
  out.append(len, 4);
  out.append(text);
}

bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.size() > name.size() && h[name.size()] == ':' && strncasecmp(h.data(), name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The request as the helper reads it (nexil-fetch.c), in a memory file
// at its start: a pipe could fill before the helper reads it.
std::expected<int, std::string> requestFile(const std::string& url, const FetchRequest& req, const std::string& proxy) {
  std::string text;
  field(text, url);
  field(text, req.method);
  field(text, req.redirectProtocols);
  field(text, req.userAgent);
  field(text, std::to_string(req.seconds));
  field(text, std::to_string(req.headSeconds));
  field(text, std::to_string(req.connectSeconds));
  field(text, std::to_string(req.bodyFd >= 0 ? req.bodyLength : -1));
  field(text, req.anyStatusBody ? "any" : "200");
  field(text, proxy);
  for (const auto& h : req.headers) field(text, h);
  if (req.method == "POST") {
    // libcurl would add a form's type, and wait for a server's go-ahead
    // before a large body.
    if (!hasHeader(req.headers, "Content-Type")) field(text, "Content-Type:");
    field(text, "Expect:");
  }
  if (text.size() > NEXIL_FETCH_MAX_META) return std::unexpected(std::string("request too large"));
  return memoryFile("nexil-fetch-request", text);
}

// A memory file holding the helper, or why there is none. It is made
// executable where the kernel asks that be said (new kernels otherwise
// may seal it against execution); older ones refuse the flag.
std::expected<int, std::string> imageFile(const char* program) {
  std::string fromFile;
  std::string_view bytes(nexil_fetch_image, static_cast<std::size_t>(nexil_fetch_image_end - nexil_fetch_image));
  if (program != nullptr) {
    std::ifstream in(program, std::ios::binary);
    if (!in) return std::unexpected("open " + std::string(program) + ": " + base::proc::ErrnoText(errno));
    fromFile.assign(std::istreambuf_iterator<char>(in), {});
    bytes = fromFile;
  }
  int fd = static_cast<int>(::syscall(SYS_memfd_create, "nexil-fetch", MFD_CLOEXEC | MFD_EXEC));
  if (fd < 0 && errno == EINVAL) fd = static_cast<int>(::syscall(SYS_memfd_create, "nexil-fetch", MFD_CLOEXEC));
  if (fd < 0) return std::unexpected("memfd_create: " + base::proc::ErrnoText(errno));
  if (base::write_all(fd, bytes) != 0) {
    std::string why = "write: " + base::proc::ErrnoText(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  return fd;
}

}  // namespace

std::expected<int, std::string> memoryFile(const char* name, std::string_view bytes) {
  int fd = static_cast<int>(::syscall(SYS_memfd_create, name, MFD_CLOEXEC));
  if (fd < 0) return std::unexpected("memfd_create: " + base::proc::ErrnoText(errno));
  if (base::write_all(fd, bytes) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    std::string why = "write: " + base::proc::ErrnoText(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  return fd;
}

FetchChild::FetchChild(const Context& ctx, std::string url) : ctx_(ctx), url_(std::move(url)), in_(1 << 17) {}

FetchChild::~FetchChild() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(out_);
  closeFd(err_);
}

Error FetchChild::failure(std::string_view why, int code) const {
  return Error(op_ + " " + gofmt::Quote(url_) + ": " + std::string(why), code);
}

std::expected<void, Error> FetchChild::start(std::string_view redirectProtocols, const char* program,
                                             std::string_view userAgent, int seconds) {
  FetchRequest req;
  req.redirectProtocols = redirectProtocols;
  req.userAgent = userAgent;
  req.seconds = seconds > 0 ? seconds : 900;
  return start(req, program);
}

std::expected<void, Error> FetchChild::start(const FetchRequest& req, const char* program) {
  op_ = req.method.empty() ? std::string() : req.method.substr(0, 1);
  for (std::size_t i = 1; i < req.method.size(); ++i) {
    op_ += static_cast<char>(std::tolower(static_cast<unsigned char>(req.method[i])));
  }
  auto cannot = [&](std::string_view why) { return std::unexpected(failure("cannot start the HTTP helper: " + std::string(why))); };
  std::string proxy = "-";
  if (req.proxy == Proxy::Environment) {
    auto chosen = proxyFromEnvironment(url_);
    if (!chosen) return std::unexpected(failure(chosen.error().text));
    proxy = *chosen;
  }
  auto spec = requestFile(url_, req, proxy);
  if (!spec) return cannot(spec.error());
  int specfd = *spec;
  auto image = imageFile(program);
  if (!image) {
    ::close(specfd);
    return cannot(image.error());
  }
  int memfd = *image;
  int frames[2] = {-1, -1}, errs[2] = {-1, -1}, report[2] = {-1, -1};
  int input = req.bodyFd >= 0 ? ::fcntl(req.bodyFd, F_DUPFD_CLOEXEC, 0) : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool ok = input >= 0 && ::pipe2(frames, O_CLOEXEC) == 0 && ::pipe2(errs, O_CLOEXEC) == 0 &&
            ::pipe2(report, O_CLOEXEC) == 0;
  int openErr = errno;
  auto closeAll = [&] {
    for (int* fd : {&specfd, &memfd, &input, &frames[0], &frames[1], &errs[0], &errs[1], &report[0], &report[1]}) {
      closeFd(*fd);
    }
  };
  if (!ok) {
    closeAll();
    return cannot(base::proc::ErrnoText(openErr));
  }
  // Fewer wake-ups for a large body: a full pipe stops the helper.
  ::fcntl(frames[1], F_SETPIPE_SZ, 1 << 20);

  char arg0[] = "nexil-fetch";
  char* argv[] = {arg0, nullptr};
  ChildFds plan{{input, frames[1], errs[1], specfd, memfd, report[1]}};
  struct rlimit lim {};
  int maxFd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < (1u << 20) ? static_cast<int>(lim.rlim_cur)
                                                                                 : 1 << 20;
  pid_t parent = ::getpid();

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) childMain(plan, argv, environ, parent, maxFd);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  out_ = frames[0];
  err_ = errs[0];
  frames[0] = errs[0] = -1;
  int reportFd = report[0];
  report[0] = -1;
  closeAll();
  if (pid < 0) {
    ::close(reportFd);
    return cannot("fork: " + base::proc::ErrnoText(forkErr));
  }
  pid_ = pid;

  // The report's write end closes at the exec: an empty read means the
  // helper runs.
  int msg[2] = {0, 0};
  ssize_t got;
  while ((got = ::read(reportFd, msg, sizeof msg)) < 0 && errno == EINTR) {
  }
  ::close(reportFd);
  if (got == static_cast<ssize_t>(sizeof msg)) {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return cannot(std::string(msg[0] == kExec ? "exec: " : "") + base::proc::ErrnoText(msg[1]));
  }
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  return {};
}

// Kept while it may be the loader's complaint, passed on once the helper
// runs (only the loader writes there, when LD_DEBUG asks it to).
void FetchChild::takeStderr(std::string_view text) {
  if (!sawFrame_ && errText_.size() + text.size() <= kStderrKept) {
    errText_.append(text);
    return;
  }
  passStderr();
  if (!text.empty()) base::write_all(STDERR_FILENO, text);
}

void FetchChild::passStderr() {
  if (!errText_.empty()) base::write_all(STDERR_FILENO, errText_);
  errText_.clear();
}

// One wait for either pipe, and what it brought; the context's error once
// it ended, which leaves the child to the destructor.
std::expected<void, Error> FetchChild::pump() {
  if (auto e = ctx_.err(); !e) return std::unexpected(failure(e.error().text, e.error().code));
  int wait = kPollMs;
  if (auto d = ctx_.deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - base::clock::monotonic()).count();
    wait = static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
  }
  pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int rc = ::poll(p, 2, wait);
  if (rc < 0 && errno != EINTR) return std::unexpected(failure("poll: " + base::proc::ErrnoText(errno)));
  if (rc <= 0) return {};
  // Standard error first: what the loader wrote came before any frame.
  if (err_ >= 0 && p[1].revents) {
    char buf[4096];
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n > 0) takeStderr(std::string_view(buf, static_cast<std::size_t>(n)));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) closeFd(err_);
  }
  if (out_ >= 0 && p[0].revents) {
    if (begin_ == end_) begin_ = end_ = 0;
    if (in_.size() - end_ < (1 << 16)) {
      std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (in_.size() - end_ < (1 << 16)) in_.resize(in_.size() * 2);
    }
    ssize_t n = ::read(out_, in_.data() + end_, in_.size() - end_);
    if (n > 0) end_ += static_cast<std::size_t>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) closeFd(out_);
  }
  return {};
}

bool FetchChild::peekFrame(Frame& f) const {
  if (end_ - begin_ < NEXIL_FETCH_FRAME_HEADER) return false;
  f.tag = in_[begin_];
  f.len = le32(in_.data() + begin_ + 1);
  return true;
}

// Both pipes read to their end (the helper exits), then the helper reaped.
std::expected<void, Error> FetchChild::drainAndReap() {
  while (out_ >= 0 || err_ >= 0) {
    if (auto p = pump(); !p) return p;
    if (out_ >= 0 && end_ - begin_ > NEXIL_FETCH_MAX_META) {
      return std::unexpected(failure("the HTTP helper wrote past its end"));
    }
  }
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return {};
}

std::string FetchChild::exitText() const {
  base::proc::Result r;
  r.started = true;
  if (WIFEXITED(status_)) {
    r.exited = true;
    r.code = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    r.signal = WTERMSIG(status_);
  }
  return base::proc::ExitText(r);
}

Error FetchChild::endFailure(std::string_view payload) const {
  std::string_view why = payload.substr(1);
  return failure(why.empty() ? "transfer failed" : why, payload[0] == NEXIL_FETCH_TIMED_OUT ? ETIMEDOUT : 0);
}

// The frames stopped without an end: the helper died, or never ran
// because the loader could not find a library (which `lasting` tells).
Error FetchChild::earlyEnd(bool& lasting) {
  lasting = false;
  if (auto r = drainAndReap(); !r) return r.error();
  if (!sawFrame_) {
    if (auto at = errText_.find(kLoaderFailed); at != std::string::npos) {
      std::string text = errText_.substr(at + kLoaderFailed.size());
      if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
      lasting = true;
      return failure("cannot load libcurl.so.4: " + text);
    }
  }
  passStderr();
  return failure("the HTTP helper ended early: " + exitText());
}

std::expected<FetchHead, Error> FetchChild::head(bool& lasting) {
  lasting = false;
  for (;;) {
    Frame f;
    if (peekFrame(f)) {
      if ((f.tag != NEXIL_FETCH_HEAD && f.tag != NEXIL_FETCH_END) || f.len == 0 || f.len > NEXIL_FETCH_MAX_META) {
        return std::unexpected(failure("the HTTP helper broke off its reply"));
      }
      if (end_ - begin_ >= NEXIL_FETCH_FRAME_HEADER + f.len) {
        sawFrame_ = true;
        passStderr();
        std::string_view payload(in_.data() + begin_ + NEXIL_FETCH_FRAME_HEADER, f.len);
        begin_ += NEXIL_FETCH_FRAME_HEADER + f.len;
        if (f.tag == NEXIL_FETCH_END) {
          done_ = true;
          return std::unexpected(endFailure(payload));
        }
        std::vector<std::string_view> fields;
        if (!splitFields(payload, fields) || fields.size() < 2 || fields.size() % 2 != 0) {
          return std::unexpected(failure("the HTTP helper broke off its reply"));
        }
        FetchHead h;
        h.status = std::atoi(std::string(fields[0]).c_str());
        h.url = fields[1];
        for (std::size_t i = 2; i < fields.size(); i += 2) h.headers.emplace_back(fields[i], fields[i + 1]);
        return h;
      }
    }
    if (out_ < 0) return std::unexpected(earlyEnd(lasting));
    if (auto p = pump(); !p) return std::unexpected(p.error());
  }
}

std::expected<std::size_t, Error> FetchChild::read(char* buf, std::size_t n) {
  if (done_) return 0;
  for (;;) {
    if (dataLeft_ > 0 && end_ > begin_) {
      std::size_t k = std::min({n, dataLeft_, end_ - begin_});
      std::memcpy(buf, in_.data() + begin_, k);
      begin_ += k;
      dataLeft_ -= k;
      return k;
    }
    Frame f;
    if (dataLeft_ == 0 && peekFrame(f)) {
      if (f.tag == NEXIL_FETCH_DATA) {
        begin_ += NEXIL_FETCH_FRAME_HEADER;
        dataLeft_ = f.len;
        continue;
      }
      if (f.tag != NEXIL_FETCH_END || f.len == 0 || f.len > NEXIL_FETCH_MAX_META) {
        return std::unexpected(failure("the HTTP helper broke off its reply"));
      }
      if (end_ - begin_ >= NEXIL_FETCH_FRAME_HEADER + f.len) {
        std::string payload(in_.data() + begin_ + NEXIL_FETCH_FRAME_HEADER, f.len);
        begin_ += NEXIL_FETCH_FRAME_HEADER + f.len;
        if (payload[0] != NEXIL_FETCH_OK) return std::unexpected(endFailure(payload));
        if (auto r = drainAndReap(); !r) return std::unexpected(r.error());
        if (end_ != begin_ || !WIFEXITED(status_) || WEXITSTATUS(status_) != 0) {
          return std::unexpected(failure("the HTTP helper ended badly: " + exitText()));
        }
        done_ = true;
        return 0;
      }
    }
    if (out_ < 0) {
      bool lasting = false;
      return std::unexpected(earlyEnd(lasting));
    }
    if (auto p = pump(); !p) return std::unexpected(p.error());
  }
}

}  // namespace nexil::prebuilt::internal
