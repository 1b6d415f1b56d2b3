// One HTTP(S) request run by the nexil-fetch helper in a child process:
// nexil is linked statically and cannot load libcurl itself. The helper's
// bytes are built into nexil and run from a memory file (nexil-fetch.c
// describes what the two say to each other). Every failure reads as Go's
// client put it, "Get "<url>": …" or "Post "<url>": …".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt::internal {

struct FetchHead {
  int status = 0;
  std::string url;  // where the redirects led
  std::vector<std::pair<std::string, std::string>> headers;
};

// How a request finds its proxy.
enum class Proxy {
  // The variables as libcurl reads them.
  Libcurl,
  // Go's rules (proxyFromEnvironment): HTTP_PROXY, HTTPS_PROXY, NO_PROXY
  // in either case, never for this machine's own addresses.
  Environment,
};

struct FetchRequest {
  std::string method = "GET";  // GET or POST
  // "Name: value" lines, sent as given. A POST sends no Content-Type
  // unless one is here, and never asks the server to confirm the body.
  std::vector<std::string> headers;
  // A POST's body: `bodyLength` bytes read from `bodyFd` (which stays the
  // caller's) as they are sent, with that Content-Length; -1 and -1: an
  // empty body.
  int bodyFd = -1;
  long long bodyLength = -1;
  // Where a redirect may lead ("http,https", "https"); empty: no redirect
  // is followed, and a 3xx is the answer.
  std::string redirectProtocols = "http,https";
  std::string userAgent;  // empty: "nexil-cli"
  int seconds = 900;      // the whole transfer, 1 to 900; 0: no limit
  // How long the final response's headers may take once the request is
  // out (checked about once a second); 0: no limit of their own.
  int headSeconds = 0;
  int connectSeconds = 0;  // 0: libcurl's own
  // Whether the body of every status is handed on, or a 200's alone.
  bool anyStatusBody = false;
  Proxy proxy = Proxy::Libcurl;
};

// `bytes` in a close-on-exec memory file named `name`, read from its
// start: a body for `FetchRequest::bodyFd`, which the caller closes.
// Errors: "memfd_create: <why>", "write: <why>".
std::expected<int, std::string> memoryFile(const char* name, std::string_view bytes);

class FetchChild {
 public:
  FetchChild(const Context& ctx, std::string url);
  // Kills the helper if it still runs, and reaps it.
  ~FetchChild();
  FetchChild(const FetchChild&) = delete;
  FetchChild& operator=(const FetchChild&) = delete;

  // Starts the helper from the program file `program`, or from the bytes
  // built in when it is null. A failure here would meet the next attempt
  // too. An empty `userAgent` leaves the helper's own ("nexil-cli");
  // `seconds` (1 to 900; 0: 900) bounds the transfer in the helper itself,
  // beside the context's deadline.
  std::expected<void, Error> start(std::string_view redirectProtocols, const char* program,
                                   std::string_view userAgent = {}, int seconds = 0);
  // The request `req` to this child's URL. Its body's descriptor is read
  // by the helper alone.
  std::expected<void, Error> start(const FetchRequest& req, const char* program);

  // The final response's head. `lasting` tells a failure that another
  // attempt would meet again (libcurl missing on this machine).
  std::expected<FetchHead, Error> head(bool& lasting);

  // Body bytes, as soon as the helper has any; 0 only once it reported
  // the transfer complete and exited cleanly.
  std::expected<std::size_t, Error> read(char* buf, std::size_t n);

 private:
  struct Frame {
    char tag = 0;
    std::size_t len = 0;
  };
  bool peekFrame(Frame& f) const;
  std::expected<void, Error> pump();
  std::expected<void, Error> drainAndReap();
  void takeStderr(std::string_view text);
  void passStderr();
  std::string exitText() const;
  Error failure(std::string_view why, int code = 0) const;
  Error endFailure(std::string_view payload) const;
  Error earlyEnd(bool& lasting);

  Context ctx_;
  std::string url_;
  std::string op_ = "Get";  // the method as Go names it in errors
  pid_t pid_ = -1;
  int status_ = 0;  // wait status once reaped
  int out_ = -1, err_ = -1;
  std::vector<char> in_;
  std::size_t begin_ = 0, end_ = 0;
  std::size_t dataLeft_ = 0;  // of the data frame being read
  bool sawFrame_ = false;
  bool done_ = false;
  std::string errText_;  // the helper's standard error until its first frame
};

}  // namespace nexil::prebuilt::internal
