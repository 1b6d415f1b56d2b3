/*
 * Sends an HTTP request through a helper child and returns the answer in two steps, first the head
 * and then the body. send fills the helper's request, starts the child and turns its head into a
 * Response; body reads on from the same child, so it belongs after a successful send. Status codes
 * are not judged here: the code in the head is passed on for the caller to test.
 */
#include "nexil/prebuilt/exchange.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/proc.h"
#include "base/write_all.h"
#include "nexil/prebuilt/http.h"

namespace nexil::prebuilt {

namespace {

struct Reason {
  int code;
  std::string_view text;
};

constexpr auto kReasons = std::to_array<Reason>({
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
    {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
    {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
    {412, "Precondition Failed"}, {413, "Request Entity Too Large"}, {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

}  // namespace

// Empty for a code outside the table, and send then leaves the number alone: 404 becomes "404 Not
// Found", 299 stays "299".
std::string_view statusText(int code) {
  for (const Reason& r : kReasons)
    if (r.code == code) return r.text;
  return {};
}

// Names match without regard to case, and the lengths are compared first because strncasecmp,
// limited to one length, would accept a mere prefix. The first match wins; an absent header and an
// empty one both give an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

Exchange::Exchange(const Context& ctx, std::string url)
    : child_(std::make_unique<internal::FetchChild>(ctx, std::move(url))) {}

std::expected<Response, Error> Exchange::send(const Request& request, int seconds) {
  internal::FetchRequest req;
  req.method = request.method;
  req.headers = request.headers;
  req.redirectProtocols.clear();
  req.anyStatusBody = true;
  // Zero or a negative limit stands for 900 seconds.
  req.seconds = seconds > 0 ? seconds : 900;
  // The body comes from a memory file the helper reads as it sends.
  int bodyFd = -1;
  // Closes the memory file on every way out of send, the error returns included. It holds a
  // reference, so it sees the descriptor opened later; -1 means that there is none.
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{bodyFd};
  if (!request.body.empty()) {
    bodyFd = ::memfd_create("nexil-request-body", MFD_CLOEXEC);
    // Writing leaves the offset at the end of the file; without the seek, a read from the current
    // offset would find no body.
    if (bodyFd < 0 || base::write_all(bodyFd, request.body) != 0 || ::lseek(bodyFd, 0, SEEK_SET) != 0)
      return std::unexpected(Error("memfd_create: " + base::proc::ErrnoText(errno)));
    req.bodyFd = bodyFd;
    req.bodyLength = static_cast<long long>(request.body.size());
  }
  auto started = child_->start(req, detail::fetchProgram);
  if (!started) return std::unexpected(started.error());
  bool lasting = false;
  auto head = child_->head(lasting);
  if (!head) return std::unexpected(head.error());
  Response r;
  r.code = head->status;
  r.status = std::to_string(head->status);
  if (std::string_view text = statusText(head->status); !text.empty()) r.status += " " + std::string(text);
  r.url = std::move(head->url);
  r.headers = std::move(head->headers);
  return r;
}

// Stops at the end of the body or at max bytes. Reaching max is no error, so a longer body is cut
// there and looks like a complete one of that length. A failed read discards what was gathered.
std::expected<std::string, Error> Exchange::body(std::size_t max) {
  std::string out;
  char buf[1 << 16];
  while (out.size() < max) {
    // Asks for no more than is still allowed: with a max of 100000 and a first read of 65536, the
    // next asks for 34464.
    auto got = child_->read(buf, std::min(sizeof buf, max - out.size()));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

}  // namespace nexil::prebuilt
