#include "nexil/payload/policy.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::payload {

namespace {

using json = nlohmann::ordered_json;

// The policy's members exactly as the file gives them, duplicates and all,
// so that the later of two names for one member wins whatever their case
// (a parsed object would keep only one of two equal keys, at the place of
// the first).
class Members : public nlohmann::json_sax<json> {
 public:
  std::vector<std::pair<std::string, json>> members;
  // The document itself when it is not an object.
  std::optional<json> other;
  std::string syntax;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    if (stack_.empty() && !top_) {
      top_ = true;
      return true;
    }
    return open(json::object());
  }
  bool key(string_t& k) override {
    if (stack_.empty()) {
      members.emplace_back(std::move(k), json());
    } else {
      key_ = std::move(k);
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return close();
  }
  bool start_array(std::size_t) override { return deeper() && open(json::array()); }
  bool end_array() override {
    --depth_;
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view what = e.what();
    // "[json.exception.parse_error.101] parse error at …": the part a user reads.
    if (size_t cut = what.find("] "); cut != std::string_view::npos) what.remove_prefix(cut + 2);
    syntax = std::string(what);
    return false;
  }

 private:
  // Where the next value goes: the innermost open container, else the
  // member last named, else the document itself.
  json* slot() {
    if (!stack_.empty()) {
      json& c = *stack_.back();
      if (c.is_array()) {
        c.push_back(json());
        return &c.back();
      }
      return &c[key_];
    }
    if (top_) return &members.back().second;
    other.emplace();
    return &*other;
  }
  bool put(json v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(json v) {
    json* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  // Nesting deeper than this is refused, as the earlier decoder refused it.
  static constexpr int kMaxDepth = 10000;
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    syntax = "exceeded max depth";
    return false;
  }

  std::vector<json*> stack_;
  std::string key_;
  bool top_ = false;
  int depth_ = 0;
};

// Member names match without regard to case: ASCII letters in either case,
// and the two letters outside ASCII that fold into one of them, the long
// ſ (into s) and the Kelvin sign (into k).
std::string fold(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      ++i;
      continue;
    }
    char32_t cp = base::utf8::next(name, i, base::utf8::Replace::PerByte);
    if (cp == U'\u212A') {
      out += 'K';
    } else if (cp == U'\u017F') {
      out += 'S';
    } else {
      base::utf8::append(out, cp);
    }
  }
  return out;
}

const char* kind(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::binary: return "binary";
    default: return "number";
  }
}

// The first value of a wrong type, in document order; decoding goes on
// past it, as the rest still fills in, but the policy is then refused.
struct Decoder {
  std::string mismatch;

  void wrong(const json& v, std::string_view where, std::string_view type) {
    if (mismatch.empty()) {
      mismatch = std::string("cannot unmarshal ") + kind(v) + " into " + std::string(where) + " of type " +
                 std::string(type);
    }
  }

  // null leaves the list absent.
  void strings(const json& v, std::string_view where, std::optional<std::vector<std::string>>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_array()) {
      wrong(v, where, "[]string");
      return;
    }
    std::vector<std::string> list;
    for (const json& e : v) {
      if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        if (!e.is_null()) wrong(e, where, "string");
        list.emplace_back();
      }
    }
    out = std::move(list);
  }

  // A second object for the member adds to the first; null drops it.
  void rules(const json& v, std::optional<std::map<std::string, std::optional<std::vector<std::string>>>>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    if (!v.is_object()) {
      wrong(v, "excludedDirectorySuffixes", "map[string][]string");
      return;
    }
    if (!out) out.emplace();
    for (const auto& [key, value] : v.items()) {
      std::optional<std::vector<std::string>> suffixes;
      strings(value, "excludedDirectorySuffixes", suffixes);
      (*out)[key] = std::move(suffixes);
    }
  }
};

// What an exclusion name, prefix or suffix may not hold: it is matched
// against one path element.
bool badElement(std::string_view s) {
  return s.empty() || s.find_first_of(std::string_view("/\0\n\r\t", 5)) != std::string_view::npos;
}

Error policyError(std::string text) { return {std::move(text), 0}; }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool anySuffix(std::string_view element, const std::vector<std::string>& suffixes) {
  for (const std::string& s : suffixes) {
    if (endsWith(element, s)) return true;
  }
  return false;
}

bool unicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ': case U'\u0085': case U'\u00A0':
    case U'\u1680': case U'\u2028': case U'\u2029': case U'\u202F': case U'\u205F': case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

// The text without the white space (in Unicode's sense) around it; an
// ill-formed byte is no space and ends the trimming there.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    size_t n = base::utf8::decode_at(s, 0, cp);
    if (n == 0 || !unicodeSpace(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = base::utf8::decode_at(s, start, cp);
    if (n == 0 || start + n != s.size() || !unicodeSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool hex4(std::string_view s, size_t i, unsigned& v) {
  if (i + 4 > s.size()) return false;
  v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// An escaped surrogate without its other half reads as U+FFFD too, where
// the parser would refuse the file: such escapes become \ufffd in `out`.
// False when the text holds none.
bool mendSurrogates(std::string_view s, std::string& out) {
  bool changed = false;
  bool inString = false;
  size_t copied = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) continue;
    if (s[i + 1] != 'u') {
      ++i;
      continue;
    }
    unsigned v;
    if (!hex4(s, i + 2, v)) continue;
    if (v >= 0xD800 && v < 0xDC00) {
      unsigned low;
      if (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && hex4(s, i + 8, low) && low >= 0xDC00 &&
          low < 0xE000) {
        i += 11;
        continue;
      }
    } else if (v < 0xDC00 || v >= 0xE000) {
      i += 5;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    i += 5;
    changed = true;
  }
  if (changed) out.append(s.substr(copied));
  return changed;
}

}  // namespace

namespace detail {

std::expected<decodedExclusions, Error> decodeExclusions(std::string_view text) {
  // Ill-formed UTF-8 in a string reads as U+FFFD rather than refusing the
  // file; outside a string the replacement is as much a syntax error.
  std::string mended;
  if (!base::utf8::valid(text)) {
    mended = base::utf8::lossy(text, base::utf8::Replace::PerByte);
    text = mended;
  }
  std::string paired;
  if (mendSurrogates(text, paired)) text = paired;
  // A byte-order mark is no JSON, though the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(
        policyError("invalid runtime exclusion policy: invalid character looking for beginning of value"));
  }
  Members doc;
  json::sax_parse(text.begin(), text.end(), &doc);
  if (!doc.syntax.empty()) return std::unexpected(policyError("invalid runtime exclusion policy: " + doc.syntax));

  Decoder d;
  decodedExclusions out;
  if (doc.other && !doc.other->is_null()) d.wrong(*doc.other, "exclusions", "object");
  for (const auto& [key, value] : doc.members) {
    std::string k = fold(key);
    if (k == "EXCLUDEDNAMES") {
      d.strings(value, "excludedNames", out.Names);
    } else if (k == "EXCLUDEDNAMEPREFIXES") {
      d.strings(value, "excludedNamePrefixes", out.Prefixes);
    } else if (k == "EXCLUDEDNAMESUFFIXES") {
      d.strings(value, "excludedNameSuffixes", out.Suffixes);
    } else if (k == "EXCLUDEDPATHS") {
      d.strings(value, "excludedPaths", out.Paths);
    } else if (k == "EXCLUDEDDIRECTORYSUFFIXES") {
      d.rules(value, out.Directory);
    }
  }
  if (!d.mismatch.empty()) return std::unexpected(policyError("invalid runtime exclusion policy: " + d.mismatch));
  return out;
}

}  // namespace detail

std::expected<exclusions, Error> parseExclusions(std::string_view text) {
  auto decoded = detail::decodeExclusions(text);
  if (!decoded) return std::unexpected(decoded.error());
  auto& [names, prefixes, suffixes, paths, directory] = *decoded;
  if (!names || !prefixes || !suffixes || !paths || !directory) {
    return std::unexpected(policyError("runtime exclusion policy requires string arrays and directory rules"));
  }

  for (const auto* list : {&*names, &*prefixes, &*suffixes}) {
    for (const std::string& e : *list) {
      if (badElement(e)) return std::unexpected(policyError("invalid runtime exclusion: " + gofmt::Quote(e)));
    }
  }
  for (const std::string& p : *paths) {
    if (!relative(p)) return std::unexpected(policyError("invalid excluded runtime path: " + gofmt::Quote(p)));
  }
  exclusions out;
  for (auto& [key, value] : *directory) {
    if (!relative(key) || !value) {
      return std::unexpected(policyError("invalid runtime directory rule: " + gofmt::Quote(key)));
    }
    for (const std::string& s : *value) {
      if (badElement(s)) return std::unexpected(policyError("invalid runtime directory suffix: " + gofmt::Quote(s)));
    }
    out.Directory.emplace(key, std::move(*value));
  }
  out.Names = std::move(*names);
  out.Prefixes = std::move(*prefixes);
  out.Suffixes = std::move(*suffixes);
  out.Paths = std::move(*paths);
  return out;
}

bool exclusions::excludes(std::string_view path, bool installedSide) const {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view element = path.substr(start, end - start);
    for (const std::string& n : Names) {
      if (element == n) return true;
    }
    for (const std::string& p : Prefixes) {
      if (element.starts_with(p)) return true;
    }
    if (anySuffix(element, Suffixes)) return true;
    if (start > 0) {
      auto rule = Directory.find(std::string(path.substr(0, start - 1)));
      if (rule != Directory.end() && anySuffix(element, rule->second)) return true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const std::string& p : Paths) {
    if (installedSide && !p.starts_with("assets/")) continue;
    if (path == p || (path.starts_with(p) && path.size() > p.size() && path[p.size()] == '/')) return true;
  }
  return false;
}

bool relative(std::string_view path) {
  if (path.empty() || path == ".") return false;
  if (path.find_first_of(std::string_view("\0\n\r\t:\\", 6)) != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::vector<std::string>, Error> list(std::string_view bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view line = bytes.substr(start, nl - start);
    start = nl + 1;
    line = trimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    if (!relative(line)) return std::unexpected(Error{"invalid runtime path: " + gofmt::Quote(line), 0});
    out.emplace_back(line);
  }
  if (out.empty()) return std::unexpected(Error{"runtime payload list is empty", 0});
  return out;
}

bool codeFile(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = base.substr(dot);
  if (ext.size() >= base.size()) return false;
  for (std::string_view code : {".qml", ".js", ".py", ".sh", ".fish"}) {
    if (ext == code) return true;
  }
  return false;
}

}  // namespace nexil::payload
