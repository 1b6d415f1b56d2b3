/*
 * Parses a URL text into decoded parts, writes it back and resolves a reference against a base.
 * parse cuts the fragment off, then parseWithoutFragment takes scheme, query, authority and path
 * in that order; unescape decodes user, host, path and fragment under the Mode of each. setPath
 * and setFragment keep the raw spelling only where escape would not give it back, and escapedPath
 * and escapedFragment use it as long as it still decodes to the stored text. resolveReference
 * joins escaped paths, so that an encoded slash is not taken for a separator.
 */
#include "nexil/hub/internal/url.h"

#include <algorithm>

namespace nexil::hub::internal {

namespace {

// The part of the URL a byte sits in, which decides what is escaped there. Zone is the text from
// %25 up to the closing bracket of a host.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have checked c with isHex; the last line takes whatever is left as A to F.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  // A host keeps its brackets and colons, so [::1]:80 comes through escape unchanged. The percent
  // sign is not listed and becomes %25.
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        // Host and Zone get here only with /, ? or @, which are escaped at the end.
        default:
          break;
      }
      break;
    default:
      break;
  }
  // In a path these four are escaped: /a*b gives /a%2Ab.
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// The first pass checks the whole text, so the second can read two digits after each % without
// testing bounds again.
std::optional<std::string> unescape(std::string_view s, Mode mode) {
  bool any = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      any = true;
      // The second digit must lie inside the text: %41 has i + 2 = 2 and size 3 and passes, %4
      // fails.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      // A host may escape only bytes from 0x80 up, and the percent sign itself: %C3 passes, %41
      // fails because its first digit is below 8.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      if (mode == Mode::Zone) {
        const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone is looser: the decoded byte may be a percent sign, a space or what a host carries
        // bare. %41 passes, %2F does not.
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return std::nullopt;
      }
      i += 3;
    } else {
      // Without this mark the early return below would leave the plus sign undecoded.
      if (c == '+' && mode == Mode::QueryComponent) any = true;
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode)) return std::nullopt;
      ++i;
    }
  }
  if (!any) return std::string(s);
  std::string t;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      t += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::QueryComponent) {
      t += ' ';
    } else {
      t += s[i];
    }
  }
  return t;
}

std::string escape(std::string_view s, Mode mode) {
  // Most texts need nothing: taken whole, as Go does, rather than a byte
  // at a time.
  const bool unchanged = std::none_of(s.begin(), s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c == ' ' && mode == Mode::QueryComponent) || shouldEscape(c, mode);
  });
  if (unchanged) return std::string(s);
  std::string t;
  t.reserve(s.size() + 16);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::QueryComponent) {
      t += '+';
    } else if (shouldEscape(c, mode)) {
      // The digits are capitals, so a source spelling such as %c3 is not reproduced and has to be
      // kept as raw text.
      t += '%';
      t += kUpperHex[c >> 4];
      t += kUpperHex[c & 15];
    } else {
      t += ch;
    }
  }
  return t;
}

// Whether a raw spelling may be written out as it stands. The listed characters pass even where
// escape would encode them, and % passes without a look at its digits, which the callers leave to
// unescape.
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// An empty text, a lone colon and :80 all pass; the number itself has no upper limit here.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char b) { return b >= '0' && b <= '9'; });
}

// Looks at the text before decoding. An @ is allowed because parseAuthority splits at the last
// one, which can leave earlier ones in here.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto r = static_cast<unsigned char>(ch);
    if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) continue;
    switch (r) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;  // every byte of a non-ASCII character too
    }
  }
  return true;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (host.starts_with("[")) {
    const auto i = host.rfind(']');
    if (i == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(i + 1))) return std::nullopt;
    const auto zone = host.substr(0, i).find("%25");
    // A zone needs its own decoding rules, so the host is cut in three: [fe80::1%25en0]:80 becomes
    // [fe80::1, then %en0, then ]:80, joined again with the port included.
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      auto h2 = unescape(host.substr(zone, i - zone), Mode::Zone);
      auto h3 = unescape(host.substr(i), Mode::Host);
      if (!h1 || !h2 || !h3) return std::nullopt;
      return *h1 + *h2 + *h3;
    }
  } else if (const auto i = host.rfind(':'); i != std::string_view::npos) {
    // h:80 and h: pass, h:x fails. The port stays part of the host text.
    if (!validOptionalPort(host.substr(i))) return std::nullopt;
  }
  return unescape(host, Mode::Host);
}

// Fills u step by step, so after false it may be half filled and must be dropped, as
// parseWithoutFragment does.
bool parseAuthority(std::string_view authority, URL& u) {
  const auto at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return false;
  u.host = *host;
  if (at == std::string_view::npos) return true;
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return false;
  const auto colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!name) return false;
  u.hasUser = true;
  u.username = *name;
  // u:@h and u@h differ only in passwordSet, which lets string() write the bare colon back.
  if (colon != std::string_view::npos) {
    auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pass) return false;
    u.password = *pass;
    u.passwordSet = true;
  }
  return true;
}

bool setPath(URL& u, std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path) return false;
  u.path = *path;
  // /a%2Fb decodes to /a/b, which escape leaves alone, so the raw text is kept. /a%20b comes back
  // the same and leaves rawPath empty.
  u.rawPath = escape(u.path, Mode::Path) == p ? std::string() : std::string(p);
  return true;
}

bool setFragment(URL& u, std::string_view f) {
  auto frag = unescape(f, Mode::Fragment);
  if (!frag) return false;
  u.fragment = *frag;
  u.rawFragment = escape(u.fragment, Mode::Fragment) == f ? std::string() : std::string(f);
  return true;
}

// A scheme of [a-zA-Z][a-zA-Z0-9+.-]* before a colon: the scheme and what
// follows; none and the whole text otherwise; false for a leading colon.
bool getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // No scheme, but no failure yet: 1a:b is refused later for the colon in its first segment.
      if (i == 0) return true;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    // Any other character before a colon ends the search, so a/b:c has no scheme.
    return true;
  }
  return true;
}

std::optional<URL> parseWithoutFragment(std::string_view raw) {
  for (char c : raw)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return std::nullopt;
  URL u;
  // Set without setPath, so rawPath stays empty; escapedPath has the matching case.
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest;
  if (!getScheme(raw, u.scheme, rest)) return std::nullopt;
  for (char& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A single closing ? is an empty query, remembered so that string() writes it back. a?b? has two
  // and takes the next branch, with the query b?.
  if (rest.ends_with("?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (!u.scheme.empty()) {
      // mailto:x has no slash after its scheme, so the rest is kept undecoded and host and path
      // stay empty.
      u.opaque = std::string(rest);
      return u;
    }
    // A colon in the first segment would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!parseAuthority(authority, u)) return std::nullopt;
  } else if (!u.scheme.empty() && rest.starts_with("/")) {
    u.omitHost = true;
  }
  if (!setPath(u, rest)) return std::nullopt;
  return u;
}

// The dot segments of RFC 3986 applied to the merged path.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    // The reference replaces what follows the last slash of the base: /a/b and ../c join to
    // /a/../c.
    const auto i = base.rfind('/');
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1)) + std::string(ref);
  } else {
    full = ref;
  }
  if (full.empty()) return {};
  // dst has a slash of its own and a leading slash in full adds another, which the end removes:
  // /a/../c builds //a, falls back to /, grows to //c and returns /c.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full, elem;
  bool found = true;
  while (found) {
    const auto slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      const std::string str = dst.substr(1);
      const auto index = str.rfind('/');
      dst = "/";
      // Nothing is left to climb out of, so the path stays at the root: /../x gives /x.
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A closing dot segment names a directory and keeps its slash: /a/b/.. gives /a/.
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string URL::escapedPath() const {
  // The raw text is only a hint. If path has been changed alone, rawPath no longer decodes to it
  // and path is escaped afresh.
  if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
    auto p = unescape(rawPath, Mode::Path);
    if (p && *p == path) return rawPath;
  }
  // escape would turn the asterisk into %2A.
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::escapedFragment() const {
  if (!rawFragment.empty() && validEncoded(rawFragment, Mode::Fragment)) {
    auto f = unescape(rawFragment, Mode::Fragment);
    if (f && *f == fragment) return rawFragment;
  }
  return escape(fragment, Mode::Fragment);
}

std::string URL::string() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!(omitHost && host.empty() && !hasUser)) {
        if (!host.empty() || !path.empty() || hasUser) out += "//";
        if (hasUser) {
          out += escape(username, Mode::UserPassword);
          if (passwordSet) out += ":" + escape(password, Mode::UserPassword);
          out += '@';
        }
        if (!host.empty()) out += escape(host, Mode::Host);
      }
    }
    const std::string p = escapedPath();
    // Keeps a path without a leading slash from running into the host.
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // Without the prefix a first segment such as a:b would be read back as the scheme a.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + escapedFragment();
  return out;
}

std::optional<URL> parse(std::string_view text) {
  const auto hash = text.find('#');
  auto u = parseWithoutFragment(text.substr(0, hash));
  if (!u) return std::nullopt;
  // An empty fragment is not recorded, so x# is written back as x.
  if (hash == std::string_view::npos || hash + 1 == text.size()) return u;
  if (!setFragment(*u, text.substr(hash + 1))) return std::nullopt;
  return u;
}

URL resolveReference(const URL& base, const URL& ref) {
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  // Such a reference takes at most the scheme from the base, but its own dot segments are still
  // removed.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
    setPath(url, resolvePath(ref.escapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.hasUser = false;
    url.username.clear();
    url.password.clear();
    url.passwordSet = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  // An empty reference or a bare #f keeps the base's query. A lone ? has forceQuery set and so
  // replaces it with an empty one.
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.rawFragment = base.rawFragment;
    }
  }
  url.host = base.host;
  url.hasUser = base.hasUser;
  url.username = base.username;
  url.password = base.password;
  url.passwordSet = base.passwordSet;
  // The result cannot fail to decode: both inputs are validly escaped, and resolvePath cuts only
  // at slashes, which never fall inside an escape.
  setPath(url, resolvePath(base.escapedPath(), ref.escapedPath()));
  return url;
}

}  // namespace nexil::hub::internal
