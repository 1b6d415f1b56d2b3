/*
 * Turns a 429 or 5xx response into one sentence that names the failing host. Cause tests the
 * status first, cuts the host out of the URL with detail::urlHost, and picks the GitHub wording
 * when either the host or the Server header points there. It works on the given response alone and
 * keeps no state.
 */
#include "nexil/netdown/netdown.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace nexil::netdown {

namespace {

// The code forge's main site, its user-content domain (raw files and
// release downloads) and its pages domain.
constexpr std::array<std::string_view, 3> kForgeHosts = {"github.com", "githubusercontent.com", "github.io"};
constexpr std::string_view kForgeStatus = "https://www.githubstatus.com";

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Host names are case-insensitive, so the comparison is too.
bool forgeHost(std::string_view host) {
  std::string h = lowered(host);
  for (std::string_view f : kForgeHosts) {
    if (h == f) return true;
    // The character before the suffix must be a dot: api.github.com matches, notgithub.com does
    // not.
    if (h.size() > f.size() && h.ends_with(f) && h[h.size() - f.size() - 1] == '.') return true;
  }
  return false;
}

bool servedByForge(const Response& r) {
  for (const auto& [name, value] : r.Header) {
    // The first Server header decides; a second one is not looked at.
    if (equalFold(name, "Server")) return lowered(value).find("github") != std::string::npos;
  }
  return false;
}

// port includes its colon; an empty text and a lone colon pass as well.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace detail {

std::string urlHost(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest;
  if (scheme != std::string_view::npos) {
    rest = url.substr(scheme + 3);
  } else if (url.starts_with("//")) {
    rest = url.substr(2);
  } else {
    return "";
  }
  // Cut first, so that an @ or a colon in the path, query or fragment is not taken for user info
  // or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // The colons in brackets belong to an IPv6 address, so this returns before the port is looked
  // for.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::string(rest.substr(1));
    return std::string(rest.substr(1, close - 1));
  }
  // A tail that is no number stays in the host: "h:99" gives "h", "h:x" stays "h:x".
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && validOptionalPort(rest.substr(colon))) {
    rest = rest.substr(0, colon);
  }
  return std::string(rest);
}

}  // namespace detail

std::string Cause(const Response* r) {
  if (r == nullptr) return "";
  if (r->Status != 429 && (r->Status < 500 || r->Status > 599)) return "";
  std::string host = detail::urlHost(r->URL);
  // The host may be empty here; the Server header can still select the GitHub sentence.
  if (forgeHost(host) || servedByForge(*r)) {
    return fmt::format(
        "GitHub is having trouble right now (HTTP {} from {}). That's GitHub, not nexil or your system: try again in "
        "a while ({})",
        r->Status, host, kForgeStatus);
  }
  return fmt::format(
      "{} is having trouble right now (HTTP {}). That's that server, not nexil or your system: try again in a while",
      host, r->Status);
}

}  // namespace nexil::netdown
