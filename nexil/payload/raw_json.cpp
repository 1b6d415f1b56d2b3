/*
 * Checks JSON text, cuts it into raw pieces and writes such pieces back. The scanners each take an
 * index and return the one after what they read, or npos, which makes them easy to chain. `valid`
 * is the gate: `object` and `array` reuse the scanners without testing for npos, so they need text
 * it has accepted, with `trim` applied. Only names and the result of `string` are decoded; values
 * stay as raw bytes until `compact` or `indent` lays them out.
 */
#include "nexil/payload/raw_json.h"

#include <cstdint>

#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::payload::rawjson {

namespace {

constexpr size_t kMaxDepth = 10000;
constexpr size_t npos = std::string_view::npos;

// JSON's four white space characters only; `isspace` would also take form feed and vertical tab.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// May return `s.size()`, so a caller must check the index before it reads there.
size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool digit(char c) { return c >= '0' && c <= '9'; }

// The index after the string that opens at `i`, or npos.
size_t stringEnd(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '"') return npos;
  for (++i; i < s.size(); ++i) {
    // Unsigned, since a negative char would pass for a control character below and refuse all
    // non-ASCII text.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return npos;
    if (c != '\\') continue;
    // Steps onto the escaped character, so that an escaped quote does not end the string.
    if (++i >= s.size()) return npos;
    switch (s[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        // Any four digits will do here; whether surrogates pair up is settled in `unquote`.
        for (int k = 0; k < 4; ++k) {
          if (++i >= s.size() || !hexDigit(s[i])) return npos;
        }
        break;
      default:
        return npos;
    }
  }
  return npos;
}

// Stops where the number grammar stops and leaves the rest to the caller. For "01" it returns the
// index after the 0, and the 1 is then refused because no comma, close or end follows.
size_t numberEnd(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return npos;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && digit(s[i])) ++i;
  } else {
    return npos;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    // A point needs a digit after it, so "1." is refused; the exponent below has the same rule.
    if (i >= s.size() || !digit(s[i])) return npos;
    while (i < s.size() && digit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !digit(s[i])) return npos;
    while (i < s.size() && digit(s[i])) ++i;
  }
  return i;
}

// A member name and its colon, from `i` (white space before allowed);
// the index after the colon and its white space, or npos.
size_t memberName(std::string_view s, size_t i) {
  // Since a name must open with a quote, this also refuses the trailing comma in {"a":1,}.
  i = stringEnd(s, skipSpace(s, i));
  if (i == npos) return npos;
  i = skipSpace(s, i);
  if (i >= s.size() || s[i] != ':') return npos;
  return skipSpace(s, i + 1);
}

// The index after the one value that starts at `i` (no white space
// before it), or npos; iterative so that deep nesting cannot exhaust the
// stack before the depth limit refuses it.
size_t valueEnd(std::string_view s, size_t i) {
  std::string open;  // '{' or '[' per level
  for (;;) {
    // A value.
    if (i >= s.size()) return npos;
    char c = s[i];
    bool closed = false;
    if (c == '{' || c == '[') {
      // Counts the container just met before looking inside, so an empty one at level 10001 is
      // refused too.
      if (open.size() + 1 > kMaxDepth) return npos;
      char close = c == '{' ? '}' : ']';
      i = skipSpace(s, i + 1);
      if (i < s.size() && s[i] == close) {
        ++i;
        // An empty container is already a whole value, so it skips the scalar branch and goes on
        // to what may follow a value.
        closed = true;
      } else {
        open.push_back(c);
        if (c == '{') {
          i = memberName(s, i);
          if (i == npos) return npos;
        }
        continue;
      }
    }
    if (!closed) {
      if (c == '"') {
        i = stringEnd(s, i);
      } else if (c == '-' || digit(c)) {
        i = numberEnd(s, i);
      } else {
        // Any other character leaves `word` empty and is refused, among them the ] in [1,], where
        // a value is due after the comma.
        std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
        if (word.empty() || s.substr(i, word.size()) != word) return npos;
        i += word.size();
      }
      if (i == npos) return npos;
    }
    // After a value: a comma, a close, or the end.
    for (;;) {
      // The outermost value is complete; what comes after it is for the caller to judge.
      if (open.empty()) return i;
      i = skipSpace(s, i);
      if (i >= s.size()) return npos;
      char top = open.back();
      if (s[i] == ',') {
        ++i;
        if (top == '{') {
          i = memberName(s, i);
        } else {
          i = skipSpace(s, i);
        }
        if (i == npos) return npos;
        // Back to the outer loop for the next value; `i` already stands on it.
        break;
      }
      if (s[i] != (top == '{' ? '}' : ']')) return npos;
      open.pop_back();
      // The container just closed is itself a finished value, so the loop goes round again: both
      // closes of [[1]] are consumed here.
      ++i;
    }
  }
}

// Expects a character `hexDigit` has accepted; anything else would fall through to the upper-case
// formula.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The four hexadecimal digits after "\u" at `i`, or -1.
int32_t u4(std::string_view s, size_t i) {
  // -1 also means that no such escape stands here, which `unquote` relies on when it looks for a
  // second surrogate.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!hexDigit(s[k])) return -1;
    r = r * 16 + hexValue(s[k]);
  }
  return r;
}

// The text of a valid string literal (quotes included), as Go decodes
// it: lone or broken surrogates and ill-formed bytes become U+FFFD.
std::string unquote(std::string_view lit) {
  std::string_view s = lit.substr(1, lit.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // In a valid literal a backslash is never the last character, so this index is in range.
      char e = s[i + 1];
      switch (e) {
        case 'b': out += '\b'; i += 2; continue;
        case 'f': out += '\f'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'u': {
          char32_t r = static_cast<char32_t>(u4(s, i));
          i += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // `i` is already past the first escape, so this only looks ahead and consumes nothing.
            int32_t lo = u4(s, i);
            if (r < 0xDC00 && lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
              i += 6;
            } else {
              r = 0xFFFD;
            }
          }
          base::utf8::append(out, r);
          continue;
        }
        default: out += e; i += 2; continue;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = base::utf8::decode_at(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so each byte at which decoding fails gets its own U+FFFD.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string typeError(std::string_view raw, std::string_view goType) {
  return "json: cannot unmarshal " + std::string(kind(raw)) + " into Go value of type " + std::string(goType);
}

}  // namespace

bool valid(std::string_view text) {
  size_t i = skipSpace(text, 0);
  i = valueEnd(text, i);
  // Text left after the value, as in "{} x", makes the whole invalid.
  return i != npos && skipSpace(text, i) == text.size();
}

std::string_view trim(std::string_view text) {
  size_t b = skipSpace(text, 0);
  size_t e = text.size();
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string_view kind(std::string_view raw) {
  // Judges by the first byte alone, and anything unrecognised, even an empty or blank-led text,
  // comes out as "number".
  switch (raw.empty() ? '\0' : raw[0]) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't': case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

std::expected<std::optional<Object>, std::string> object(std::string_view raw, std::string_view goType) {
  // null succeeds with nullopt, which a caller can tell from the empty map that {} gives.
  if (kind(raw) == "null") return std::optional<Object>{};
  if (kind(raw) != "object") return std::unexpected(typeError(raw, goType));
  Object members;
  size_t i = skipSpace(raw, 1);
  while (i < raw.size() && raw[i] != '}') {
    size_t nameEnd = stringEnd(raw, i);
    std::string name = unquote(raw.substr(i, nameEnd - i));
    // Reads the name a second time to get past its colon to the value.
    size_t v = memberName(raw, i);
    size_t e = valueEnd(raw, v);
    members.insert_or_assign(std::move(name), std::string(raw.substr(v, e - v)));
    i = skipSpace(raw, e);
    if (i < raw.size() && raw[i] == ',') i = skipSpace(raw, i + 1);
  }
  return std::optional<Object>{std::move(members)};
}

std::expected<std::vector<std::string>, std::string> array(std::string_view raw, std::string_view goType) {
  // Unlike in `object`, null and [] cannot be told apart in the result.
  if (kind(raw) == "null") return std::vector<std::string>{};
  if (kind(raw) != "array") return std::unexpected(typeError(raw, goType));
  std::vector<std::string> items;
  size_t i = skipSpace(raw, 1);
  while (i < raw.size() && raw[i] != ']') {
    size_t e = valueEnd(raw, i);
    items.emplace_back(raw.substr(i, e - i));
    i = skipSpace(raw, e);
    if (i < raw.size() && raw[i] == ',') i = skipSpace(raw, i + 1);
  }
  return items;
}

std::expected<std::string, std::string> string(std::string_view raw) {
  // Tested first because `kind` would call an empty text a number and give the wrong error.
  if (raw.empty()) return std::unexpected(std::string("unexpected end of JSON input"));
  if (kind(raw) == "null") return std::string();
  if (kind(raw) != "string") return std::unexpected(typeError(raw, "string"));
  return unquote(raw);
}

std::string compact(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (!inString) {
      if (space(static_cast<char>(c))) continue;
      if (c == '"') inString = true;
      out += static_cast<char>(c);
      continue;
    }
    if (c == '\\') {
      // Copies the backslash and its character together, so \" does not end the string.
      out += raw.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '"') inString = false;
    if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Clearing the lowest bit matches both, and the
    // low four bits of the last byte, 8 or 9, complete the escape.
    if (c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) & ~1u) == 0xA8) {
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(raw[i + 2]) & 0xF];
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string marshal(const Object& members) {
  std::string out = "{";
  for (const auto& [name, raw] : members) {
    if (out.size() > 1) out += ',';
    // Names are stored decoded and must be quoted again, while values are still raw JSON.
    out += gofmt::Marshal(nlohmann::ordered_json(name));
    out += ':';
    out += compact(raw);
  }
  out += '}';
  return out;
}

std::string indent(std::string_view text, std::string_view step) {
  std::string out;
  size_t depth = 0;
  bool inString = false;
  // Set after an opening bracket: the line break waits until the next character shows whether the
  // container is empty.
  bool needIndent = false;
  const auto newline = [&](size_t level) {
    out += '\n';
    for (size_t k = 0; k < level; ++k) out += step;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inString && space(c)) continue;
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      // Depth grows only here, so an empty container never changes it. With a step of two blanks,
      // {"a":[]} breaks before "a" at depth 1, keeps [] together, and breaks again at depth 0
      // before the last brace.
      newline(++depth);
    }
    if (inString) {
      out += c;
      if (c == '\\') {
        // Takes the escaped character along, so a quote there does not end the string; the text
        // must not end in a backslash.
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        needIndent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          newline(--depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace nexil::payload::rawjson
