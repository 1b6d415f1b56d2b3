#include "nexil/prebuilt/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/netdown/netdown.h"
#include "nexil/payload/error.h"
#include "nexil/prebuilt/url.h"

namespace nexil::prebuilt {

namespace {

using namespace std::chrono_literals;

constexpr long kRequestSeconds = 900;
constexpr long kMaxRedirects = 10;
constexpr std::uint64_t kArtifactLimit = std::uint64_t{1} << 30;
// How long one wait on the transfer may last before the context is asked
// again.
constexpr int kPollMs = 50;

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

// The few libcurl functions the client calls, looked up in the library
// once a download first needs HTTP. Linked in, libcurl would make every
// start of nexil map some thirty shared libraries that most runs never
// use; a file:// mirror never loads it.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_multi_cleanup) multi_cleanup;
};

template <class Fn>
bool resolve(void* lib, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

std::string dlText() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

// The table, or why the library could not be had. Only a success is kept:
// the library is never closed, so the table stays valid.
std::expected<const Curl*, std::string> loadCurl() {
  static std::mutex mu;
  static Curl table;
  static void* loaded = nullptr;
  static std::string loadedName;
  std::lock_guard lock(mu);
  const char* name = detail::curlLibrary;
  if (loaded && loadedName == name) return &table;
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::unexpected("cannot load " + std::string(name) + ": " + dlText());
  Curl t{};
  bool ok = resolve(lib, t.global_init, "curl_global_init") && resolve(lib, t.easy_init, "curl_easy_init") &&
            resolve(lib, t.easy_setopt, "curl_easy_setopt") && resolve(lib, t.easy_getinfo, "curl_easy_getinfo") &&
            resolve(lib, t.easy_cleanup, "curl_easy_cleanup") &&
            resolve(lib, t.easy_strerror, "curl_easy_strerror") && resolve(lib, t.multi_init, "curl_multi_init") &&
            resolve(lib, t.multi_add_handle, "curl_multi_add_handle") &&
            resolve(lib, t.multi_remove_handle, "curl_multi_remove_handle") &&
            resolve(lib, t.multi_perform, "curl_multi_perform") &&
            resolve(lib, t.multi_info_read, "curl_multi_info_read") &&
            resolve(lib, t.multi_poll, "curl_multi_poll") &&
            resolve(lib, t.multi_strerror, "curl_multi_strerror") &&
            resolve(lib, t.multi_cleanup, "curl_multi_cleanup");
  if (!ok) return std::unexpected("cannot use " + std::string(name) + ": " + dlText());
  // Once per library: dlopen of a name already loaded returns the same one.
  if (lib != loaded && t.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected("cannot start " + std::string(name));
  }
  table = t;
  loaded = lib;
  loadedName = name;
  return &table;
}

// One GET on a fresh handle, driven through the multi interface so that
// the body can be pulled a buffer at a time and the context asked between
// waits.
class HttpBody : public Body {
 public:
  HttpBody(const Context& ctx, std::string url, const Curl& curl, Redirects redirects)
      : ctx_(ctx), url_(std::move(url)), curl_(&curl), redirects_(redirects) {}
  ~HttpBody() override {
    if (multi_ && easy_) curl_->multi_remove_handle(multi_, easy_);
    if (easy_) curl_->easy_cleanup(easy_);
    if (multi_) curl_->multi_cleanup(multi_);
  }
  HttpBody(const HttpBody&) = delete;
  HttpBody& operator=(const HttpBody&) = delete;

  std::expected<void, Error> start() {
    multi_ = curl_->multi_init();
    easy_ = curl_->easy_init();
    if (!multi_ || !easy_) return std::unexpected(Error("Get " + gofmt::Quote(url_) + ": out of memory"));
    errbuf_[0] = '\0';
    curl_->easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_->easy_setopt(easy_, CURLOPT_USERAGENT, "nexil-cli");
    curl_->easy_setopt(easy_, CURLOPT_TIMEOUT, kRequestSeconds);
    curl_->easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_->easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_->easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                       redirects_ == Redirects::HTTPSOnly ? "https" : "http,https");
    curl_->easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl reads the proxy variables itself, but not this one.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_->easy_setopt(easy_, CURLOPT_CAINFO, ca);
    curl_->easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_->easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpBody::onHeader);
    curl_->easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpBody::onData);
    curl_->easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_->multi_add_handle(multi_, easy_);
    return {};
  }

  // Drives the transfer until the final response's headers are in or it
  // ended; a failure is the transport's.
  std::expected<void, Error> awaitHeaders() {
    while (!headersDone_ && !done_) {
      if (auto e = step(); !e) return e;
    }
    if (done_ && result_ != CURLE_OK) return std::unexpected(transportError());
    return {};
  }

  long status() const {
    long code = 0;
    curl_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  std::string effectiveURL() const {
    char* u = nullptr;
    curl_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &u);
    return u ? u : url_;
  }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  std::expected<std::size_t, Error> read(char* buf, std::size_t n) override {
    while (pos_ == buf_.size() && !done_) {
      buf_.clear();
      pos_ = 0;
      if (auto e = step(); !e) return std::unexpected(e.error());
    }
    if (pos_ < buf_.size()) {
      std::size_t k = std::min(n, buf_.size() - pos_);
      std::memcpy(buf, buf_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    if (result_ != CURLE_OK) return std::unexpected(transportError());
    return 0;
  }

 private:
  std::expected<void, Error> step() {
    if (auto e = ctx_.err(); !e) {
      return std::unexpected(Error("Get " + gofmt::Quote(url_) + ": " + e.error().text, e.error().code));
    }
    std::size_t before = buf_.size();
    bool headersBefore = headersDone_;
    int running = 0;
    CURLMcode mc = curl_->multi_perform(multi_, &running);
    if (mc != CURLM_OK) return std::unexpected(Error("Get " + gofmt::Quote(url_) + ": " + curl_->multi_strerror(mc)));
    int left = 0;
    while (CURLMsg* m = curl_->multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    // Wait for the socket only when this round brought nothing new.
    if (!done_ && buf_.size() == before && headersDone_ == headersBefore) {
      curl_->multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    return {};
  }

  Error transportError() const {
    std::string why = errbuf_[0] ? std::string(errbuf_) : std::string(curl_->easy_strerror(result_));
    return Error("Get " + gofmt::Quote(url_) + ": " + why, result_ == CURLE_OPERATION_TIMEDOUT ? ETIMEDOUT : 0);
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* b = static_cast<HttpBody*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or an interim answer).
      b->headers_.clear();
      b->headersDone_ = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = b->status();
      bool redirect = code >= 300 && code < 400 && b->hasHeader("Location");
      if (code >= 200 && !redirect) b->headersDone_ = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      b->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* b = static_cast<HttpBody*>(self);
    b->headersDone_ = true;
    b->buf_.append(data, size * count);
    return size * count;
  }

  bool hasHeader(std::string_view name) const {
    for (const auto& [k, v] : headers_) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
    }
    return false;
  }

  Context ctx_;
  std::string url_;
  const Curl* curl_;
  Redirects redirects_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headersDone_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string buf_;
  std::size_t pos_ = 0;
};

Opened openFile(const URL& u) {
  if (!u.path.starts_with("/")) return {std::unexpected(Error("expected an absolute mirror file")), false};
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
  // Another attempt would find the library just as missing.
  auto curl = loadCurl();
  if (!curl) return {std::unexpected(Error("Get " + gofmt::Quote(url) + ": " + curl.error())), false};
  auto body = std::make_unique<HttpBody>(ctx, url, **curl, redirects);
  if (auto s = body->start(); !s) return {std::unexpected(s.error()), false};
  if (auto h = body->awaitHeaders(); !h) return {std::unexpected(h.error()), static_cast<bool>(ctx.err())};
  long code = body->status();
  if (code == 200) return {std::move(body), true};
  netdown::Response r{static_cast<int>(code), body->headers(), body->effectiveURL()};
  std::string text = netdown::Cause(r);
  if (text.empty()) {
    auto final = parseURL(r.URL);
    text = "HTTP " + std::to_string(code) + " from " + (final ? final->hostname() : std::string());
  }
  return {std::unexpected(Error(text)), code >= 500 || code == 429};
}

// One attempt: the body copied into `fd` and the digest. `retryable`
// comes in as openURL's answer and goes out as the attempt's.
std::expected<std::string, Error> copyBody(const Context& ctx, Body& body, int fd, std::string_view name,
                                           bool& retryable) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    retryable = false;
    return std::unexpected(Error("sha256: cannot start the digest"));
  }
  contextReader r(ctx, body);
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t room = kArtifactLimit + 1 - total;
    if (room == 0) break;
    auto n = r.read(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (base::write_all(fd, std::string_view(buf.data(), *n)) != 0) {
      return std::unexpected(systemError("write", name, errno));
    }
    EVP_DigestUpdate(md.get(), buf.data(), *n);
    total += *n;
  }
  if (total > kArtifactLimit) {
    retryable = false;
    return std::unexpected(Error("runtime archive is too large"));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &len);
  return base::hex(sum, len);
}

}  // namespace

const char* detail::curlLibrary = "libcurl.so.4";

Error artifactError(const Error& cause) {
  Error e = wrap(kErrArtifact, cause);
  e.artifact = true;
  return e;
}

std::expected<std::size_t, Error> contextReader::read(char* buf, std::size_t n) {
  if (auto e = ctx_.err(); !e) return std::unexpected(e.error());
  return r_.read(buf, n);
}

Opened openURL(const Context& ctx, const std::string& url, Redirects redirects) {
  auto u = parseURL(url);
  if (!u) return {std::unexpected(u.error()), false};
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
    auto file = dir.open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file) return std::unexpected(Error(file.error()));

    Opened o = openURL(ctx, url, redirects);
    bool retryable = o.retryable;
    std::expected<std::string, Error> sum = std::unexpected(Error());
    if (o.body) {
      sum = copyBody(ctx, **o.body, file->fd(), name, retryable);
      o.body->reset();
    } else {
      sum = std::unexpected(o.body.error());
    }
    auto closed = file->close(name);
    if (sum && !closed) sum = std::unexpected(Error(closed.error()));

    if (sum) {
      if (*sum == expected) return {};
      Error e(std::string(kErrArtifact) + ": checksum mismatch");
      e.artifact = true;
      return std::unexpected(e);
    }
    failure = sum.error();
    if (!retryable || !ctx.err() || attempt == 3) break;
    if (auto w = ctx.wait(attempt == 1 ? 1s : 2s); !w) return std::unexpected(artifactError(w.error()));
  }
  return std::unexpected(artifactError(failure));
}

}  // namespace nexil::prebuilt
