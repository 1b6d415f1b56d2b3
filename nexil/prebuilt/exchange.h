// One HTTP exchange for a client that decides every hop itself: no
// redirect is followed (a 3xx comes back with its Location), and every
// response comes with its status as Go's client words it, its headers
// and, when asked, its body, whatever the status. The request reaches the
// libcurl helper off its command line, so a token among its headers never
// shows in a process listing. Every failure reads "Get "<url>": …".
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/internal/fetch_child.h"

namespace nexil::prebuilt {

// What an exchange sends.
struct Request {
  std::string method = "GET";  // GET or POST
  // "Name: value" lines.
  std::vector<std::string> headers;
  std::string body;  // a POST's
};

struct Response {
  int code = 0;
  // "404 Not Found": the code and its standard text.
  std::string status;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header, its name matched without regard to
  // case; empty when there is none.
  std::string header(std::string_view name) const;
};

// Go's http.StatusText: the standard reason of a status code, or empty.
std::string_view statusText(int code);

class Exchange {
 public:
  Exchange(const Context& ctx, std::string url);

  // Sends the request; `seconds` (1 to 900, 0: 900) bounds the whole
  // exchange in the helper, beside the context's deadline.
  std::expected<Response, Error> send(const Request& request, int seconds = 0);

  // The body after send(): at most `max` bytes, the helper stopped there
  // when more would come; a body cut short or a failed transfer fails.
  std::expected<std::string, Error> body(std::size_t max);

 private:
  std::unique_ptr<internal::FetchChild> child_;
};

}  // namespace nexil::prebuilt
