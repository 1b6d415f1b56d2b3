/*
 * Parses, changes and prints URLs in the manner of Go's net/url, and reads and writes query
 * strings. A URL holds its path decoded, with the written form kept beside it only where the
 * default escaping would not reproduce it; setPath stores that pair and escapedPath chooses
 * between them when printing. parseURL cuts the text into parts, string puts them together again,
 * and joinURLPath does both around a change of the path. Query strings have escaping rules of
 * their own, in which a space is a plus sign.
 */
#include "nexil/prebuilt/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include "base/path.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::prebuilt {

namespace {

// Selects which characters may stand unescaped: a fragment allows a few that a path does not.
enum class Mode { Path, Fragment };

// "%" falls through to false, so a literal percent sign in decoded text is written as %25. "?" is
// refused too, since in a path it would begin the query; escape admits it for fragments.
bool unreservedOrPath(char c, Mode mode) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return true;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    case '!': case '(': case ')': case '*':
      return mode == Mode::Fragment;
    default:
      return false;
  }
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives table indexes from 0 to 15: 0xC3 becomes %C3.
  for (unsigned char c : s) {
    if (unreservedOrPath(static_cast<char>(c), mode) || (mode == Mode::Fragment && c == '?')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Gives -1 for anything that is not a hex digit, which the callers test before computing a byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plus sign stays a plus sign here, unlike in queryUnescape. The failure is only the reason;
// callers wrap it with the full text through parseError.
std::expected<std::string, std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the percent sign. In "a%4" i is 1 and the size 3, so it is
    // refused before s[3] is read; in "%41" both digits are there and give "A".
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      // substr stops at the end of the text, so a cut-off escape is quoted as far as it goes.
      std::string_view bad = s.substr(i, 3);
      return std::unexpected("invalid URL escape " + gofmt::Quote(bad));
    }
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

Error parseError(std::string_view text, std::string_view reason) {
  return Error("parse " + gofmt::Quote(text) + ": " + std::string(reason));
}

// "/a%2Fb" decodes to "/a/b", which would be escaped as "/a/b", so the raw form is kept. "/a%20b"
// is reproduced exactly, so rawPath stays empty.
void setPath(URL& u, std::string_view raw, std::string decoded) {
  u.path = std::move(decoded);
  u.rawPath = escape(u.path, Mode::Path) == raw ? std::string() : std::string(raw);
}

}  // namespace

// Strips the port and the brackets: "[::1]:8080" gives "::1" and "name:80" gives "name". Without a
// closing bracket, everything after the opening one is returned.
std::string URL::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    auto end = h.find(']');
    return std::string(end == std::string_view::npos ? h.substr(1) : h.substr(1, end - 1));
  }
  auto colon = h.rfind(':');
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string URL::escapedPath() const {
  if (!rawPath.empty()) {
    auto decoded = unescape(rawPath);
    // The raw form counts only while it still decodes to `path`, so code that changes `path` alone
    // gets fresh escaping and not a stale text.
    if (decoded && *decoded == path) return rawPath;
  }
  // The path rules would turn a lone asterisk into %2A.
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::string() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!host.empty() || !path.empty() || hasUser) out += "//";
      if (hasUser) out += userinfo + "@";
      out += host;
    }
    std::string p = escapedPath();
    // Keeps a path without a leading slash from running into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first element holds a colon would read as
      // a scheme.
      auto slash = p.find('/');
      // "a:b" is printed as "./a:b". Without a slash, substr takes the whole path.
      if (p.substr(0, slash).find(':') != std::string::npos) out += "./";
    }
    out += p;
  }
  // forceQuery keeps a bare "?" that had nothing after it.
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (hasFragment) out += "#" + escape(fragment, Mode::Fragment);
  return out;
}

// Cuts the fragment, scheme, query and authority off `rest` in that order and leaves the path. The
// order matters: a "?" inside the fragment starts no query, and a "/" inside the query belongs to
// no path.
std::expected<URL, Error> parseURL(std::string_view text) {
  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = unescape(rest.substr(hash + 1));
    if (!frag) return std::unexpected(parseError(text, frag.error()));
    u.fragment = *frag;
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  // The fragment is already gone, so its characters are not checked here.
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7f) return std::unexpected(parseError(text, "net/url: invalid control character in URL"));
  }
  if (rest.empty()) return u;

  // Looks for a scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon. Any other
  // character ends the search without one, so "a/b:c" has no scheme.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(parseError(text, "missing protocol scheme"));
      u.scheme = std::string(rest.substr(0, i));
      for (char& s : u.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // What follows a scheme without a slash is kept undecoded. "localhost:8080" therefore parses
      // as scheme "localhost" with "8080" as the opaque part, not as host and port.
      u.opaque = std::string(rest);
      return u;
    }
    auto slash = rest.find('/');
    // Reached when no scheme was found, as in "1a:b", where the leading digit ended the search.
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return std::unexpected(parseError(text, "first path segment in URL cannot contain colon"));
    }
  }

  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    std::string_view after;
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" separates, so the user part may hold one itself. It is stored undecoded, and
    // string writes it back unchanged.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      u.hasUser = true;
      authority = authority.substr(at + 1);
    }
    auto host = unescape(authority);
    if (!host) return std::unexpected(parseError(text, host.error()));
    u.host = *host;
    rest = after;
  }
  auto path = unescape(rest);
  if (!path) return std::unexpected(parseError(text, path.error()));
  setPath(u, rest, *path);
  return u;
}

std::string fileURL(std::string_view path) {
  URL u;
  u.scheme = "file";
  u.path = std::string(path);
  return u.string();
}

// `elem` is expected in escaped form. Cleaning happens before decoding, so a %2F in either part is
// not taken for a separator. The query and fragment of `base` are kept.
std::expected<std::string, Error> joinURLPath(std::string_view base, std::string_view elem) {
  auto u = parseURL(base);
  if (!u) return std::unexpected(u.error());
  std::string first = u->escapedPath();
  std::string joined;
  if (!first.starts_with("/")) {
    // The slash put in front for cleaning is taken off again; if there is a host, string puts one
    // between it and the path.
    joined = base::clean_path("/" + first + "/" + std::string(elem)).substr(1);
  } else {
    joined = base::clean_path(first + "/" + std::string(elem));
  }
  // Puts back a trailing slash of `elem` that the cleaning took away.
  if (elem.ends_with("/") && !joined.ends_with("/")) joined += "/";
  auto decoded = unescape(joined);
  if (!decoded) return std::unexpected(parseError(joined, decoded.error()));
  setPath(*u, joined, *decoded);
  return u->string();
}

// Decides by the text alone, without resolving names: exactly "localhost", an IPv4 address whose
// first byte is 127, the IPv6 loopback, or an IPv4-mapped address, where the IPv4 part starts at
// byte 12. Brackets must be gone, as hostname leaves it.
bool loopbackHost(std::string_view name) {
  std::string host(name);
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  struct in6_addr v6 {};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

// "a b&c" becomes "a+b%26c". A literal plus is written as %2B, so it does not read back as a
// space.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// url.QueryUnescape; nothing for a bad escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Drops pairs that are empty, hold a semicolon or have a bad escape, and keeps the rest:
// "a=1&b;c&d" gives "1" for a and an empty value for d.
Values parseQuery(std::string_view query) {
  Values m;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    // Splits at the first equals sign, so "k=a=b" has the value "a=b".
    auto eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    // Values of a repeated key are collected in the order they appear.
    m[*key].push_back(*value);
  }
  return m;
}

// Writes keys in the order of the container and each key's values in their stored order. A key
// without values leaves no trace, and an empty value still gets its equals sign, so "d" comes back
// as "d=".
std::string encodeQuery(const Values& values) {
  std::string out;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += queryEscape(k) + "=" + queryEscape(v);
    }
  }
  return out;
}

}  // namespace nexil::prebuilt
