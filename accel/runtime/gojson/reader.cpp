#include "accel/runtime/gojson/reader.h"

#include <utf8proc.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/utf8.h"

namespace accel::gojson {

namespace {

constexpr const char* kEnd = "unexpected end of JSON input";

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid(unsigned char c, const char* context) {
  return "invalid character " + quote_byte(c) + " " + context;
}

// strtod in the C locale, whatever the process locale says about the
// decimal point.
double to_double(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Unicode properties for the one context-dependent lower-case mapping,
// the final sigma.
bool is_cased(char32_t c) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  const auto i = static_cast<utf8proc_int32_t>(c);
  return utf8proc_tolower(i) != i || utf8proc_toupper(i) != i;
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF: case 0xB4:
    case 0xB7: case 0xB8: case 0x387: case 0x55F: case 0x5F4: case 0x2018: case 0x2019: case 0x2024:
    case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
         cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

}  // namespace

std::string quote_byte(unsigned char c) {
  switch (c) {
    case 0x00: return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
    out += "\\u{";
    if (c >= 16) out += kHex[c >> 4];
    out += kHex[c & 15];
    out += '}';
  } else {
    base::utf8::append(out, c);
  }
  out += '\'';
  return out;
}

void Parser::skip_space() {
  while (pos_ < s_.size() && is_space(static_cast<unsigned char>(s_[pos_]))) ++pos_;
}

std::string Parser::err() const {
  if (at_end()) return kEnd;
  return invalid(byte(), "looking for beginning of value");
}

std::optional<char32_t> Parser::hex4(std::size_t at) const {
  if (at + 4 > s_.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(static_cast<unsigned char>(s_[at + k]));
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<char32_t>(d);
  }
  return v;
}

std::expected<std::string, std::string> Parser::string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    if (at_end()) return std::unexpected(kEnd);
    const unsigned char c = byte();
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return std::unexpected("invalid character in string literal");
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= s_.size()) return std::unexpected(kEnd);
    const unsigned char e = static_cast<unsigned char>(s_[pos_ + 1]);
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto cp = hex4(pos_ + 2);
        if (!cp) return std::unexpected("invalid character in \\u hexadecimal character escape");
        pos_ += 6;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          // A high surrogate pairs only with a low one right after it; any
          // other continuation is read afresh from its own backslash.
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            const auto lo = hex4(pos_ + 2);
            if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
              base::utf8::append(out, 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00));
              pos_ += 6;
              continue;
            }
          }
          out += base::utf8::kReplacement;
        } else {
          base::utf8::append(out, *cp);  // a lone low surrogate becomes U+FFFD here
        }
        continue;
      }
      default:
        return std::unexpected(invalid(e, "in string escape code"));
    }
    pos_ += 2;
  }
}

std::expected<Value, std::string> Parser::lit() {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  for (std::string_view w : kWords) {
    if (w[0] != s_[pos_]) continue;
    if (s_.substr(pos_, w.size()) != w) return std::unexpected("invalid literal");
    pos_ += w.size();
    Value v;
    if (w == "null") return v;
    v.kind = Value::Bool;
    v.boolean = w == "true";
    return v;
  }
  return std::unexpected("invalid literal");
}

std::expected<Value, std::string> Parser::num() {
  const std::size_t start = pos_;
  // A digit must stand here; the end or another byte is the error.
  auto need_digit = [&]() -> std::optional<std::string> {
    if (at_end()) return std::string(kEnd);
    if (!is_digit(byte())) return invalid(byte(), "looking for beginning of value");
    return std::nullopt;
  };
  auto digits = [&] {
    while (!at_end() && is_digit(byte())) ++pos_;
  };
  if (byte() == '-') ++pos_;
  if (auto e = need_digit()) return std::unexpected(*e);
  if (byte() == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (!at_end() && byte() == '.') {
    ++pos_;
    if (auto e = need_digit()) return std::unexpected(*e);
    digits();
  }
  if (!at_end() && (byte() == 'e' || byte() == 'E')) {
    ++pos_;
    if (!at_end() && (byte() == '+' || byte() == '-')) ++pos_;
    if (auto e = need_digit()) return std::unexpected(*e);
    digits();
  }
  Value v;
  v.kind = Value::Number;
  v.text = std::string(s_.substr(start, pos_ - start));
  return v;
}

std::expected<Value, std::string> Parser::value(std::size_t depth) {
  // Containers open on an explicit stack rather than the call stack, so the
  // full nesting depth fits any thread's stack.
  struct Open {
    Value v;
    std::string key;
  };
  std::vector<Open> open;
  // After `{` or `,` in an object: the key, its colon, and the white space
  // before the value.
  auto read_key = [&](Open& o) -> std::optional<std::string> {
    skip_space();
    if (at_end() || byte() != '"') return err();
    auto key = string();
    if (!key) return std::move(key.error());
    skip_space();
    if (at_end() || byte() != ':') return err();
    ++pos_;
    skip_space();
    o.key = std::move(*key);
    return std::nullopt;
  };
  while (true) {
    // One value starts here, at depth + open.size().
    if (depth + open.size() > kMaxDepth) return std::unexpected("exceeded max depth");
    if (at_end()) return std::unexpected(kEnd);
    const unsigned char c = byte();
    Value done;
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(std::move(s.error()));
      done.kind = Value::String;
      done.text = std::move(*s);
    } else if (c == '-' || is_digit(c)) {
      auto n = num();
      if (!n) return n;
      done = std::move(*n);
    } else if (c == 't' || c == 'f' || c == 'n') {
      auto l = lit();
      if (!l) return l;
      done = std::move(*l);
    } else if (c == '[') {
      ++pos_;
      skip_space();
      done.kind = Value::Array;
      if (at_end() || byte() != ']') {
        open.push_back({std::move(done), {}});
        skip_space();
        continue;
      }
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      skip_space();
      done.kind = Value::Object;
      if (at_end() || byte() != '}') {
        open.push_back({std::move(done), {}});
        if (auto e = read_key(open.back())) return std::unexpected(std::move(*e));
        continue;
      }
      ++pos_;
    } else {
      return std::unexpected(invalid(c, "looking for beginning of value"));
    }

    // Hand the finished value to its container; close every container
    // that ends with it.
    bool next_value = false;
    while (!next_value) {
      if (open.empty()) return done;
      Open& o = open.back();
      if (o.v.kind == Value::Array) {
        o.v.items.push_back(std::move(done));
      } else {
        o.v.members.emplace_back(std::move(o.key), std::move(done));
      }
      skip_space();
      const char close = o.v.kind == Value::Array ? ']' : '}';
      if (at_end()) return std::unexpected(kEnd);
      if (byte() == ',') {
        ++pos_;
        if (o.v.kind == Value::Array) {
          skip_space();
        } else if (auto e = read_key(o)) {
          return std::unexpected(std::move(*e));
        }
        next_value = true;
      } else if (byte() == close) {
        ++pos_;
        done = std::move(o.v);
        open.pop_back();
      } else {
        return std::unexpected(err());
      }
    }
  }
}

std::expected<Value, std::string> parse(std::string_view text) {
  Parser p(text);
  p.skip_space();
  auto v = p.value(0);
  if (!v) return v;
  p.skip_space();
  if (!p.at_end()) return std::unexpected(invalid(p.byte(), "after top-level value"));
  return v;
}

std::string lower(std::string_view text) {
  // Decode once; bytes that are not UTF-8 are carried over untouched.
  struct Unit {
    char32_t cp;
    std::size_t at, len;
    bool valid;
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, i, cp);
    if (n == 0) {
      units.push_back({0, i, 1, false});
      ++i;
    } else {
      units.push_back({cp, i, n, true});
      i += n;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    const Unit& u = units[k];
    if (!u.valid) {
      out.append(text.substr(u.at, u.len));
      continue;
    }
    if (u.cp == 0x130) {
      out += "i\xCC\x87";  // the one unconditional mapping to two characters
      continue;
    }
    if (u.cp == 0x3A3) {
      // Final sigma: after a cased letter and not before one, case-ignorable
      // characters skipped on both sides.
      bool before = false;
      for (std::size_t j = k; j-- > 0;) {
        if (!units[j].valid) break;
        if (is_case_ignorable(units[j].cp)) continue;
        before = is_cased(units[j].cp);
        break;
      }
      bool after = false;
      for (std::size_t j = k + 1; j < units.size(); ++j) {
        if (!units[j].valid) break;
        if (is_case_ignorable(units[j].cp)) continue;
        after = is_cased(units[j].cp);
        break;
      }
      base::utf8::append(out, before && !after ? 0x3C2 : 0x3C3);
      continue;
    }
    base::utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(u.cp))));
  }
  return out;
}

std::vector<const Value*> fields(const Members& members, std::string_view name) {
  const std::string folded = lower(name);
  std::vector<const Value*> out;
  for (const auto& [key, value] : members) {
    if (key == name || lower(key) == folded) out.push_back(&value);
  }
  return out;
}

std::expected<std::optional<double>, std::string> number(const Value& value) {
  switch (value.kind) {
    case Value::Null:
      return std::nullopt;
    case Value::Number: {
      const double x = to_double(value.text);
      if (std::isinf(x)) {
        return std::unexpected("json: cannot unmarshal number " + value.text + " into Go value of type float64");
      }
      return x;
    }
    case Value::Bool: return std::unexpected("json: cannot unmarshal bool into Go value of type float64");
    case Value::String: return std::unexpected("json: cannot unmarshal string into Go value of type float64");
    case Value::Array: return std::unexpected("json: cannot unmarshal array into Go value of type float64");
    case Value::Object: return std::unexpected("json: cannot unmarshal object into Go value of type float64");
  }
  return std::nullopt;
}

}  // namespace accel::gojson
