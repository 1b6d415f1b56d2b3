/*
 * Validates JSON text, splits one object into raw member texts, and writes such a map back compact
 * or indented. parseObject runs a full Scanner pass before anything else, and the steps after it
 * depend on that pass: the second walk ignores return values, and unquote indexes its input
 * without checking for its end. Member values stay as source text until compactObject strips their
 * white space and escapes them for HTML, so a number such as 1.50 keeps its spelling throughout.
 */
#include "nexil/payload/settings_json.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/raw_json.h"

namespace nexil::payload::settings {

namespace {

// encoding/json's own nesting limit.
constexpr int kMaxDepth = 10000;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// A syntax check of one JSON value at `pos`, as encoding/json's scanner
// accepts it; `pos` ends after it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  size_t pos = 0;
  std::string error;

  void skip() {
    while (pos < s_.size() && space(s_[pos])) ++pos;
  }

  bool fail(std::string text) {
    // The first error wins, so a message set deep in the nesting survives while the outer levels
    // return false.
    if (error.empty()) error = std::move(text);
    return false;
  }

  bool unexpected() {
    if (pos >= s_.size()) return fail("unexpected end of JSON input");
    // Offsets count from one: a bad byte at index 0 is reported as offset 1.
    return fail("invalid character at offset " + std::to_string(pos + 1));
  }

  bool value(int depth) {
    skip();
    if (pos >= s_.size()) return unexpected();
    char c = s_[pos];
    if (c == '{' || c == '[') {
      // The outermost container has depth 0, so 10000 nested levels pass and the next one fails;
      // this also bounds the recursion.
      if (depth >= kMaxDepth) return fail("exceeded max depth");
      char close = c == '{' ? '}' : ']';
      ++pos;
      skip();
      // An empty container is accepted only here. The loop below demands an element after every
      // comma, so "[1,]" fails when value() meets the bracket.
      if (pos < s_.size() && s_[pos] == close) {
        ++pos;
        return true;
      }
      for (;;) {
        if (c == '{') {
          skip();
          if (pos >= s_.size() || s_[pos] != '"') return unexpected();
          if (!string()) return false;
          skip();
          if (pos >= s_.size() || s_[pos] != ':') return unexpected();
          ++pos;
        }
        if (!value(depth + 1)) return false;
        skip();
        if (pos >= s_.size()) return unexpected();
        if (s_[pos] == ',') {
          ++pos;
          continue;
        }
        if (s_[pos] == close) {
          ++pos;
          return true;
        }
        return unexpected();
      }
    }
    if (c == '"') return string();
    if (c == '-' || digit(c)) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared. For "nullx" this succeeds and leaves pos on the x, which the
      // caller then rejects.
      if (s_.substr(pos, word.size()) == word) {
        pos += word.size();
        return true;
      }
    }
    return unexpected();
  }

  // Expects pos on the opening quote and leaves it just past the closing one.
  bool string() {
    ++pos;
    while (pos < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos]);
      if (c == '"') {
        ++pos;
        return true;
      }
      // Raw control bytes are refused, but bytes from 0x80 up pass even as malformed UTF-8;
      // unquote replaces those later.
      if (c < 0x20) return unexpected();
      if (c == '\\') {
        ++pos;
        if (pos >= s_.size()) return unexpected();
        char e = s_[pos];
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i) {
            if (pos + i >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos + i]))) {
              // Moves to the offending character, so the reported offset names it and not the
              // start of the escape.
              pos += i;
              return unexpected();
            }
          }
          pos += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return unexpected();
      }
      ++pos;
    }
    return unexpected();
  }

  bool number() {
    if (s_[pos] == '-') ++pos;
    if (pos >= s_.size() || !digit(s_[pos])) return unexpected();
    if (s_[pos] == '0') {
      // A leading zero ends the integer part: "01" scans as 0, and the caller then rejects the 1.
      ++pos;
    } else {
      while (pos < s_.size() && digit(s_[pos])) ++pos;
    }
    if (pos < s_.size() && s_[pos] == '.') {
      ++pos;
      if (pos >= s_.size() || !digit(s_[pos])) return unexpected();
      while (pos < s_.size() && digit(s_[pos])) ++pos;
    }
    if (pos < s_.size() && (s_[pos] == 'e' || s_[pos] == 'E')) {
      ++pos;
      if (pos < s_.size() && (s_[pos] == '+' || s_[pos] == '-')) ++pos;
      if (pos >= s_.size() || !digit(s_[pos])) return unexpected();
      while (pos < s_.size() && digit(s_[pos])) ++pos;
    }
    return true;
  }

 private:
  std::string_view s_;
};

constexpr char32_t kReplacement = 0xFFFD;

unsigned hex4(std::string_view s) {
  unsigned v = 0;
  for (char c : s.substr(0, 4)) {
    v <<= 4;
    // Setting bit 0x20 lowers a letter, so 'F' becomes 'f' and yields 15. The input must already
    // be known to be hex digits.
    v |= static_cast<unsigned>(digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The text of a scanned string literal (quotes included), as Go decodes
// it: escapes resolved, a lone surrogate and each invalid byte U+FFFD.
std::string unquote(std::string_view lit) {
  std::string out;
  std::string_view s = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\') {
      char e = s[i + 1];
      if (e != 'u') {
        static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        // The two tables run in parallel: 'n' is at index 5 in the first, and index 5 in the
        // second is the line feed. The scanner has refused other letters, so find() succeeds.
        out += to[from.find(e)];
        i += 2;
        continue;
      }
      char32_t r = hex4(s.substr(i + 2));
      i += 6;
      if (r >= 0xD800 && r < 0xDC00) {
        if (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          char32_t low = hex4(s.substr(i + 2));
          if (low >= 0xDC00 && low < 0xE000) {
            base::utf8::append(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
            i += 6;
            continue;
          }
        }
        // Only the high half has been consumed here, so an escape that follows it is decoded by
        // itself in the next round.
        r = kReplacement;
      } else if (r >= 0xDC00 && r < 0xE000) {
        r = kReplacement;
      }
      base::utf8::append(out, r);
      continue;
    }
    char32_t r;
    size_t n = base::utf8::decode_at(s, i, r);
    if (n == 0) {
      base::utf8::append(out, kReplacement);
      i += 1;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A scanned value without white space outside strings, with `<`, `>`,
// `&`, U+2028 and U+2029 escaped.
std::string compact(std::string_view raw) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!inString) {
      if (space(c)) continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '\\') {
      out += c;
      // Copies the escaped character along with its backslash, so that \" is not taken for the end
      // of the string.
      out += raw[++i];
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[static_cast<unsigned char>(c) >> 4];
      out += digits[c & 15];
      continue;
    }
    if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Reached only for a scanned value that is neither an object nor null, so what falls to the
// default starts with a digit or a minus sign.
std::string kind(char first) {
  switch (first) {
    case '"':
      return "string";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    default:
      return "number";
  }
}

}  // namespace

std::expected<std::optional<Members>, std::string> parseObject(std::string_view text) {
  Scanner scan(text);
  if (!scan.value(0)) return std::unexpected(scan.error);
  scan.skip();
  if (scan.pos != text.size()) {
    return std::unexpected("invalid character after top-level value at offset " + std::to_string(scan.pos + 1));
  }
  // The value itself, white space at either end aside.
  size_t begin = 0;
  while (space(text[begin])) ++begin;
  std::string_view value = text.substr(begin);
  while (space(value.back())) value.remove_suffix(1);
  // An empty optional stands for null; "{}" gives a present but empty map instead.
  if (value == "null") return std::optional<Members>();
  if (value[0] != '{') {
    return std::unexpected("json: cannot unmarshal " + kind(value[0]) +
                           " into Go value of type map[string]json.RawMessage");
  }
  Members members;
  Scanner walk(value);
  walk.pos = 1;
  walk.skip();
  if (value[walk.pos] == '}') return std::optional<Members>(std::move(members));
  for (;;) {
    walk.skip();
    size_t keyAt = walk.pos;
    walk.string();
    std::string key = unquote(value.substr(keyAt, walk.pos - keyAt));
    walk.skip();
    ++walk.pos;  // ':'
    walk.skip();
    size_t at = walk.pos;
    // Starts at depth 1, the level the first pass gave this value, so the nesting limit cannot
    // trip here.
    walk.value(1);
    members[std::move(key)] = std::string(value.substr(at, walk.pos - at));
    walk.skip();
    // The byte after a value is a comma or the closing brace, and the increment consumes either
    // one.
    if (value[walk.pos++] == '}') break;
  }
  return std::optional<Members>(std::move(members));
}

std::string quote(std::string_view text) { return gofmt::Marshal(nlohmann::ordered_json(std::string(text))); }

// Each raw text must already be valid JSON, because compact() does not check it. Members a = "[1,
// 2]" and b = "3" give {"a":[1,2],"b":3}.
std::string compactObject(const Members& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, raw] : members) {
    if (!first) out += ',';
    first = false;
    out += quote(name);
    out += ':';
    out += compact(raw);
  }
  out += '}';
  return out;
}

std::string indentObject(const Members& members, std::string_view unit) { return rawjson::indent(compactObject(members), unit); }

}  // namespace nexil::payload::settings
