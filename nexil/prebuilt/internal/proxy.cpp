#include "nexil/prebuilt/internal/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/url.h"

namespace nexil::prebuilt::internal {

namespace {

using IP = std::array<unsigned char, 16>;

// An address in its 16-byte form, IPv4 mapped, as Go compares them.
std::optional<IP> parseIP(const std::string& s) {
  IP ip{};
  unsigned char v4[4];
  if (::inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip[10] = ip[11] = 0xff;
    for (int i = 0; i < 4; ++i) ip[12 + i] = v4[i];
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool isV4(const IP& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const IP& ip) {
  if (isV4(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

struct CIDR {
  IP net;
  int bits;  // of the 16-byte form
};

// "a.b.c.d/n" or "v6/n", as net.ParseCIDR takes them.
std::optional<CIDR> parseCIDR(const std::string& s) {
  auto slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto ip = parseIP(s.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string digits = s.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  bool v4 = s.substr(0, slash).find(':') == std::string::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  return CIDR{*ip, v4 ? n + 96 : n};
}

bool contains(const CIDR& c, const IP& ip) {
  for (int bit = 0; bit < c.bits; ++bit) {
    int mask = 0x80 >> (bit % 8);
    if ((c.net[bit / 8] & mask) != (ip[bit / 8] & mask)) return false;
  }
  return true;
}

// net.SplitHostPort: "host:port" or "[v6]:port".
bool splitHostPort(const std::string& s, std::string& host, std::string& port) {
  if (!s.empty() && s.front() == '[') {
    auto end = s.find(']');
    if (end == std::string::npos || end + 1 >= s.size() || s[end + 1] != ':') return false;
    host = s.substr(1, end - 1);
    port = s.substr(end + 2);
    return port.find(':') == std::string::npos;
  }
  auto colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  host = s.substr(0, colon);
  if (host.find(':') != std::string::npos) return false;
  port = s.substr(colon + 1);
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

struct NoProxy {
  bool all = false;
  struct IPMatch {
    IP ip;
    std::string port;
  };
  struct DomainMatch {
    std::string host;  // with its leading "."
    std::string port;
    bool matchHost;
  };
  std::vector<CIDR> cidrs;
  std::vector<IPMatch> ips;
  std::vector<DomainMatch> domains;
};

NoProxy parseNoProxy(std::string_view list) {
  NoProxy np;
  while (true) {
    auto comma = list.find(',');
    std::string p = lower(trim(list.substr(0, comma)));
    if (!p.empty()) {
      if (p == "*") {
        np.all = true;
        return np;
      }
      if (auto c = parseCIDR(p)) {
        np.cidrs.push_back(*c);
      } else {
        std::string host, port;
        bool split = splitHostPort(p, host, port);
        if (split && host.empty()) {
          // A port without a host: malformed, and ignored.
        } else {
          if (!split) host = p;
          if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
          if (auto ip = parseIP(host)) {
            np.ips.push_back({*ip, port});
          } else if (!host.empty()) {
            if (host.starts_with("*.")) host = host.substr(1);
            bool matchHost = host.front() != '.';
            if (matchHost) host = "." + host;
            np.domains.push_back({host, port, matchHost});
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return np;
}

bool useProxy(const NoProxy& np, const std::string& addr) {
  std::string host, port;
  if (!splitHostPort(addr, host, port)) return false;
  if (host == "localhost") return false;
  auto ip = parseIP(host);
  if (ip && isLoopback(*ip)) return false;
  if (np.all) return false;
  host = lower(trim(host));
  if (ip) {
    for (const auto& c : np.cidrs)
      if (contains(c, *ip)) return false;
    for (const auto& m : np.ips)
      if (m.ip == *ip && (m.port.empty() || m.port == port)) return false;
  }
  for (const auto& m : np.domains) {
    if (host.ends_with(m.host) || (m.matchHost && host == m.host.substr(1))) {
      if (m.port.empty() || m.port == port) return false;
    }
  }
  return true;
}

// The proxy setting as a URL: one without a scheme or host is read again
// as an http:// address.
std::expected<std::string, Error> parseProxy(const std::string& proxy) {
  auto u = parseURL(proxy);
  if (!u || u->scheme.empty() || u->host.empty()) {
    if (auto again = parseURL("http://" + proxy)) return again->string();
  }
  if (!u) return std::unexpected(Error("invalid proxy address " + gofmt::Quote(proxy) + ": " + u.error().text));
  return u->string();
}

}  // namespace

std::expected<std::string, Error> proxyFromEnvironment(std::string_view url,
                                                       const std::function<std::string(const char*)>& getenv) {
  auto get = [&](const char* name) -> std::string {
    if (getenv) return getenv(name);
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  auto either = [&](const char* upper, const char* lower) {
    std::string v = get(upper);
    return v.empty() ? get(lower) : v;
  };
  auto u = parseURL(url);
  if (!u) return std::string();
  std::string setting;
  if (u->scheme == "https") {
    setting = either("HTTPS_PROXY", "https_proxy");
  } else if (u->scheme == "http") {
    setting = either("HTTP_PROXY", "http_proxy");
  }
  if (setting.empty()) return std::string();
  auto proxy = parseProxy(setting);
  if (!proxy) return proxy;
  if (u->scheme == "http" && !get("REQUEST_METHOD").empty()) {
    return std::unexpected(
        Error("refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy"));
  }
  std::string port;
  if (auto colon = u->host.rfind(':'); colon != std::string::npos && u->host.find(']', colon) == std::string::npos) {
    port = u->host.substr(colon + 1);
  }
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";
  std::string host = u->hostname();
  std::string addr = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  if (!useProxy(parseNoProxy(either("NO_PROXY", "no_proxy")), addr)) return std::string();
  return *proxy;
}

}  // namespace nexil::prebuilt::internal
