// One sentence for an HTTP response that shows a server-side failure, so the
// user learns the fault lies with the server, not with nexil or their system.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nexil::netdown {

// What Cause needs of an HTTP response.
struct Response {
  int Status = 0;
  // Response headers as received; names are matched without regard to case.
  std::vector<std::pair<std::string, std::string>> Header;
  // The URL of the request this response answers (after redirects, the
  // last one); empty when unknown.
  std::string URL;
};

// The sentence for a 429 or 5xx response, else the empty text; `r` may be
// null (no response at all).
std::string Cause(const Response* r);
inline std::string Cause(const Response& r) { return Cause(&r); }

namespace detail {
// The host name of a URL without port or IPv6 brackets; empty when the URL
// has no authority part.
std::string urlHost(std::string_view url);
}  // namespace detail

}  // namespace nexil::netdown
