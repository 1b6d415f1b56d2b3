/*
 * Writes JSON, quoted text and times in Go's forms, and checks or reads JSON text without building
 * a tree. Marshal, MarshalIndent and MarshalIndentWith all run the recursive appendValue, which
 * they vary by layout and by the StringWriter they hand it. Compact, TooDeep and ReadString work
 * straight on the source bytes; the token helpers advance the caller's index as they go. Output is
 * appended as it is made, so a string passed in may already hold part of a token when a reader
 * returns false.
 */
#include "nexil/gofmt/gofmt.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "base/utf8.h"
#include "nexil/gofmt/digits.h"

namespace nexil::gofmt {

namespace {

// Lower case, as Go writes its escapes; indexed by a value from 0 to 15.
constexpr char kHex[] = "0123456789abcdef";

void appendString(std::string& out, std::string_view text, bool html, bool rawReplacement = false);

// Fixed width, highest digit first: 0x2028 in 4 digits shifts by 12, 8, 4 and 0 and gives "2028".
// Small values are padded with zeros, and bits above the width are dropped.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

template <typename Int>
void appendInt(std::string& out, Int v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars has room and `ec`
  // needs no look.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Go's float64 form: the shortest digits that read back, in exponent form
// below 1e-6 and from 1e21 on, the exponent without padding (1e-7, 1e+21).
void appendFloat(std::string& out, double x) {
  // Has to come before ShortestDigits, which takes a finite value and splits its text at the
  // exponent's 'e'.
  if (!std::isfinite(x))
    throw std::domain_error(std::isnan(x) ? "json: unsupported value: NaN"
                            : x > 0       ? "json: unsupported value: +Inf"
                                          : "json: unsupported value: -Inf");
  // The digits carry no sign or point, and `exp` is the power of ten of the first one: 1234.5
  // gives "12345" and 3.
  const auto [negative, digits, exp] = ShortestDigits(x);
  if (negative) out += '-';
  const double a = std::fabs(x);
  // Zero is kept out of the exponent form although it is below 1e-6; its digits "0" with exponent
  // 0 come out as "0", or "-0" for negative zero.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // 1.5e-7 arrives as "15" and -7 and leaves as "1.5e-7"; a single digit gets no point.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    // The sign is already written, so only the magnitude goes through appendInt, which adds no
    // leading zeros.
    appendInt(out, exp < 0 ? -exp : exp);
    return;
  }
  const int n = static_cast<int>(digits.size());
  // A whole number, filled up with zeros: 1200 is "12" with exponent 3, so 3 - (2 - 1) = 2 zeros
  // follow.
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    // The point falls inside the digits: 12.5 is "125" with exponent 1, so two digits go before it
    // and one after.
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    // Below one: 0.015 is "15" with exponent -2, so one zero stands between the point and the
    // digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

// `depth` is the number of containers around `v`. Elements are laid out at depth + 1 and the
// closing bracket goes back to `depth`. Without `pretty`, neither `prefix` nor `indent` is used.
void appendValue(std::string& out, const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                 bool pretty, StringWriter strings, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    out.append(prefix);
    for (int i = 0; i < level; ++i) out.append(indent);
  };
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      // Signed and unsigned integers are each read in their own type, so values above the int64
      // maximum keep their digits instead of turning negative.
      appendInt(out, v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      appendInt(out, v.get<std::uint64_t>());
      return;
    case T::number_float:
      appendFloat(out, v.get<double>());
      return;
    case T::string:
      // The writer supplies the surrounding quotes as well as the escapes.
      strings(out, v.get_ref<const std::string&>());
      return;
    case T::binary:
      throw std::domain_error("json: unsupported type: binary");
    case T::array: {
      // Handled apart, since the path below would put a line break between the brackets when
      // `pretty` is set.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        // The comma goes out before the line break, so it ends the previous element's line and
        // none follows the last element.
        if (!first) out += ',';
        first = false;
        if (pretty) newline(depth + 1);
        appendValue(out, item, prefix, indent, pretty, strings, depth + 1);
      }
      if (pretty) newline(depth);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(depth + 1);
        strings(out, key);
        out += pretty ? ": " : ":";
        appendValue(out, item, prefix, indent, pretty, strings, depth + 1);
      }
      if (pretty) newline(depth);
      out += '}';
      return;
    }
  }
}

// Go's notion, as strconv and unicode share it: unassigned code points and
// every separator but the ASCII space are not.
bool isPrint(char32_t c) {
  // ASCII is settled without the table; the upper bound leaves out DEL.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c > 0x10FFFF) return false;
  // U+00A0 (a space separator) and U+200B (a format character) are therefore escaped by Quote,
  // while accented letters stay as they are.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

void appendString(std::string& out, std::string_view text, bool html, bool rawReplacement) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // In UTF-8 a byte below 0x80 is a whole character, so it can be handled without decoding.
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20 || (html && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            appendHex(out, b, 2);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // A bad byte is replaced alone, as Go's decoder reads it.
    char32_t c = 0;
    const std::size_t n = base::utf8::decode_at(text, i, c);
    if (n == 0) {
      out += rawReplacement ? base::utf8::kReplacement : "\\ufffd";
      ++i;
      continue;
    }
    // These two are escaped whatever `html` says: JSON allows them raw, but older JavaScript takes
    // them for line ends inside a string literal.
    if (c == 0x2028 || c == 0x2029) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

}  // namespace

// %q's escapes are strconv's, not encoding/json's: apart from appendString on purpose.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = base::utf8::decode_at(text, i, c);
    // A lone byte 0xFF is shown as \xff, while the well-formed character U+00FF is printable and
    // stays itself.
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    // Tested before isPrint, which counts both as printable and would let them through without
    // their backslash.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrint(c)) {
      out.append(text.substr(i, n));
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string Shown(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = base::utf8::decode_at(text, i, c);
    // One hit puts the whole text in Quote's form, so escapes do not appear without the quotes
    // that mark them. The test is narrower than isPrint: quotes, backslashes and U+200B do not
    // trigger it.
    if (n == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return Quote(text);
    i += n;
  }
  return std::string(text);
}

namespace {

// Exactly the four space characters of JSON's grammar; std::isspace would also take \v and \f and
// depends on the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go's scanner refuses deeper nesting.
constexpr std::size_t kMaxDepth = 10000;

// One string token from the quote at `i`, escaped for HTML when asked;
// false when it is not one.
bool compactString(std::string_view s, std::size_t& i, std::string& out, bool html) {
  // The caller has already seen the quote at `i`, so it is not checked again.
  out += '"';
  ++i;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      out += '"';
      ++i;
      return true;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
    // as controls.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      const char e = s[i + 1];
      if (e == 'u') {
        // The escape is six characters long, backslash and 'u' included. It is checked for hex
        // digits and copied as spelled, so the case of the digits stays and surrogates are not
        // paired.
        if (i + 6 > s.size()) return false;
        for (std::size_t k = i + 2; k < i + 6; ++k)
          if (!isHexDigit(s[k])) return false;
        out.append(s.substr(i, 6));
        i += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (html && (c == '<' || c == '>' || c == '&')) {
      out += "\\u00";
      appendHex(out, static_cast<unsigned char>(c), 2);
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; clearing the lowest bit of the third
    // byte matches both. Comparing bytes instead of decoding lets ill-formed UTF-8 pass through
    // unchanged.
    if (html && c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (static_cast<unsigned char>(s[i + 2]) & ~1u) == 0xA8) {
      out += "\\u202";
      // The low four bits of A8 and A9 are the last hex digit, 8 or 9.
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += 3;
      continue;
    }
    out += c;
    ++i;
  }
  return false;
}

// Checks the grammar and copies the source spelling without converting, so 1.0, 1E5 and numbers
// too large for a double stay as written.
bool compactNumber(std::string_view s, std::size_t& i, std::string& out) {
  const std::size_t start = i;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  // A leading zero takes no further digits: for "012" this stops after the 0, and Compact then
  // refuses the 1 because it wants a comma or an end.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  out.append(s.substr(start, i - start));
  return true;
}

}  // namespace

bool TooDeep(std::string_view json) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 10000th open container still passes and the next one returns at once.
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket without its opener must not wrap the unsigned count. Mismatched brackets
      // are not reported here; only the depth is counted.
      --depth;
    }
  }
  return false;
}

// A loop over `want` and `open` instead of recursion, so deep nesting uses no call stack. Each
// round skips space and then takes one token.
std::optional<std::string> Compact(std::string_view s, HTML html) {
  // What may come next: a value, a value or the array's end, a key, a key
  // or the object's end, the colon, a comma or the container's end.
  enum class Want { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd };
  const bool escape = html == HTML::Escape;
  std::string out;
  // A first guess at the size: removed space shrinks the text, but an HTML escape turns one byte
  // into six.
  out.reserve(s.size());
  std::string open;  // the containers around, innermost last
  Want want = Want::Value;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && isSpace(s[i])) ++i;
    // Has to come before the end-of-input check, because here the end means success. It also
    // refuses a second value, as in "1 2", and ensures that `open` is not empty where CommaOrEnd
    // looks at its back.
    if (want == Want::CommaOrEnd && open.empty()) {
      if (i != s.size()) return std::nullopt;
      return out;
    }
    if (i >= s.size()) return std::nullopt;
    const char c = s[i];
    switch (want) {
      case Want::ValueOrEnd:
      case Want::Value:
        // The end is accepted only right after '['. A comma leads to Value instead, so "[1,]" is
        // refused.
        if (want == Want::ValueOrEnd && c == ']') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::CommaOrEnd;
          break;
        }
        if (c == '{' || c == '[') {
          // Tested before the push, so 10000 levels are accepted, the same limit as in TooDeep.
          if (open.size() == kMaxDepth) return std::nullopt;
          open += c;
          out += c;
          ++i;
          want = c == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
          break;
        }
        if (c == '"') {
          if (!compactString(s, i, out, escape)) return std::nullopt;
        } else if (c == '-' || isDigit(c)) {
          if (!compactNumber(s, i, out)) return std::nullopt;
        } else {
          bool found = false;
          // Only the word itself is compared; for "truex" the leftover x is refused in the next
          // round.
          for (std::string_view word : {"true", "false", "null"}) {
            if (s.substr(i, word.size()) == word) {
              out.append(word);
              i += word.size();
              found = true;
              break;
            }
          }
          if (!found) return std::nullopt;
        }
        want = Want::CommaOrEnd;
        break;
      case Want::KeyOrEnd:
      case Want::Key:
        // As with arrays, the end is taken only right after '{', so "{"a":1,}" is refused.
        if (want == Want::KeyOrEnd && c == '}') {
          open.pop_back();
          out += c;
          ++i;
          want = Want::CommaOrEnd;
          break;
        }
        if (c != '"' || !compactString(s, i, out, escape)) return std::nullopt;
        want = Want::Colon;
        break;
      case Want::Colon:
        if (c != ':') return std::nullopt;
        out += c;
        ++i;
        want = Want::Value;
        break;
      case Want::CommaOrEnd: {
        const char close = open.back() == '[' ? ']' : '}';
        if (c == ',') {
          // After a comma the element is required, hence Value or Key and not the forms that also
          // allow an end.
          want = open.back() == '[' ? Want::Value : Want::Key;
        } else if (c == close) {
          open.pop_back();
        } else {
          return std::nullopt;
        }
        out += c;
        ++i;
        break;
      }
    }
  }
}

void AppendText(std::string& out, std::string_view text) { appendString(out, text, false, true); }

namespace {

// StringWriter is a plain function pointer with two parameters, so these two fix appendString's
// flags; its default argument is not part of its type.
void appendEscaped(std::string& out, std::string_view text) { appendString(out, text, true); }
void appendKept(std::string& out, std::string_view text) { appendString(out, text, false); }

StringWriter writerFor(HTML html) { return html == HTML::Escape ? appendEscaped : appendKept; }

}  // namespace

std::string Marshal(const nlohmann::ordered_json& v, HTML html) {
  std::string out;
  appendValue(out, v, {}, {}, false, writerFor(html), 0);
  return out;
}

std::string MarshalIndent(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent, HTML html) {
  return MarshalIndentWith(v, prefix, indent, writerFor(html));
}

std::string MarshalIndentWith(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                              StringWriter strings) {
  std::string out;
  appendValue(out, v, prefix, indent, true, strings, 0);
  return out;
}

namespace {

std::string stamp(std::time_t seconds, long nanos, bool withNanos, Zone zone) {
  std::tm tm{};
  if (zone == Zone::UTC) {
    ::gmtime_r(&seconds, &tm);
  } else {
    ::localtime_r(&seconds, &tm);
  }
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  if (withNanos && nanos != 0) {
    // Padded to nine digits before cutting: 5000000 gives ".005000000" and then ".005". As `nanos`
    // is not zero, a nonzero digit stops the loop.
    std::snprintf(text, sizeof text, ".%09ld", nanos);
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  long offset = tm.tm_gmtoff;
  // A local zone whose offset is zero at that time gets "Z" too.
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  // Made positive once the sign is taken, so the divisions below yield no negative parts: -12600
  // becomes '-', 12600 / 3600 = 3 and 210 % 60 = 30, or "-03:30".
  if (offset < 0) offset = -offset;
  // Go writes the offset in whole minutes; a zone with seconds in its
  // offset (old local mean times) loses them here as there.
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600 % 100, offset / 60 % 60);
  return out + text;
}

}  // namespace

std::string RFC3339(std::time_t seconds, Zone zone) { return stamp(seconds, 0, false, zone); }

std::string RFC3339Nano(std::time_t seconds, long nanos, Zone zone) { return stamp(seconds, nanos, true, zone); }

namespace {

// Four hex digits of either case, first one highest: "00e9" gives 0xE9. `v` is meaningful only
// when this returns true.
bool hex4At(std::string_view s, std::size_t at, char32_t& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<char32_t>(d);
  }
  return true;
}

}  // namespace

// Appends to `out` without clearing it. On false, `i` stays where reading stopped and `out` keeps
// what was decoded so far.
bool ReadString(std::string_view s, std::size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  for (;;) {
    // Plain ASCII is gathered into a run and appended in one go; the run may be empty when two
    // special characters meet.
    const std::size_t run = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + run, i - run);
    if (i >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = base::utf8::decode_at(s, i, cp);
      if (n == 0) {
        base::utf8::append(out, 0xFFFD);
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    if (i + 1 >= s.size()) return false;
    const char e = s[i + 1];
    i += 2;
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
        char32_t v = 0;
        if (!hex4At(s, i, v)) return false;
        i += 4;
        if (v >= 0xD800 && v <= 0xDFFF) {
          // A high surrogate pairs with a following low one; anything else
          // stands for one replacement character, and the next escape is
          // read on its own.
          char32_t low = 0;
          if (v < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' && hex4At(s, i + 2, low) &&
              low >= 0xDC00 && low <= 0xDFFF) {
            // Only a completed pair consumes the second escape, whose six characters are skipped
            // here.
            i += 6;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          } else {
            v = 0xFFFD;
          }
        }
        base::utf8::append(out, v);
        break;
      }
      default: return false;
    }
  }
}

}  // namespace nexil::gofmt
