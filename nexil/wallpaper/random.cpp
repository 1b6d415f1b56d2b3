/*
 * Fetches a picture from one of two web providers, stores it in the user's pictures folder and
 * hands it to an external program that applies it. Random drives the steps in order: sourceFor
 * gives the list address and the permitted hosts, fetchAllowed downloads the list, chooseImageURL
 * picks an entry, and fetchAllowed runs again for the image under the image hosts. The bytes must
 * then pass imageExtension, the config must parse and a shell folder must be found before a file
 * is written and runSwitcher starts. A failing step ends the chain and comes back as text in the
 * Result.
 */
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/netdown/netdown.h"
#include "nexil/prebuilt/exchange.h"
#include "nexil/prebuilt/url.h"
#include "nexil/session/integration.h"
#include "nexil/wallpaper/wallpaper.h"

#ifndef NEXIL_WALLPAPER_KONACHAN_API
// The guard tests this first name alone, so a build that defines it must define the other three as
// well.
#define NEXIL_WALLPAPER_KONACHAN_API "konachan.com"
#define NEXIL_WALLPAPER_KONACHAN_SECOND "konachan.net"
#define NEXIL_WALLPAPER_OSU_API "osu.ppy.sh"
#define NEXIL_WALLPAPER_OSU_MAIN "ppy.sh"
#endif

namespace nexil::wallpaper {

namespace detail {

namespace {

using nlohmann::json;

constexpr std::int64_t kMiB = 1 << 20;
// Byte limits for the two downloads: 4 * 1048576 = 4194304 for the list and 52428800 for an image.
// They are multiples of kMiB because fetchAllowed divides by it to word its error.
constexpr std::int64_t kListLimit = 4 * kMiB;
constexpr std::int64_t kImageLimit = 50 * kMiB;
// Applies to one fetchAllowed call, redirects included, so the list and the image each get their
// own 45 seconds.
constexpr std::chrono::seconds kDownloadLimit{45};
constexpr std::chrono::milliseconds kUserDirLimit{3000};
// Requests made before a redirect, past which it is not followed.
constexpr int kMaxRequests = 5;
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 "
    "Safari/537.36";

// A provider host as built, or as a test build's environment names it.
std::string host(const char* name, const char* built) {
  // The environment is consulted only in builds with test hooks; elsewhere the built-in host is
  // the sole answer. A variable that is set but empty still counts as given.
  if constexpr (base::kTestHooks) {
    if (const char* given = std::getenv((std::string("NEXIL_TEST_WALLPAPER_") + name).c_str())) return given;
  }
  return built;
}

// What the allowed list holds: the host without its port.
std::string hostOnly(const std::string& h) {
  prebuilt::URL u;
  // fetchAllowed compares parsed hostnames, which carry no port, so "localhost:8443" has to become
  // "localhost" here or it would not match.
  u.host = h;
  return u.hostname();
}

std::string lower(std::string s) {
  // Folds ASCII letters only and ignores the locale, so host names and extensions compare the same
  // on every system.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Go's filepath.Join of two parts.
std::string joinPath(std::string_view a, std::string_view b) {
  // An empty part must not contribute a slash: "" and "x" joined plainly would give "/x", turning
  // a relative path into an absolute one.
  if (a.empty()) return session::cleanPath(b);
  if (b.empty()) return session::cleanPath(a);
  return session::cleanPath(std::string(a) + "/" + std::string(b));
}

// A reference resolved against the URL it came from, as a browser does.
std::string resolve(const std::string& base, const std::string& ref) {
  // A colon that comes before any slash marks a reference with its own scheme, which is returned
  // untouched. The caller still has to check its scheme and host, since nothing is verified here.
  auto colon = ref.find(':');
  auto slash = ref.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash) && colon > 0) return ref;
  auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return ref;
  const std::string scheme = base.substr(0, scheme_end);
  // A reference starting with two slashes names a new host and borrows only the scheme of the
  // base.
  if (ref.starts_with("//")) return scheme + ":" + ref;
  // The search starts past "://" so that its slashes are not taken for the start of the path.
  // Without a path the whole base becomes the origin and "/" stands in as the path.
  std::size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  std::string base_path = path_start == std::string::npos ? "/" : base.substr(path_start);
  base_path = base_path.substr(0, base_path.find_first_of("?#"));
  std::string rest = ref, suffix;
  // The query and fragment are set aside before cleaning, because dots and slashes inside them are
  // not path segments.
  if (auto q = rest.find_first_of("?#"); q != std::string::npos) {
    suffix = rest.substr(q);
    rest.resize(q);
  }
  std::string path;
  if (rest.empty()) {
    path = base_path;
  } else if (rest.front() == '/') {
    path = rest;
  } else {
    // Replaces the last segment of the base path. With base path "/x/y" and reference "../z?k=1",
    // this gives "/x/../z", which cleans to "/z", and the suffix "?k=1" is put back at the end.
    path = base_path.substr(0, base_path.rfind('/') + 1) + rest;
  }
  // The dot segments removed, a trailing slash kept.
  bool trailing = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..");
  std::string clean = session::cleanPath(path);
  // Cleaning drops the final slash, so it is restored, except for the root, which would otherwise
  // become "//".
  if (trailing && clean != "/") clean += "/";
  return origin + clean + suffix;
}

std::string errnoText(int e) { return base::proc::ErrnoText(e); }

// Go's strconv.Unquote of a double-quoted or backquoted text; none when it
// is not one.
std::optional<std::string> unquote(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  // In the backquoted form backslashes are plain text; only carriage returns are dropped, and a
  // backquote inside makes the text invalid.
  if (s.front() == '`' && s.back() == '`') {
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (char c : inner)
      if (c != '\r') out += c;
    return out;
  }
  if (s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  // Runs between the quotes, so i + 1 < s.size() keeps the closing quote out of the output.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // Steps onto the escaped character. If that is the closing quote, the text ended in a lone
    // backslash and is not a valid literal.
    if (++i + 1 >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // Two hex digits must fit before the closing quote. For "\x41" in quotes the size is 6 and
        // i is 2, so 5 < 6 passes and the digits give 4 * 16 + 1 = 65, the letter A.
        if (i + 3 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// Gives the list address, the hosts the list may come from and the hosts images may come from, in
// that order. An unknown name gives none, which Random reports to the user.
std::optional<Source> sourceFor(std::string_view source) {
  if (source == "konachan") {
    const std::string api = host("KONACHAN_API", NEXIL_WALLPAPER_KONACHAN_API);
    const std::string second = host("KONACHAN_SECOND", NEXIL_WALLPAPER_KONACHAN_SECOND);
    return Source{"https://" + api + "/post.json", {hostOnly(api)}, {hostOnly(api), hostOnly(second)}};
  }
  if (source == "osu") {
    const std::string api = host("OSU_API", NEXIL_WALLPAPER_OSU_API);
    const std::string main = host("OSU_MAIN", NEXIL_WALLPAPER_OSU_MAIN);
    // Images are allowed from the parent domain, and through hostAllowed from its subdomains,
    // while the list is held to the API host.
    return Source{"https://" + api + "/api/v2/seasonal-backgrounds", {hostOnly(api)}, {hostOnly(main)}};
  }
  return std::nullopt;
}

// Accepts an exact host or a subdomain of an entry, ignoring ASCII case, one trailing dot on the
// host and one leading dot on the entry.
bool hostAllowed(std::string_view h, const std::vector<std::string>& allowed) {
  if (h.ends_with('.')) h.remove_suffix(1);
  const std::string name = lower(std::string(h));
  for (std::string_view entry : allowed) {
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string e = lower(std::string(entry));
    // The character before the suffix must be a dot, so the match falls on a label boundary. For
    // the entry "ppy.sh", "assets.ppy.sh" has a dot at index 13 - 6 - 1 = 6 and passes, while
    // "happy.sh" has an 'a' at index 1 and is refused.
    if (name == e || (name.size() > e.size() && name.ends_with(e) && name[name.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

// Downloads over https from the allowed hosts, following redirects by hand so that each new
// address passes the same check before it is contacted. Returns the body and its declared type, or
// an error text. The limit is in bytes, and a body of exactly that size is accepted.
Result<Fetched> fetchAllowed(const prebuilt::Context& ctx, const std::string& url,
                             const std::vector<std::string>& allowed, std::int64_t limit) {
  auto parsed = prebuilt::parseURL(url);
  if (!parsed || parsed->scheme != "https" || !hostAllowed(parsed->hostname(), allowed))
    return std::unexpected("refusing untrusted wallpaper URL " + gofmt::Quote(url));

  // The client's time covers every hop and the body.
  const prebuilt::Context client = ctx.withTimeout(kDownloadLimit);
  const auto until = base::clock::monotonic() + kDownloadLimit;
  auto secondsLeft = [&] {
    // Rounds up and keeps at least 1, so a late hop does not ask for zero or negative seconds:
    // 44.2 seconds left become 45, and a time already past becomes 1.
    auto left = std::chrono::ceil<std::chrono::seconds>(until - base::clock::monotonic()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 900));
  };
  prebuilt::Request request;
  request.headers = {"User-Agent: " + std::string(kUserAgent)};

  std::string current = url;
  int requests = 0;
  for (;;) {
    auto exchange = std::make_unique<prebuilt::Exchange>(client, current);
    auto response = exchange->send(request, secondsLeft());
    if (!response) return std::unexpected(response.error().text);
    ++requests;
    const int code = response->code;
    const std::string location = response->header("Location");
    // A redirect status without a Location is not followed; it falls through to the status checks
    // below and ends as an error.
    const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                          !location.empty();
    if (redirect) {
      const std::string next = resolve(current, location);
      auto target = prebuilt::parseURL(next);
      // The count already includes the request just answered, so with a limit of 5 the fifth
      // answer may not redirect again and at most four redirects are followed. Only after this
      // check does current change.
      if (requests >= kMaxRequests || !target || target->scheme != "https" ||
          !hostAllowed(target->hostname(), allowed))
        return std::unexpected("Get " + gofmt::Quote(location) + ": wallpaper download redirected outside its provider");
      current = next;
      continue;
    }
    netdown::Response trouble{code, response->headers, response->url.empty() ? current : response->url};
    // A cause found by netdown takes precedence over the bare status line, so this has to run
    // before the check for 200.
    if (std::string cause = netdown::Cause(trouble); !cause.empty()) return std::unexpected(cause);
    if (code != 200) return std::unexpected(url + ": " + response->status);
    const std::string tooBig = "wallpaper exceeds " + std::to_string(limit / kMiB) + " MB";
    // Refuses an oversized body before reading it. A missing or unparsable length is no error,
    // because the size check after the read decides in any case.
    if (std::string declared = response->header("Content-Length"); !declared.empty()) {
      char* end = nullptr;
      errno = 0;
      long long n = std::strtoll(declared.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0' && n > limit) return std::unexpected(tooBig);
    }
    // One byte more than the limit is requested so that the check below can tell a body of exactly
    // the limit from a longer one.
    auto body = exchange->body(static_cast<std::size_t>(limit) + 1);
    if (!body) return std::unexpected(body.error().text);
    if (static_cast<std::int64_t>(body->size()) > limit) return std::unexpected(tooBig);
    return Fetched{std::move(*body), response->header("Content-Type")};
  }
}

// Returns a uniformly distributed value from 0 to n - 1 by drawing 64 random bits until they fall
// in a range that n divides evenly. A range of zero or less is an error, which also keeps the
// modulo from dividing by zero.
Result<std::int64_t> randomInt(std::int64_t n) {
  if (n <= 0) return std::unexpected(std::string("random range must be positive"));
  // The largest multiple of n below 2^64: draws past it would favour the
  // low values.
  const std::uint64_t range = static_cast<std::uint64_t>(n);
  // For n = 1000 the remainder is 615, so limit is 18446744073709551000 and the 616 values from
  // there up are drawn again.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  for (;;) {
    std::uint64_t v = 0;
    ssize_t got = ::getrandom(&v, sizeof v, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoText(errno));
    }
    // A short read leaves part of v at zero, which would skew the result, so the whole draw is
    // repeated.
    if (got != sizeof v) continue;
    if (v < limit) return static_cast<std::int64_t>(v % range);
  }
}

// Picks the image address from the list: a random entry for osu, the first usable post for
// konachan, where the randomness comes from the page number chosen in Random. The address is
// provider data and unchecked here; fetchAllowed tests it before use.
Result<std::string> chooseImageURL(std::string_view source, std::string_view body) {
  if (source == "osu") {
    // With exceptions turned off, bad JSON comes back as a discarded value, which must be tested
    // before anything else is asked of the document.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("read osu! seasonal backgrounds: invalid JSON"));
    // A JSON null counts as an empty answer, not a type error, and so ends in the "no seasonal
    // backgrounds" message.
    if (!doc.is_object() && !doc.is_null())
      return std::unexpected(std::string("read osu! seasonal backgrounds: json: cannot unmarshal ") +
                             doc.type_name() + " into Go value");
    std::vector<std::string> urls;
    if (doc.is_object()) {
      auto list = doc.find("backgrounds");
      if (list != doc.end() && !list->is_null()) {
        if (!list->is_array())
          return std::unexpected(std::string("read osu! seasonal backgrounds: json: cannot unmarshal ") +
                                 list->type_name() + " into Go struct field .backgrounds");
        for (const json& b : *list) {
          std::string u;
          if (b.is_object()) {
            auto it = b.find("url");
            if (it != b.end() && it->is_string()) u = it->get<std::string>();
          }
          // An entry without a string url still takes its place in the draw as an empty string. If
          // it is drawn, fetchAllowed refuses it because it has no https scheme.
          urls.push_back(std::move(u));
        }
      }
    }
    if (urls.empty()) return std::unexpected(std::string("osu! returned no seasonal backgrounds"));
    auto index = randomInt(static_cast<std::int64_t>(urls.size()));
    if (!index) return std::unexpected("choose a seasonal background: " + index.error());
    return urls[static_cast<std::size_t>(*index)];
  }
  if (source == "konachan") {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("read Konachan response: invalid JSON"));
    if (!doc.is_array() && !doc.is_null())
      return std::unexpected(std::string("read Konachan response: json: cannot unmarshal ") + doc.type_name() +
                             " into Go value");
    if (doc.is_array())
      for (const json& post : doc) {
        // Posts that are not objects, or whose file_url is absent, empty or not a string, are
        // passed over in favour of the next one.
        if (!post.is_object()) continue;
        auto it = post.find("file_url");
        if (it != post.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
          return it->get<std::string>();
      }
    return std::unexpected(std::string("Konachan returned no safe wallpaper for that page"));
  }
  return std::unexpected("unknown wallpaper source " + gofmt::Quote(source));
}

// Decides the file extension from the bytes, with the declared type and the URL as secondary
// evidence. The result is one of .jpg, .jpeg, .png, .gif or .webp, so no other text from the URL
// can reach the file name.
Result<std::string> imageExtension(const std::string& url, std::string_view declared, std::string_view bytes) {
  // Drops parameters such as a charset, so that "image/png; q=1" compares as "image/png".
  auto cut = [](std::string_view t) { return lower(std::string(t.substr(0, t.find(';')))); };
  const std::string sniffed = cut(detectContentType(bytes));
  std::string given = cut(declared);
  // A missing or generic declared type says nothing about the content, so the sniffed type stands
  // in for it.
  if (given.empty() || given == "application/octet-stream") given = sniffed;
  // Both types must be images: an HTML page labelled image/png fails on the sniffed side, and a
  // PNG labelled text/html on the declared side.
  if (!given.starts_with("image/") || !sniffed.starts_with("image/"))
    return std::unexpected("provider returned a non-image response (" + given + ")");
  auto parsed = prebuilt::parseURL(url);
  if (!parsed) return std::unexpected(parsed.error().text);
  std::string ext;
  const std::string& path = parsed->path;
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  // A dot counts only in the last segment; "/v1.2/file" has its last dot before the last slash and
  // so yields no extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = lower(path.substr(dot));
  const std::pair<const char*, const char*> table[] = {
      {"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/gif", ".gif"}, {"image/webp", ".webp"}};
  std::string known;
  for (const auto& [type, e] : table)
    if (sniffed == type) known = e;
  // Reached by images that are recognised but not in the table, such as BMP or icons.
  if (known.empty()) return std::unexpected("unsupported wallpaper image type " + sniffed);
  // The URL's spelling is kept only when it agrees with the bytes, so ".jpeg" survives for a JPEG,
  // while a PNG served as "a.jpg" gets ".png".
  if (ext == known || (ext == ".jpeg" && known == ".jpg")) return ext;
  return known;
}

// Expands the home variable anywhere in the path and a tilde only at its start, then cleans the
// result. With home "/home/u", both "~/Pics" and "$HOME/Pics" become "/home/u/Pics"; a form like
// "~other" is left as it is.
std::string expandHome(std::string_view path, std::string_view home) {
  std::string p(path);
  for (std::string_view token : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    // Moves past the inserted text, so a home path that itself contains the token cannot make the
    // loop run forever.
    for (std::size_t at = 0; (at = p.find(token, at)) != std::string::npos; at += home.size())
      p.replace(at, token.size(), home);
  }
  if (p == "~") return std::string(home);
  if (p.starts_with("~/")) return joinPath(home, p.substr(2));
  return session::cleanPath(p);
}

// Tries four places in turn: the environment variable, the xdg-user-dir program, the
// user-dirs.dirs file, and finally Pictures under the home folder. It therefore has an answer even
// when the first three fail.
std::string picturesDir(const doctor::Env& env) {
  const std::string home = env.Home.empty() ? base::need_home() : env.Home;
  // A source that names a relative folder is skipped for the next one.
  auto absolute = [&home](std::string_view value) { return base::xdg_absolute(expandHome(value, home).c_str()); };
  if (std::string v = absolute(envValue(&env, "XDG_PICTURES_DIR")); !v.empty()) return v;
  if (auto program = base::proc::LookPath("xdg-user-dir", base::proc::PathVar())) {
    base::proc::Spec spec;
    spec.path = *program;
    spec.argv = {"xdg-user-dir", "PICTURES"};
    spec.in = base::proc::Input::Null;
    spec.out = base::proc::Output::Capture;
    spec.err = base::proc::Output::Discard;
    spec.session = true;
    // Bounds the helper, so one that hangs delays the search by about three seconds and the config
    // file is tried next.
    spec.timeout = kUserDirLimit;
    auto r = base::proc::Run(spec);
    // Output counts only after a normal exit with code 0; what a failed or killed run printed is
    // ignored.
    if (r.started && r.exited && r.code == 0)
      if (std::string out = absolute(trim(r.out)); !out.empty()) return out;
  }
  const std::string config = env.ConfigHome.empty() ? joinPath(home, ".config") : env.ConfigHome;
  base::ReadOptions options;
  options.follow_link = true;
  options.regular_only = true;
  options.max_bytes = 1 << 20;
  if (auto text = base::read_file(joinPath(config, "user-dirs.dirs"), options)) {
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t nl = text->find('\n', start);
      // A last line without a newline ends at the end of the text; start then passes the size and
      // the loop stops.
      if (nl == std::string::npos) nl = text->size();
      std::string line = trim(std::string_view(*text).substr(start, nl - start));
      start = nl + 1;
      std::size_t eq = line.find('=');
      // The trimmed key must match in full, so a commented line, whose key begins with '#', is
      // skipped.
      if (eq == std::string::npos || trim(line.substr(0, eq)) != "XDG_PICTURES_DIR") continue;
      std::string value = trim(line.substr(eq + 1));
      // Quotes must come off before expansion, since a leading quote would hide the "~" or "/" at
      // the start. A value that is not a valid literal is used as written.
      if (auto unquoted = unquote(value)) value = *unquoted;
      if (std::string dir = absolute(value); !dir.empty()) return dir;
    }
  }
  return joinPath(home, "Pictures");
}

// Names the file to write so that it differs from the wallpaper now configured. Successive runs
// with the same extension alternate between "random_wallpaper" and "random_wallpaper-1", so the
// picture in use is not overwritten.
std::string wallpaperPath(const std::string& pictures, const std::string& current, const std::string& ext) {
  const std::string dir = joinPath(pictures, "Wallpapers");
  const std::string candidate = joinPath(dir, "random_wallpaper" + ext);
  // Both sides are made absolute and cleaned before comparing, so that a relative or untidy
  // spelling in the config still counts as the same file.
  auto absolute = [](const std::string& p) {
    if (p.starts_with('/')) return session::cleanPath(p);
    char cwd[4096];
    return session::cleanPath(std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + p);
  };
  if (!current.empty() && absolute(candidate) == absolute(current)) return joinPath(dir, "random_wallpaper-1" + ext);
  return candidate;
}

}  // namespace detail

namespace {

using namespace detail;
using nlohmann::json;

// The defaults, no current path and a single monitor, are what readConfig returns for settings
// that are absent.
struct Config {
  std::string current;
  bool multiMonitor = false;
};

// Reads the two settings needed from config.json. A missing file, a missing key or a null leaves
// the default, but invalid JSON or a value of the wrong type is an error that stops Random before
// it writes anything.
Result<Config> readConfig(const doctor::Env& env) {
  Config c;
  base::ReadOptions options;
  options.follow_link = true;
  options.max_bytes = 16 << 20;
  auto text = base::read_file(joinPath(env.ConfDir, "config.json"), options);
  if (!text) {
    if (text.error().code == ENOENT) return c;
    return std::unexpected("read " + joinPath(env.ConfDir, "config.json") + ": " + errnoText(text.error().code));
  }
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("read nexil config: invalid JSON"));
  auto wrong = [](const char* where, const json& v) {
    return std::unexpected("read nexil config: json: cannot unmarshal " + std::string(v.type_name()) +
                           " into Go struct field " + where);
  };
  if (!doc.is_object()) {
    if (doc.is_null()) return c;
    return wrong("shellConfig", doc);
  }
  auto bg = doc.find("background");
  if (bg == doc.end() || bg->is_null()) return c;
  if (!bg->is_object()) return wrong("shellConfig.background", *bg);
  if (auto p = bg->find("wallpaperPath"); p != bg->end() && !p->is_null()) {
    if (!p->is_string()) return wrong("wallpaperConfig.background.wallpaperPath", *p);
    c.current = p->get<std::string>();
  }
  if (auto m = bg->find("multiMonitor"); m != bg->end() && !m->is_null()) {
    if (!m->is_object()) return wrong("wallpaperConfig.background.multiMonitor", *m);
    if (auto e = m->find("enable"); e != m->end() && !e->is_null()) {
      if (!e->is_boolean()) return wrong("wallpaperConfig.background.multiMonitor.enable", *e);
      c.multiMonitor = e->get<bool>();
    }
  }
  return c;
}

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the first of the runtime, repository and setup folders that holds defaults/config.json,
// so their order is their precedence. An empty string means none qualified.
std::string shellRoot(const doctor::Env& env) {
  for (const std::string* dir : {&env.RuntimeDir, &env.RepoRoot, &env.SetupDir})
    if (!dir->empty() && regularFile(joinPath(*dir, "defaults/config.json"))) return *dir;
  return "";
}

// Creates the parent folder if needed, then leaves the replacement of the file to
// base::write_file, with a temporary name prefix and mode 0644.
Result<void> writeAtomic(const std::string& path, std::string_view bytes) {
  // A path directly under the root gives an empty folder name here, hence the "/" passed in the
  // next line.
  std::string dir = path.substr(0, path.rfind('/'));
  if (auto made = session::integrationMakeDirs(dir.empty() ? "/" : dir); !made) return std::unexpected(made.error().text);
  base::WriteOptions options;
  options.temp_prefix = ".random-wallpaper-";
  options.file_mode = 0644;
  options.replace_link = true;
  options.durable = true;
  if (auto w = base::write_file(path, bytes, options); !w) return std::unexpected(base::describe(w.error()));
  return {};
}

// Follows links and accepts a regular file with at least one of the three execute bits set.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The switcher under the deadline: its combined output, and how it ended
// when it did not succeed.
Result<void> runSwitcher(const prebuilt::Context& ctx, const std::string& accel,
                         const std::vector<std::string>& args, const std::string& root) {
  base::proc::Spec spec;
  spec.path = accel;
  spec.argv = {accel};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  // The inherited value is removed before the new one is added, so the child sees exactly one
  // NEXIL_SHELL.
  for (std::string& e : base::proc::Environment())
    if (!e.starts_with("NEXIL_SHELL=")) env.push_back(std::move(e));
  env.push_back("NEXIL_SHELL=" + root);
  spec.env = std::move(env);
  spec.in = base::proc::Input::Null;
  // One file for both streams keeps their order and never fills a pipe.
  int out = ::memfd_create("switchwall-output", MFD_CLOEXEC);
  if (out < 0) return std::unexpected("apply wallpaper: " + errnoText(errno));
  // Closes the descriptor on every return below; it must stay open until the output has been read
  // back.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{out};
  spec.out = base::proc::Output::Fd;
  spec.err = base::proc::Output::Fd;
  spec.out_fd = out;
  spec.err_fd = out;
  spec.session = true;
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::clock::monotonic());
    // A deadline that has already passed gives zero or a negative span, which is raised to one
    // millisecond.
    spec.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  auto r = base::proc::Run(spec);
  if (!r.started) return std::unexpected("apply wallpaper: fork/exec " + accel + ": " + errnoText(r.error_code));
  if (r.exited && r.code == 0) return {};
  std::string output;
  char buf[1 << 16];
  ssize_t n;
  // Reads from explicit offsets, because writes through an inherited descriptor move the shared
  // file position to the end. Reading stops once about 1 MiB is collected, which bounds the error
  // message.
  while ((n = ::pread(out, buf, sizeof buf, static_cast<off_t>(output.size()))) > 0 && output.size() < (1u << 20))
    output.append(buf, static_cast<std::size_t>(n));
  std::string message = "apply wallpaper: " + base::proc::ExitText(r);
  if (std::string trimmed = trim(output); !trimmed.empty()) message += ": " + trimmed;
  return std::unexpected(message);
}

}  // namespace

// Runs the whole sequence and returns the path of the saved image once the switcher has succeeded.
// A null env or an unknown source is refused before any network traffic.
Result<std::string> Random(const prebuilt::Context& ctx, const doctor::Env* env, std::string_view source) {
  if (!env) return std::unexpected(std::string("wallpaper: install environment is unavailable"));
  auto row = sourceFor(source);
  if (!row) return std::unexpected("unknown wallpaper source " + gofmt::Quote(source) + " (use konachan or osu)");
  std::string listURL = row->listURL;
  if (source == "konachan") {
    auto page = randomInt(1000);
    if (!page) return std::unexpected("choose a random Konachan page: " + page.error());
    // randomInt(1000) gives 0 to 999, and adding 1 makes pages 1 to 1000. With one post per page,
    // the page number is the random choice.
    listURL += "?limit=1&page=" + std::to_string(*page + 1) + "&tags=rating%3Asafe";
  }
  const std::string word(source);
  auto list = fetchAllowed(ctx, listURL, row->listHosts, kListLimit);
  if (!list) return std::unexpected("fetch " + word + " wallpaper list: " + list.error());
  auto imageURL = chooseImageURL(source, list->body);
  if (!imageURL) return std::unexpected(imageURL.error());
  auto image = fetchAllowed(ctx, *imageURL, row->imageHosts, kImageLimit);
  if (!image) return std::unexpected("download " + word + " wallpaper: " + image.error());
  auto ext = imageExtension(*imageURL, image->contentType, image->body);
  if (!ext) return std::unexpected(ext.error());
  // The config is read before the path is chosen, because wallpaperPath needs the current
  // wallpaper to avoid its name.
  auto config = readConfig(*env);
  if (!config) return std::unexpected(config.error());
  const std::string root = shellRoot(*env);
  if (root.empty()) return std::unexpected(std::string("the installed nexil shell payload could not be found"));
  const std::string target = wallpaperPath(picturesDir(*env), config->current, *ext);
  if (auto w = writeAtomic(target, image->body); !w) return std::unexpected("save wallpaper: " + w.error());

  std::string accel = envValue(env, "NEXIL_ACCEL");
  if (accel.empty()) accel = joinPath(env->DataHome, "nexil/accel/current/nexil-accel");
  // The image is already saved at this point, so a missing program, like a failed switch later,
  // leaves the new file in place.
  if (!executable(accel)) return std::unexpected(std::string("nexil-accel is missing. Run: nexil update"));

  std::vector<std::string> args = {"switchwall-native", root, "--image", target};
  if (config->multiMonitor) {
    const std::string compositor = compositorName([&](std::string_view n) { return envValue(env, n); });
    // Monitor and workspace arguments are optional: without a focused output neither is added, and
    // without a workspace range only the monitor is passed.
    if (auto output = focusedOutput(ctx, env, compositor)) {
      args.insert(args.end(), {"--monitor", *output});
      if (auto range = workspaceRange(ctx, env, compositor, *output))
        args.insert(args.end(), {"--start-workspace", std::to_string(range->first), "--end-workspace",
                                 std::to_string(range->second)});
    }
  }
  if (auto applied = runSwitcher(ctx, accel, args, root); !applied) return std::unexpected(applied.error());
  return target;
}

}  // namespace nexil::wallpaper
