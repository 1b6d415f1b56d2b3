/*
 * Works out where the hub lives on this machine: its directories, the installed shell and version,
 * the catalogues to read, and where an item of each kind is put. Default fills an Env and asks for
 * the sources last, because that step reads ConfigHome and Shell through userConfig, checkout and
 * branch. Beside this stand the table of item kinds with its checks, and text formatting that
 * follows Go, where a mistake in a format shows up in the output and not as an error. Settings
 * files are read afresh at each call.
 */
#include "nexil/hub/env.h"

#include <charconv>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/version.h"
#include "nexil/prebuilt/url.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"

#ifndef NEXIL_HUB_CATALOGUE
#define NEXIL_HUB_CATALOGUE "https://nexil.github.io/hub"
#endif

namespace nexil::hub {

namespace {

constexpr std::string_view kCatalogue = NEXIL_HUB_CATALOGUE;

// A git that does not answer must not keep the hub lock held: past this it
// counts as a git that failed.
constexpr std::chrono::milliseconds kGitLimit{10000};

// Go's unicode.IsSpace.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// strings.Fields: the runs between white space.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t c = 0;
    std::size_t n = base::utf8::decode_at(s, i, c);
    bool space = n != 0 && isSpace(c);
    // A character that does not decode counts as one byte of text, so the loop moves on and the
    // byte stays in its field.
    if (n == 0) n = 1;
    if (space) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // The last run is emitted here, since no white space follows it: for ` a  b` the loop gives only
  // `a`.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

// filepath.Join of two elements.
std::string joinClean(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  return base::clean_path(base::join_path(dir, name));
}

// A JSON file read as an object: nullopt when it cannot be read or is no
// object (null reads as an empty one, as Go decodes it into a map).
std::optional<nlohmann::json> readObject(const std::string& path) {
  auto bytes = base::read_file(path, detail::bounded(detail::kSettingsCap));
  if (!bytes) return std::nullopt;
  nlohmann::json doc = gofmt::Decode<nlohmann::json>(*bytes);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return nlohmann::json::object();
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// The first of the keys whose value is a non-empty text.
std::string firstText(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  return "";
}

struct Git {
  bool ok = false;
  std::string out;
};

Git git(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = base::proc::CaptureOutput(argv, kGitLimit);
  if (!out) return {};
  return {true, std::move(*out)};
}

// PartialMatch looks anywhere in the text, so a pattern that must cover all of it has to bring its
// own anchors.
bool re(const re2::RE2& pattern, std::string_view text) { return re2::RE2::PartialMatch(text, pattern); }

std::string text(const Item& item, const char* key) {
  if (!item.is_object()) return "";
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "";
}

// Go's strconv.QuoteRune, for an integer given to %q.
std::string quoteRune(std::int64_t v) {
  char32_t r = v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(v);
  std::string utf8;
  if (r < 0x80) {
    utf8 += static_cast<char>(r);
  } else if (r < 0x800) {
    // Two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The longer forms split off six
    // bits a byte in the same way.
    utf8 += static_cast<char>(0xC0 | (r >> 6));
    utf8 += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (r >> 12));
    utf8 += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (r >> 18));
    utf8 += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (r & 0x3F));
  }
  // gofmt::Quote escapes for double quotes, so the two quote characters are settled by hand; for
  // the rest its outer quotes are swapped for single ones.
  if (r == '"') return "'\"'";
  if (r == '\'') return "'\\''";
  std::string q = gofmt::Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Widths count characters, not bytes, so `é` takes up one place and not two.
std::size_t runeCount(std::string_view s) { return base::utf8::count(s, base::utf8::Replace::PerByte); }

std::string typed(const FormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) return "string=" + *s;
  if (const auto* d = std::get_if<double>(&arg)) return "float64=" + goValue(nlohmann::json(*d));
  return "int=" + std::to_string(std::get<std::int64_t>(arg));
}

// Go's strconv.FormatFloat(d, 'g', -1, 64): the shortest digits that read
// back, in exponent form below 1e-4 and from 1e6 up.
std::string shortestFloat(double d) {
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back. Its exponent then picks
  // the form: 250000 is `2.5e+05`, so exp is 5 and `250000` is returned, while 2500000 stays
  // `2.5e+06`.
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  auto e = s.find('e');
  int exp = e == std::string_view::npos ? 0 : std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

namespace detail {

// Reads each directive in the order flags, width, precision, verb, with next pointing at the first
// unused argument. `%-4s|` with `ab` gives `ab  |`. A bad format raises no error: a marker
// starting with `%!` is written in its place.
std::string sprintf(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    bool left = false, zero = false;
    for (; i < format.size(); ++i) {
      if (format[i] == '-') {
        left = true;
      } else if (format[i] == '0') {
        zero = true;
      } else if (format[i] == '+' || format[i] == ' ' || format[i] == '#') {
        // Flags the hub's messages never use; read and ignored.
      } else {
        break;
      }
    }
    std::size_t width = 0;
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (next < args.size() && std::holds_alternative<std::int64_t>(args[next])) {
        std::int64_t w = std::get<std::int64_t>(args[next++]);
        // A negative width from an argument means left alignment: -5 acts as the flag `-` with
        // width 5.
        if (w < 0) {
          left = true;
          w = -w;
        }
        width = static_cast<std::size_t>(w);
      } else {
        // The unsuitable argument is still used up, so the verb takes the one after it.
        out += "%!(BADWIDTH)";
        if (next < args.size()) ++next;
      }
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') width = width * 10 + (format[i++] - '0');
    }
    // -1 means that none was given, whereas a bare `.` means 0. Only the verb `f` makes use of it.
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') precision = precision * 10 + (format[i++] - '0');
    }
    if (i >= format.size()) {
      // The format ended inside a directive: `50%` gives `50%!(NOVERB)`.
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // A verb without an argument is marked and the rest still printed: `%d %d` with 7 alone gives
    // `7 %!d(MISSING)`.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    const auto* s = std::get_if<std::string>(&arg);
    const auto* real = std::get_if<double>(&arg);
    std::string piece;
    bool bad = false;
    switch (verb) {
      case 's':
      case 'v':
      case 'w':
        if (s) {
          piece = *s;
        } else if (real && verb == 'v') {
          piece = shortestFloat(*real);
        } else if (verb == 'v') {
          piece = std::to_string(std::get<std::int64_t>(arg));
        } else {
          bad = true;
        }
        break;
      case 'd':
        if (s || real) {
          bad = true;
        } else {
          piece = std::to_string(std::get<std::int64_t>(arg));
        }
        break;
      case 'f':
        if (!real) {
          bad = true;
        } else {
          // glibc rounds the exact binary value correctly, as Go does.
          char buf[512];
          // Six digits when no precision is given, at most 100. The largest double has 309 digits
          // before the point, so sign, point and 100 more make 411 and fit in buf.
          std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : std::min(precision, 100), *real);
          piece = buf;
        }
        break;
      case 'q':
        if (real) {
          bad = true;
        } else {
          piece = s ? gofmt::Quote(*s) : quoteRune(std::get<std::int64_t>(arg));
        }
        break;
      case 'x':
        if (real) {
          bad = true;
        } else if (s) {
          piece = base::hex(s->data(), s->size());
        } else {
          std::int64_t v = std::get<std::int64_t>(arg);
          char buf[24];
          // The magnitude is negated as unsigned, because the smallest int64 has no positive
          // counterpart. -255 gives `-ff`.
          std::snprintf(buf, sizeof buf, "%s%llx", v < 0 ? "-" : "",
                        v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
          piece = buf;
        }
        break;
      default:
        bad = true;
    }
    if (bad) {
      // `%d` given the text `x` becomes `%!d(string=x)`, without padding.
      out += "%!";
      out += verb;
      out += "(" + typed(arg) + ")";
      continue;
    }
    std::size_t n = runeCount(piece);
    if (n < width) {
      std::size_t pad = width - n;
      // Left alignment wins over zeros. A zero-padded negative number keeps its sign in front: -42
      // in width 5 becomes `-0042`, not `00-42`.
      if (left) {
        piece.append(pad, ' ');
      } else if (zero && !s && !piece.empty() && piece[0] == '-') {
        piece.insert(1, pad, '0');
      } else {
        piece.insert(0, pad, zero ? '0' : ' ');
      }
    }
    out += piece;
  }
  // Arguments that no verb used are listed at the end, as in `%!(EXTRA int=5)`.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typed(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace detail

std::string goValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return "<nil>";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string: return v.get<std::string>();
    // Integers pass through double too, as Go decodes a JSON number into float64 when no type is
    // given, so 1500000 prints as `1.5e+06`.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return shortestFloat(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        out += goValue(e);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps its members in key order, as fmt prints a map.
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + goValue(e);
      }
      return out + "]";
    }
    default: return "";
  }
}

// A missing or null value is empty text here, where goValue says `<nil>`; a null inside an array
// still prints as `<nil>`.
std::string textOf(const nlohmann::json* v) {
  if (v == nullptr || v->is_null()) return "";
  return goValue(*v);
}

std::string textOf(const nlohmann::json& v) { return textOf(&v); }

const std::vector<Kind>& Kinds() {
  // Built once and never changed, so references into it, such as those findKind returns, stay
  // valid.
  static const std::vector<Kind> kinds = {
      {"widget", "widgets", "widget.json", "Widget", false},
      {"theme", "themes", "theme.json", "Colour theme", false},
      {"nexil-theme", "nexil-themes", "theme.json", "nexil theme", false},
      {"webapp", "webapps", "manifest.json", "Web app", false},
      {"family", "families", "plugin.json", "Family", true},
      {"component", "components", "plugin.json", "Component", true},
      {"design", "designs", "plugin.json", "Design", true},
  };
  return kinds;
}

const Kind& findKind(std::string_view name) {
  // Stands for a name not found. Its empty Name is what knownKind tests, and being static it can
  // be returned by reference.
  static const Kind none{};
  for (const auto& k : Kinds()) {
    if (k.Name == name) return k;
  }
  return none;
}

bool knownKind(std::string_view name) { return !findKind(name).Name.empty(); }

bool validID(const Kind& kind, std::string_view id) {
  return re(kind.Plugin ? tables().pluginID : tables().itemID, id);
}

bool validProvides(std::string_view value) {
  // `modules/a/b` passes if `a` and `b` each match the segment pattern; `modules` alone fails for
  // want of a slash.
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || value.substr(0, slash) != "modules") return false;
  value.remove_prefix(slash + 1);
  for (;;) {
    slash = value.find('/');
    if (!re(tables().providesSegment, value.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    value.remove_prefix(slash + 1);
  }
}

bool Pull::covers(std::string_view v) const {
  return versions.empty() || std::find(versions.begin(), versions.end(), v) != versions.end();
}

Env Default() {
  auto get = [](std::string_view name) { return shell::Getenv(name); };
  const std::string home = base::home_dir(get("HOME").c_str());
  auto xdg = [&](std::string_view name, std::string_view fallback) {
    // The variable counts only if xdg_absolute returns something for it; otherwise the fallback
    // below home is used.
    std::string v = base::xdg_absolute(get(name).c_str());
    return v.empty() ? base::clean_path(base::xdg_dir(nullptr, home, fallback)) : v;
  };
  Env env;
  env.ConfigHome = xdg("XDG_CONFIG_HOME", ".config");
  env.State = joinClean(xdg("XDG_STATE_HOME", ".local/state"), "nexil/hub");
  env.Cache = joinClean(xdg("XDG_CACHE_HOME", ".cache"), "nexil/hub");
  env.Plugins = joinClean(xdg("XDG_DATA_HOME", ".local/share"), "nexil/plugins");
  // Stays when no shell is installed or its VERSION file cannot be read.
  env.Version = "0.0.0";
  env.CandidateBase = get("NEXIL_HUB_CANDIDATE_BASE") == "1";
  for (const auto& dir : shell::ConfigDirsFrom(get)) {
    if (auto installed = shell::Installed(dir)) {
      env.Shell = *installed;
      break;
    }
  }
  if (!env.Shell.empty()) {
    if (auto version = base::read_file(env.Shell + "/VERSION", detail::bounded(detail::kManifestCap))) {
      env.Version = std::string(text::trimUnicodeSpace(*version));
    }
  }
  env.Sources = env.sources();
  return env;
}

std::string_view mainSource() {
  // Static, so that the view returned stays valid for the life of the program.
  static const std::string url = std::string(kCatalogue) + "/nexil-linux/index.json";
  return url;
}

std::string_view prereleaseSource() {
  static const std::string url = std::string(kCatalogue) + "/nexil-linux/prerelease/index.json";
  return url;
}

bool builtInSource(std::string_view source) { return source == mainSource() || source == prereleaseSource(); }

bool validInstallerRegistry(std::string_view token) {
  if (token == "absent") return true;
  // The form packageDigest gives; upper-case digits are refused.
  return token.size() == 64 &&
         std::ranges::all_of(token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Env::userConfig() const {
  const std::string fresh = joinClean(ConfigHome, "nexil");
  const std::string legacy = joinClean(ConfigHome, "vivid-lattice");
  struct stat st {};
  // lstat sees the link itself, isDir follows it. So a legacy link gives way to an existing
  // `nexil` directory, a real legacy directory is preferred even then, and if neither exists the
  // answer is the new path.
  if (::lstat(legacy.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && isDir(fresh)) return fresh;
  if (isDir(legacy)) return legacy;
  return fresh;
}

std::vector<std::string> Env::sources() const {
  // Commas separate as white space does.
  std::string listed = shell::Getenv("NEXIL_HUB_SOURCES");
  std::replace(listed.begin(), listed.end(), ',', ' ');
  // Sources named in the environment replace the whole list, the built-in ones included.
  if (auto given = fields(listed); !given.empty()) return given;
  std::vector<std::string> out{std::string(mainSource())};
  // This may run git, which can hold the call up for as long as kGitLimit.
  if (branch() == "prerelease") out.emplace_back(prereleaseSource());
  auto config = readObject(joinClean(userConfig(), "config.json"));
  if (!config) return out;
  auto hub = config->find("hub");
  if (hub == config->end() || !hub->is_object()) return out;
  auto list = hub->find("sources");
  if (list == hub->end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    if (!entry.is_string()) continue;
    std::string s(text::trimUnicodeSpace(entry.get_ref<const std::string&>()));
    // Duplicates are dropped, a repeat of a built-in source among them, and the first place is
    // kept.
    if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::string Env::checkout() const {
  std::string recorded;
  if (auto v = readObject(joinClean(userConfig(), "version.json"))) recorded = firstText(*v, {"repo_path", "repoPath"});
  // The environment comes first, then the installed shell, then the recorded path. exists also
  // accepts a `.git` that is a file, as git worktrees have.
  for (const std::string& candidate : {shell::Getenv("NEXIL_REPO_ROOT"), Shell, recorded}) {
    if (!candidate.empty() && exists(joinClean(candidate, ".git"))) return candidate;
  }
  return "";
}

std::string Env::branch() const {
  const std::string dir = checkout();
  if (dir.empty()) return "";
  // With a detached HEAD symbolic-ref fails, which gives the empty branch name.
  Git r = git(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!r.ok) return "";
  return std::string(text::trimUnicodeSpace(r.out));
}

// Tells whether the commit `base` is contained in what is installed. Doubt means no: a missing
// checkout answers false, and so does an unreadable version.json unless CandidateBase skips that
// file.
bool Env::hasBase(std::string_view base) const {
  const std::string dir = checkout();
  if (dir.empty() || !re(tables().commit, base)) return false;
  std::string reference = "HEAD";
  if (!CandidateBase) {
    const std::string path = joinClean(userConfig(), "version.json");
    auto bytes = base::read_file(path, detail::bounded(detail::kSettingsCap));
    if (!bytes) {
      // Only a file that does not exist leaves HEAD as the reference; other failures answer false.
      if (bytes.error().step != base::ReadError::Step::Open || bytes.error().code != ENOENT) return false;
    } else {
      nlohmann::json doc = gofmt::Decode<nlohmann::json>(*bytes);
      if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return false;
      if (doc.is_null()) doc = nlohmann::json::object();
      const std::string mode = firstText(doc, {"install_mode", "installMode"});
      const std::string repo = firstText(doc, {"repo_path", "repoPath"});
      // For a copied install the recorded commit is compared instead of HEAD. Without a mode, a
      // recorded repo path and a checkout other than Shell are taken as the same case.
      if (mode == "repo-copy" || (mode.empty() && !repo.empty() && dir != Shell)) {
        auto commit = doc.find("commit");
        if (commit == doc.end() || !commit->is_string() || !re(tables().commit, commit->get<std::string>())) {
          return false;
        }
        reference = commit->get<std::string>();
      }
    }
  }
  // git succeeds here if base is an ancestor of reference or the same commit.
  return git(dir, {"merge-base", "--is-ancestor", std::string(base), reference}).ok;
}

std::string Env::target(std::string_view kind, std::string_view id) const {
  const std::string name(id);
  // Kinds not named here, such as family, component and design, end in Plugins. `theme` with the
  // id `dusk` gives `themes/dusk.json` below userConfig().
  if (kind == "webapp") return joinClean(joinClean(userConfig(), "plugins"), name);
  if (kind == "widget") return joinClean(joinClean(ConfigHome, "nexil/widgets"), name);
  if (kind == "nexil-theme") return joinClean(joinClean(userConfig(), "nexil/themes"), name + ".json");
  if (kind == "theme") return joinClean(joinClean(userConfig(), "themes"), name + ".json");
  return joinClean(Plugins, name);
}

bool Env::present(std::string_view kind, std::string_view id) const { return exists(target(kind, id)); }

std::vector<Item> changesAfter(const Item& item, const Record& record) {
  std::vector<Item> out;
  if (!item.is_object()) return out;
  auto changes = item.find("changes");
  if (changes == item.end() || !changes->is_array()) return out;
  const std::int64_t epoch = itemEpoch(item);
  for (const auto& entry : *changes) {
    if (!entry.is_object()) continue;
    bool keep = false;
    // The epoch outranks the version. With equal epochs only entries newer than the recorded
    // version stay. If the item's epoch is higher all stay, so 1.0 is kept even after a recorded
    // 3.0; if it is lower, none do.
    if (epoch == record.VersionEpoch) {
      keep = buildinfo::Newer(text(entry, "version"), record.Version);
    } else {
      keep = epoch > record.VersionEpoch;
    }
    if (keep) out.push_back(entry);
  }
  return out;
}

std::string toURL(std::string_view source) {
  if (source.find("://") != std::string_view::npos) return std::string(source);
  std::string path(source);
  // `~/hub` becomes `hub` below the home directory; a `~` without the slash is left as a plain
  // name.
  if (path.starts_with("~/")) path = joinClean(base::need_home(), path.substr(2));
  if (!path.starts_with("/")) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = base::join_path(cwd, path);
  }
  path = base::clean_path(path);
  // realpath needs the path to exist; if it does not, the cleaned path stands. The buffer comes
  // from malloc, hence the free.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    ::free(real);
  }
  if (isDir(path)) path = joinClean(path, "index.json");
  return prebuilt::fileURL(path);
}

bool isDir(const std::string& path) {
  // stat follows links, so a link to a directory counts as one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  // lstat does not follow links, so a link counts even if its target is gone.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace nexil::hub
