/*
 * Opens a URL as a stream, copies it to a file while hashing it, and starts over when a failure
 * may pass. download drives each attempt: it truncates the destination, lets openURL pick a mirror
 * file or a helper child, then has copyBody pull the bytes through contextReader. A retryable flag
 * follows that path: the opener sets it, copyBody clears it for an oversized body, and download
 * weighs it with the context and the attempt count. Errors stay plain until download marks them as
 * the artifact's.
 */
#include "nexil/prebuilt/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/netdown/netdown.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"
#include "nexil/prebuilt/internal/fetch_child.h"
#include "nexil/prebuilt/url.h"

namespace nexil::prebuilt {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kArtifactLimit = std::uint64_t{1} << 30;

class FileBody : public Body {
 public:
  explicit FileBody(payload::File f, std::string path) : f_(std::move(f)), path_(std::move(path)) {}
  std::expected<std::size_t, Error> read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(f_.fd(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(systemError("read", path_, errno));
    }
  }

 private:
  payload::File f_;
  std::string path_;
};

// One GET, run by the helper in a child process.
class HttpBody : public Body {
 public:
  HttpBody(const Context& ctx, const std::string& url) : child_(ctx, url) {}
  std::expected<std::size_t, Error> read(char* buf, std::size_t n) override { return child_.read(buf, n); }
  // Exposed because start() and head() have to succeed before the body is read.
  internal::FetchChild& child() { return child_; }

 private:
  internal::FetchChild child_;
};

Opened openFile(const URL& u) {
  if (!u.path.starts_with("/")) return {std::unexpected(Error("expected an absolute mirror file")), false};
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can refuse
  // it.
  int fd = ::open(u.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {std::unexpected(systemError("open", u.path, errno)), false};
  payload::File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return {std::unexpected(Error("not a regular mirror file")), false};
  }
  return {std::make_unique<FileBody>(std::move(f), u.path), false};
}

Opened openHTTP(const Context& ctx, const std::string& url, Redirects redirects) {
  auto body = std::make_unique<HttpBody>(ctx, url);
  // Another attempt would find the helper just as unable to start.
  auto started = body->child().start(redirects == Redirects::HTTPSOnly ? "https" : "http,https", detail::fetchProgram);
  if (!started) return {std::unexpected(started.error()), false};
  bool lasting = false;
  auto head = body->child().head(lasting);
  // A context that has ended makes the failure final, as does one the child reports as lasting.
  if (!head) return {std::unexpected(head.error()), !lasting && static_cast<bool>(ctx.err())};
  if (head->status == 200) return {std::move(body), true};
  netdown::Response r{head->status, std::move(head->headers), head->url};
  std::string text = netdown::Cause(r);
  if (text.empty()) {
    auto final = parseURL(r.URL);
    text = "HTTP " + std::to_string(head->status) + " from " + (final ? final->hostname() : std::string());
  }
  // A 404 is final, while 429 and anything from 500 up may pass on another attempt.
  return {std::unexpected(Error(text)), head->status >= 500 || head->status == 429};
}

// One attempt: the body copied into `fd` and the digest. `retryable`
// comes in as openURL's answer and goes out as the attempt's.
std::expected<std::string, Error> copyBody(const Context& ctx, Body& body, int fd, std::string_view name,
                                           bool& retryable) {
  auto hash = payload::newSha256();
  contextReader r(ctx, body);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    // One byte beyond the limit is let in to tell a full body from an oversized one: at total
    // 1073741824 the room is 1, and only a body with more to give fills it, taking total over the
    // limit.
    std::uint64_t room = kArtifactLimit + 1 - total;
    if (room == 0) break;
    auto n = r.read(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (base::write_all(fd, std::string_view(buf.data(), *n)) != 0) {
      return std::unexpected(systemError("write", name, errno));
    }
    hash->update(std::string_view(buf.data(), *n));
    total += *n;
  }
  if (total > kArtifactLimit) {
    // Overrides the opener's true, so an oversized body is not fetched again.
    retryable = false;
    return std::unexpected(Error("runtime archive is too large"));
  }
  return hash->hex();
}

}  // namespace

const char* detail::fetchProgram = nullptr;

Error artifactError(const Error& cause) {
  Error e = wrap(kErrArtifact, cause);
  e.artifact = true;
  return e;
}

std::expected<std::size_t, Error> contextReader::read(char* buf, std::size_t n) {
  // A false result means the context has ended: its error comes back and the source is not
  // touched.
  if (auto e = ctx_.err(); !e) return std::unexpected(e.error());
  return r_.read(buf, n);
}

Opened openURL(const Context& ctx, const std::string& url, Redirects redirects) {
  auto u = parseURL(url);
  if (!u) return {std::unexpected(u.error()), false};
  // A file URL that fails one of these tests, even by a bare "?", falls through to the unsupported
  // error below.
  if (u->scheme == "file" && (u->host.empty() || u->host == "localhost") && u->rawQuery.empty() &&
      !u->forceQuery && !u->hasFragment) {
    return openFile(*u);
  }
  if (u->scheme == "http" || u->scheme == "https") return openHTTP(ctx, url, redirects);
  return {std::unexpected(Error("unsupported runtime download URL")), false};
}

std::expected<void, Error> download(const Context& ctx, const payload::Root& dir, const std::string& url,
                                    std::string_view name, std::string_view expected, Redirects redirects) {
  Error failure;
  for (int attempt = 1;; ++attempt) {
    // Truncating on each attempt discards what a failed one wrote, so the file and the digest
    // cover the same bytes.
    auto file = dir.open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file) return std::unexpected(Error(file.error()));

    Opened o = openURL(ctx, url, redirects);
    bool retryable = o.retryable;
    std::expected<std::string, Error> sum = std::unexpected(Error());
    if (o.body) {
      sum = copyBody(ctx, **o.body, file->fd(), name, retryable);
      // Ends the source, and with it the helper child, before any wait.
      o.body->reset();
    } else {
      sum = std::unexpected(o.body.error());
    }
    auto closed = file->close(name);
    // A close error counts only after a complete copy; otherwise the earlier failure is kept.
    if (sum && !closed) sum = std::unexpected(Error(closed.error()));

    if (sum) {
      if (*sum == expected) return {};
      Error e(std::string(kErrArtifact) + ": checksum mismatch");
      e.artifact = true;
      return std::unexpected(e);
    }
    failure = sum.error();
    if (!retryable || !ctx.err() || attempt == 3) break;
    // A wait cut short reports the context's error in place of the attempt's failure.
    if (auto w = ctx.wait(attempt == 1 ? 1s : 2s); !w) return std::unexpected(artifactError(w.error()));
  }
  return std::unexpected(artifactError(failure));
}

}  // namespace nexil::prebuilt
