/*
 * Turns a web address into a plugin folder holding a manifest and, when one can be had, an icon.
 * run_cli drives it: the address gives the id and the folder, the page's title gives the display
 * name unless one was passed, then a time-limited search looks for a favicon, and the manifest is
 * written last. Fetched pages go through text, which settles the character set, and parse, which
 * collects the title and icon links; split, resolve and host_of take addresses apart and put them
 * together. A missing title or icon is only reported, whereas a folder or manifest that cannot be
 * written ends the run.
 */
#include "accel/session/addplugin/addplugin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "accel/session/addplugin/pieces.h"
#include "accel/session/apps/config_dir.h"
#include "accel/niri/keybinds/text.h"
#include "accel/palette/pixels/image.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/py/py.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::addplugin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = "usage: nexil-accel add-plugin --url URL [--name NAME] [--icon ICON]";
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
// A favicon declaring more pixels than this is not decoded: a few hundred
// bytes could otherwise ask for gigabytes.
constexpr std::uint64_t kMaxIconBytes = std::uint64_t{4096} * 4096 * 4;

// What one answer may cost. A heavy page's HTML is about a MiB, a favicon
// a few KiB (an ICO of every size some hundreds); each gets the 8 s its
// connection may take and some more.
constexpr net::Limits kPageLimits{.max_bytes = std::size_t{4} << 20, .deadline = std::chrono::seconds(15)};
constexpr net::Limits kIconLimits{.max_bytes = std::size_t{1} << 20, .deadline = std::chrono::seconds(10)};
// The favicon search in all, however many links a page lists.
constexpr auto kIconSearch = std::chrono::seconds(30);

// The time left of a search, which each fetch in it may use no more of.
class Budget {
 public:
  // Holds a fixed end point on the steady clock, so a change of the system time neither stretches
  // nor cuts the search.
  explicit Budget(std::chrono::milliseconds total) : end_(std::chrono::steady_clock::now() + total) {}
  // The fetch's own limits, its deadline cut to what is left; none when
  // nothing is.
  std::optional<net::Limits> within(net::Limits own) const {
    // Rounded up, so a remainder below one millisecond still counts as 1 instead of 0. With 8 s
    // left, a fetch whose own deadline is 10 s gets 8 s.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    own.deadline = std::min(own.deadline, left);
    return own;
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Code 13 reads "Permission denied (os error 13)".
std::string os_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Progress and errors go out through base::err, which leaves base::out to the manifest alone.
void say(const std::string& line) { base::err("[add-plugin] " + line + "\n"); }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Changes single bytes in place and never the length. parse depends on this, as it uses offsets
// found in the lowered copy on the original.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

void append_utf8(std::string& out, char32_t cp) { base::utf8::append(out, cp); }

// Reads bare digits, without sign or spaces. Because v is checked against 32 bits after each
// digit, the next multiplication cannot overflow its 64 bits.
std::optional<std::uint32_t> number(std::string_view digits, int radix) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (radix == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f' and gives 15.
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool private_v4(std::uint32_t a) {  // host byte order
  const auto top = a >> 24;
  return top == 127 || top == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u ||
         (a & 0xFFFF0000u) == 0xA9FE0000u || a == 0;
}

// Resolves dot segments. "/a/b/../c" splits into "", "a", "b", "..", "c"; the ".." removes "b" and
// the result is "/a/c".
std::string path_normal(std::string_view path) {
  std::vector<std::string_view> segs;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    segs.push_back(path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::string_view s = segs[i];
    if (s == ".") {
    } else if (s == "..") {
      // The first entry is the empty segment before the leading slash and must stay, so "/../x"
      // gives "/x" and cannot climb above the root.
      if (out.size() >= 2) out.pop_back();
    } else {
      out.push_back(s);
    }
    // A final dot segment names a directory, so an empty segment is added to keep the trailing
    // slash: "/a/b/.." becomes "/a/".
    if (i + 1 == segs.size() && (s == "." || s == "..")) out.push_back("");
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '/';
    joined += out[i];
  }
  if (!joined.starts_with('/')) joined = "/" + joined;
  return joined;
}

// Gives nothing once the search time is used up, without starting a fetch. A body of 16 bytes or
// fewer is treated as no icon.
std::optional<std::string> icon_bytes(const std::string& url, const Budget& search) {
  auto limits = search.within(kIconLimits);
  if (!limits) return std::nullopt;
  auto r = fetch(url, *limits);
  if (r && r->body.size() > 16) return std::move(r->body);
  return std::nullopt;
}

}  // namespace

std::optional<net::Response> fetch(const std::string& url, const net::Limits& limits) {
  auto r = net::request(url, {{"User-Agent", std::string(kUserAgent)}}, {}, 8.0, limits);
  // A status of 400 or more counts as a failure, so the text of an error page is never taken for a
  // title or an icon.
  if (!r || r->status < 1 || r->status > 399) return std::nullopt;
  return std::move(*r);
}

// The first charset parameter of the content type decides. Only the listed Latin-1 names change
// the reading; all else, including a missing header, is read as UTF-8 with ill-formed stretches
// replaced.
std::string text(const net::Response& response) {
  bool latin1 = false;
  if (auto type = response.header("content-type")) {
    std::string_view rest = *type;
    for (;;) {
      const std::size_t semi = rest.find(';');
      const std::string_view part = keybinds::strip(rest.substr(0, semi));
      if (part.starts_with("charset=")) {
        std::string_view v = part.substr(8);
        while (v.starts_with('"')) v.remove_prefix(1);
        while (v.ends_with('"')) v.remove_suffix(1);
        const std::string low = ascii_lower(v);
        latin1 = low == "iso-8859-1" || low == "latin1" || low == "latin-1" || low == "l1";
        break;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  if (!latin1) return base::utf8::lossy(response.body, base::utf8::Replace::MaximalSubpart);
  std::string out;
  // Latin-1 bytes equal their code points: 0xE9 becomes U+00E9, two bytes in UTF-8. The cast to
  // unsigned char matters because a signed 0xE9 would widen to 0xFFFFFFE9.
  for (char c : response.body) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Goes through the text once and never looks again at what it has written, so "&amp;lt;" becomes
// "&lt;" and not "<". The closing semicolon is optional.
std::string unescape(std::string_view t) {
  static constexpr std::pair<std::string_view, char32_t> kNames[] = {
      {"amp", 0x26},      {"lt", 0x3C},     {"gt", 0x3E},      {"quot", 0x22},     {"apos", 0x27},   {"nbsp", 0xA0},
      {"middot", 0xB7},   {"mdash", 0x2014}, {"hellip", 0x2026}, {"copy", 0xA9},    {"reg", 0xAE},    {"trade", 0x2122},
      {"laquo", 0xAB},    {"raquo", 0xBB},  {"bull", 0x2022},  {"ndash", 0x2013}};
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '&') {
      out += t[i++];
      continue;
    }
    // The name is the longest run of letters, digits and '#'. "&ampx" is therefore looked up as
    // "ampx", not found, and left as it stands.
    std::size_t j = i + 1;
    while (j < t.size() && (t[j] == '#' || ascii_alnum(t[j]))) ++j;
    const std::string_view name = t.substr(i + 1, j - i - 1);
    std::optional<char32_t> cp;
    if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
      if (auto v = number(name.substr(2), 16)) cp = *v;
    } else if (name.size() > 1 && name[0] == '#') {
      if (auto v = number(name.substr(1), 10)) cp = *v;
    } else {
      for (const auto& [n, c] : kNames)
        if (name == n) cp = c;
    }
    // Surrogates and values above 0x10FFFF have no UTF-8 form; such a reference stays in the text
    // as written.
    if (cp && (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))) cp.reset();
    if (!cp) {
      // Only the ampersand is copied here; the characters after it pass through the loop as
      // ordinary text.
      out += '&';
      ++i;
      continue;
    }
    append_utf8(out, *cp);
    i = j;
    if (i < t.size() && t[i] == ';') ++i;
  }
  return out;
}

// A single forward scan without a tree. Each round finds the next '<', deals with what starts
// there and moves i past it; constructs left open run to the end of the input.
Page parse(std::string_view html) {
  // Tag and attribute names are matched in the lowered copy, while titles and values come from
  // html and keep their case.
  const std::string lowered = ascii_lower(html);
  const std::size_t n = html.size();
  Page page;
  bool in_title = false;
  std::size_t i = 0;
  for (;;) {
    const std::size_t lt = html.find('<', i);
    // Must come before the end test, so that the text of a title that is never closed is still
    // collected.
    if (in_title) page.title += unescape(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    i = lt;
    // Comments are tested before the general "<!" case, since they may contain '>' and end only at
    // "-->".
    if (lowered.compare(i, 4, "<!--") == 0) {
      const std::size_t end = lowered.find("-->", i + 4);
      i = end == std::string::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      const std::size_t end = html.find('>', i + 2);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    std::size_t j = i + 1;
    const bool closing = j < n && html[j] == '/';
    if (closing) ++j;
    const std::size_t name_at = j;
    while (j < n && (ascii_alnum(lowered[j]) || lowered[j] == '-' || lowered[j] == ':')) ++j;
    const std::string name = lowered.substr(name_at, j - name_at);
    if (name.empty() || !ascii_alpha(name[0])) {
      // A '<' that opens no tag is plain text. For the title "a < b" the rounds add "a ", then
      // "<", then " b".
      if (in_title) page.title += '<';
      i = lt + 1;
      continue;
    }
    Attributes attrs;
    for (;;) {
      while (j < n && (tag_space(html[j]) || html[j] == '/')) ++j;
      if (j >= n) break;
      if (html[j] == '>') {
        ++j;
        break;
      }
      std::size_t k = j;
      while (k < n && !tag_space(html[k]) && html[k] != '/' && html[k] != '=' && html[k] != '>') ++k;
      if (k == j) {
        // Only an '=' with no name before it gets here. Without the step forward the loop would
        // stand still.
        ++j;
        continue;
      }
      std::string attr = lowered.substr(j, k - j);
      j = k;
      while (j < n && tag_space(html[j])) ++j;
      std::string value;
      if (j < n && html[j] == '=') {
        ++j;
        while (j < n && tag_space(html[j])) ++j;
        if (j < n && (html[j] == '"' || html[j] == '\'')) {
          // Inside quotes a '>' belongs to the value. An unclosed quote takes everything up to the
          // end of the input.
          const std::size_t close = html.find(html[j], j + 1);
          const std::size_t end = close == std::string_view::npos ? n : close;
          value = std::string(html.substr(j + 1, end - j - 1));
          j = close == std::string_view::npos ? n : close + 1;
        } else {
          // An unquoted value ends at white space or '>' but not at a slash, so href=/img/a.png is
          // read whole.
          std::size_t e = j;
          while (e < n && !tag_space(html[e]) && html[e] != '>') ++e;
          value = std::string(html.substr(j, e - j));
          j = e;
        }
      }
      // Values are unescaped because links in HTML carry "&amp;" between query parameters.
      attrs.emplace_back(std::move(attr), unescape(value));
    }
    i = j;
    // Attributes of a closing tag have been read only to find its end, and are dropped.
    if (closing) {
      if (name == "title") in_title = false;
      continue;
    }
    if (name == "title") {
      in_title = true;
    } else if (name == "script" || name == "style") {
      // Script and style bodies hold '<' that starts no tag, so the scan jumps to the closing tag
      // and leaves i on it for the next round. An unclosed one skips the rest of the page.
      const std::size_t end = lowered.find(name == "script" ? "</script" : "</style", i);
      i = end == std::string::npos ? n : end;
    } else if (name == "link") {
      const std::string* rel = nullptr;
      for (const auto& [k, v] : attrs)
        if (k == "rel") {
          rel = &v;
          break;
        }
      // A substring test, so "shortcut icon" and "apple-touch-icon" match too. Links are kept in
      // page order, which is the order in which they are later tried.
      if (rel && ascii_lower(*rel).find("icon") != std::string::npos)
        if (auto h = href(attrs)) {
          const std::string_view trimmed = keybinds::strip(*h);
          if (!trimmed.empty()) page.icons.emplace_back(trimmed);
        }
    }
  }
  return page;
}

// The path keeps its leading slash, the query loses its question mark, and the fragment is
// dropped. Without "://" the scheme stays empty and the text starts with the authority.
UrlParts split(std::string_view url) {
  UrlParts p;
  std::string_view rest = url;
  if (const std::size_t at = url.find("://"); at != std::string_view::npos) {
    p.scheme = std::string(url.substr(0, at));
    rest = url.substr(at + 3);
  }
  // The fragment goes first, since a '?' or '/' after the '#' belongs to it and would mislead the
  // cuts below.
  rest = rest.substr(0, rest.find('#'));
  // A query may follow the host directly, so '?' ends the authority as well; the path is then
  // empty.
  const std::size_t cut = rest.find_first_of("/?");
  p.authority = std::string(rest.substr(0, cut));
  const std::string_view remainder = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  const std::size_t q = remainder.find('?');
  p.path = std::string(remainder.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(remainder.substr(q + 1));
  return p;
}

// The cases run from the most complete link to the least: a full address or data link is returned
// unchanged, "//host/x" borrows the scheme, "?x" keeps the base path, "/x" replaces it, and the
// rest is relative to the base's directory.
std::string resolve(std::string_view link, std::string_view base) {
  if (link.find("://") != std::string_view::npos || (link.size() > 4 && link.starts_with("data:")))
    return std::string(link);
  if (link.empty()) return std::string(base);
  const UrlParts b = split(base);
  if (link.starts_with("//")) return b.scheme + "://" + std::string(link.substr(2));
  link = link.substr(0, link.find('#'));
  if (link.starts_with('?')) return b.scheme + "://" + b.authority + b.path + "?" + std::string(link.substr(1));
  const std::size_t q = link.find('?');
  const std::string_view link_path = link.substr(0, q);
  std::string path;
  if (link_path.starts_with('/')) {
    path = std::string(link_path);
  } else {
    // The base path is kept up to and including its last slash. With "/a/b.html" the link
    // "img/i.png" gives "/a/img/i.png", and "../i.png" gives "/a/../i.png", which path_normal
    // turns into "/i.png".
    const std::size_t slash = b.path.rfind('/');
    path = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + std::string(link_path);
  }
  std::string out = b.scheme + "://" + b.authority + path_normal(path);
  if (q != std::string_view::npos) out += "?" + std::string(link.substr(q + 1));
  return out;
}

// Strips user information and port and lower-cases the rest: "user:pw@Host:8080" gives "host". The
// last '@' counts, so one inside the user part does not end up in the host.
std::string host_of(std::string_view authority) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 address contains colons itself, so the bracketed form is handled before the cut at
  // ':'. "[::1]:80" gives "::1".
  if (authority.starts_with('[')) {
    const std::string_view inner = authority.substr(1);
    host = inner.substr(0, inner.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return keybinds::lower(host);
}

std::string plugin_id(std::string_view url) {
  const UrlParts p = split(url);
  std::string host = host_of(p.authority);
  if (host.empty()) host = p.authority;
  if (host.empty()) return "plugin";
  std::string_view h = host;
  if (h.starts_with("www.")) h.remove_prefix(4);
  h = h.substr(0, h.find('.'));
  if (h.empty()) return "plugin";
  std::string id;
  for (std::size_t i = 0; i < h.size();) {
    char32_t cp = 0;
    const std::size_t len = base::utf8::decode_at(h, i, cp);
    const std::size_t step = len ? len : 1;
    const char c = h[i];
    // The id becomes a folder name, so slashes, dots and the like must not survive. A character of
    // several bytes turns into one underscore, and so does an undecodable byte.
    id += step == 1 && (ascii_alnum(c) || c == '-' || c == '_') ? c : '_';
    i += step;
  }
  return id;
}

bool icon_host_allowed(std::string_view url, std::string_view page_host) {
  std::string host = host_of(split(url).authority);
  // The page's own host is accepted before any other test, so a plugin for a local service can
  // still use that service's icons. The comparison is exact, which is why page_host has to come
  // from host_of as well.
  if (host == page_host) return true;
  while (host.ends_with('.')) host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return false;
  in_addr v4{};
  if (::inet_aton(host.c_str(), &v4) == 1) return !private_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const std::uint8_t* b = v6.s6_addr;
    static const std::uint8_t kZero[16] = {};
    const bool mapped = std::memcmp(b, kZero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
    if (mapped) {
      const std::uint32_t a = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
      return !private_v4(a);
    }
    const bool unspecified = std::memcmp(b, kZero, 16) == 0;
    const bool loopback = std::memcmp(b, kZero, 15) == 0 && b[15] == 1;
    // The masks cover fc00::/7, which is a first byte of fc or fd, and fe80::/10, where the second
    // byte runs from 80 to bf.
    const bool unique_local = (b[0] & 0xFE) == 0xFC;
    const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    return !(unspecified || loopback || unique_local || link_local);
  }
  return true;
}

// Returns 2 for wrong arguments, 1 when the folder or the manifest cannot be written, and 0
// otherwise.
int run_cli(std::span<const std::string> args) {
  std::optional<std::string> url, name, icon;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string>* slot = args[i] == "--url"    ? &url
                                       : args[i] == "--name" ? &name
                                       : args[i] == "--icon" ? &icon
                                                             : nullptr;
    // An unknown option and an option without a value both end in the usage line. When an option
    // is repeated, the last value wins.
    if (!slot || i + 1 >= args.size()) {
      base::err(std::string(kUsage) + "\n");
      return 2;
    }
    *slot = args[++i];
  }
  if (!url) {
    base::err(std::string(kUsage) + "\n");
    return 2;
  }
  std::string address = *url;
  // A bare host gets a scheme here because split needs one to rebuild full addresses from the
  // parts.
  if (!address.starts_with("http://") && !address.starts_with("https://")) address = "https://" + address;
  // The id depends on the address alone and not on --name, so a second run for the same address
  // writes into the same folder.
  const std::string id = plugin_id(address);

  std::string display;
  if (name && !name->empty()) {
    display = *name;
  } else {
    say("Fetching title from " + address + " ...");
    std::string title;
    // A failed fetch, a page without a title and a title of white space all leave this empty and
    // lead to the name made from the id.
    if (auto page = fetch(address, kPageLimits)) title = std::string(py::strip(parse(text(*page)).title));
    if (!title.empty()) {
      say("Title: " + title);
      display = title;
    } else {
      display = capitalised(id);
      base::err(title_fallback_message(display) + "\n");
    }
  }

  const fs::path folder = fs::path(apps::shell_config_dir()) / "plugins" / id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // When something other than a directory ends up at the path and no error was set, ENOTDIR
  // supplies the text.
  if (ec || !fs::is_directory(folder)) {
    say("Cannot create " + folder.string() + ": " + os_text(ec ? ec.value() : ENOTDIR));
    return 1;
  }

  say("Fetching favicon ...");
  // The clock starts here, so the time spent fetching the title does not count against the icon
  // search.
  const Budget search(kIconSearch);
  const UrlParts parts = split(address);
  // The usual place is tried first; the page is fetched and its links followed only when that
  // gives nothing.
  std::optional<std::string> favicon = icon_bytes(parts.scheme + "://" + parts.authority + "/favicon.ico", search);
  if (!favicon) {
    std::optional<net::Response> page;
    if (auto limits = search.within(kPageLimits)) page = fetch(address, *limits);
    if (page) {
      // Links are resolved against the response's own address when it carries one, and page_host
      // is taken from the same address so that the two agree.
      const std::string base_url = page->url.empty() ? address : page->url;
      const std::string page_host = host_of(split(base_url).authority);
      for (const std::string& link : parse(text(*page)).icons) {
        const std::string target = resolve(link, base_url);
        // A page is outside input: its links never reach this machine's
        // or network's own services.
        if (!icon_host_allowed(target, page_host)) continue;
        // The first link that yields bytes wins. After the time is used up, the remaining links
        // fail at once without a fetch.
        if ((favicon = icon_bytes(target, search))) break;
      }
    }
  }
  bool saved = false;
  const fs::path icon_path = folder / "icon.png";
  if (!favicon) {
    say("No favicon found, using symbol fallback");
  } else {
    base::WriteOptions o;
    o.replace_link = true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(favicon->data());
    const std::span<const std::uint8_t> view(bytes, favicon->size());
    std::string png;
    // An image that cannot be decoded, or that exceeds the pixel limit, leaves png empty.
    if (auto image = pixels::decode_image(view, pixels::format_from_content(view), kMaxIconBytes))
      png = pixels::encode_png(*image, {});
    if (!png.empty()) saved = base::write_file(icon_path.string(), png, o).has_value();
    // If there is no PNG or it could not be written, the bytes are stored as received, under the
    // same file name.
    if (!saved) saved = base::write_file(icon_path.string(), *favicon, o).has_value();
    if (saved)
      say("Favicon saved to " + icon_path.string());
    else
      say("Could not save favicon, skipping");
  }

  py::Json::Object manifest = {{"id", py::Json(id)},
                               {"name", py::Json(display)},
                               {"url", py::Json(address)},
                               {"icon", py::Json(icon && !icon->empty() ? *icon : std::string("language"))},
                               {"version", py::Json("1.0")},
                               {"display", py::Json("tab")}};
  // Added only when the file was really written, so the manifest never names an icon this run
  // failed to save. The path is relative to the plugin's folder.
  if (saved) manifest.push_back({"iconPath", py::Json("icon.png")});
  std::string out;
  py::dump_into(py::Json(std::move(manifest)), 0, out);
  out += '\n';
  base::WriteOptions o;
  o.replace_link = true;
  if (auto w = base::write_file((folder / "manifest.json").string(), out, o); !w) {
    // An error without a system code is reported as EIO, since code 0 would read as success.
    say("Cannot write the manifest: " + os_text(w.error().code ? w.error().code : EIO));
    return 1;
  }
  // The text just written is also printed, and only after the write has succeeded, so output here
  // means that the manifest is in place.
  base::out(out);
  return 0;
}

}  // namespace accel::addplugin
