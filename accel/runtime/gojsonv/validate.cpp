/*
 * Checks JSON text in one forward scan and words the first error found. The scanners take a byte
 * offset and return the offset just past what they read, or a Fail that either marks the end of
 * the input or carries a message. value() drives string(), number() and literal() and keeps the
 * open containers on its own stack. check_valid() handles the white space around the top-level
 * value, refuses what follows it, and turns a Fail into the final wording.
 */
#include "accel/runtime/gojsonv/validate.h"

#include <vector>

#include "accel/runtime/gojsonv/quote.h"
#include "base/utf8.h"

namespace accel::gojsonv {

namespace detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Carries no text, because check_valid gives one fixed message wherever the input ends too soon.
std::unexpected<Fail> end() { return std::unexpected(Fail{true, {}}); }
std::unexpected<Fail> fail(std::string text) { return std::unexpected(Fail{false, std::move(text)}); }

// Wider than is_space, which knows only the four characters JSON allows between tokens. This one
// only helps choose the quoting in invalid_text.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A key, its colon and the white space after it, from byte `i`.
Scan key_and_colon(std::string_view s, std::size_t i) {
  auto k = string(s, i);
  if (!k) return k;
  i = skip_space(s, *k);
  if (i >= s.size()) return end();
  if (s[i] != ':') return fail(invalid_char(s, i, "after object name (expecting ':')"));
  // Skips to the first byte of the member's value, since value() does not skip white space before
  // a value.
  return skip_space(s, i + 1);
}

}  // namespace

// An ill-formed byte has length 1, so a loop that adds `len` still moves on. Length 0 occurs only
// at or past the end.
Rune decode_rune(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {0, 0, false};
  Rune r;
  r.len = base::utf8::decode_at(s, i, r.cp);
  if (r.len == 0) return {0, 1, false};
  r.valid = true;
  return r;
}

// `i` must lie inside the text, as the byte there is read when it does not decode; the scanners
// test for the end first. A byte such as 0xFF appears as \xff, a valid character as quote_into
// writes it.
std::string invalid_char(std::string_view s, std::size_t i, std::string_view context) {
  std::string out = "invalid character '";
  const Rune r = decode_rune(s, i);
  if (r.valid) {
    quote_into(out, r.cp, '\'');
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(s[i]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += "' ";
  out += context;
  return out;
}

std::string invalid_text(std::string_view kind, std::string_view text, std::string_view context) {
  bool plain = true;
  for (std::size_t i = 0; i < text.size() && plain;) {
    const Rune r = decode_rune(text, i);
    plain = r.valid && r.cp != '`' && r.cp != 0xFFFD && !white_space(r.cp) && is_print(r.cp);
    i += r.len;
  }
  std::string out = "invalid ";
  out += kind;
  out += ' ';
  if (plain) {
    out += '`';
    out += text;
    out += '`';
  } else {
    out += go_quote(text);
  }
  out += ' ';
  out += context;
  return out;
}

bool escape_prefix(std::string_view rest) {
  if (rest.empty() || rest[0] != '\\') return false;
  if (rest.size() >= 2 && rest[1] != 'u') return false;
  for (std::size_t k = 2; k < rest.size(); ++k)
    if (!is_hex(rest[k])) return false;
  return rest.size() < 6;
}

Scan string(std::string_view s, std::size_t i) {
  if (i >= s.size()) return end();
  if (s[i] != '"') return fail(invalid_char(s, i, "at start of string (expecting '\"')"));
  ++i;
  while (true) {
    if (i >= s.size()) return end();
    // Unsigned, so that bytes from 0x80 up cannot compare as negative and pass for control
    // characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return fail(invalid_char(s, i, "in string (expecting non-control character)"));
    if (c != '\\') {
      ++i;  // ill-formed bytes are passed over one at a time like any other
      continue;
    }
    if (i + 1 >= s.size()) return end();
    switch (s[i + 1]) {
      case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
        i += 2;
        continue;
      case 'u': {
        const std::string_view rest = s.substr(i);
        if (rest.size() < 6) {
          if (escape_prefix(rest)) return end();
          return fail(invalid_text("escape sequence", rest, "in string"));
        }
        for (std::size_t k = 2; k < 6; ++k)
          if (!is_hex(rest[k])) return fail(invalid_text("escape sequence", rest.substr(0, 6), "in string"));
        i += 6;
        continue;
      }
      default:
        return fail(invalid_text("escape sequence", s.substr(i, 2), "in string"));
    }
  }
}

// Returns at the first byte that cannot continue the number and leaves that byte to the caller.
Scan number(std::string_view s, std::size_t i) {
  // Yields an error or nothing. It runs wherever the grammar demands a digit: at the start or
  // after a minus, after the dot, and after the exponent's letter and sign.
  auto need_digit = [&]() -> std::optional<std::unexpected<Fail>> {
    if (i >= s.size()) return end();
    if (!is_digit(s[i])) return fail(invalid_char(s, i, "in number (expecting digit)"));
    return std::nullopt;
  };
  auto digits = [&] {
    while (i < s.size() && is_digit(s[i])) ++i;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (auto e = need_digit()) return *e;
  // Nothing may follow a leading zero in the integer part. For 01 the scan ends after the 0, and
  // check_valid then rejects the 1 as coming after the top-level value.
  if (s[i] == '0') {
    ++i;
  } else {
    digits();
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (auto e = need_digit()) return *e;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (auto e = need_digit()) return *e;
    digits();
  }
  return i;
}

// The caller has seen t, f or n at `i`. The error names the first byte that differs: nux fails at
// x, expecting 'l'.
Scan literal(std::string_view s, std::size_t i) {
  const std::string_view word = s[i] == 't' ? "true" : s[i] == 'f' ? "false" : "null";
  for (std::size_t k = 0; k < word.size(); ++k, ++i) {
    if (i >= s.size()) return end();
    if (s[i] != word[k]) {
      return fail(invalid_char(s, i, "in literal " + std::string(word) + " (expecting '" + word[k] + "')"));
    }
  }
  return i;
}

// `i` must be on the value's first byte. `depth` is the level that an outermost container would
// have, which is 1 from check_valid.
Scan value(std::string_view s, std::size_t i, std::size_t depth) {
  // Open containers on an explicit stack, so the full depth needs no deep
  // call stack.
  std::vector<char> open;
  while (true) {
    if (i >= s.size()) return end();
    const char c = s[i];
    const std::size_t here = depth + open.size();
    if (c == '"') {
      auto r = string(s, i);
      if (!r) return r;
      i = *r;
    } else if (c == '-' || is_digit(c)) {
      auto r = number(s, i);
      if (!r) return r;
      i = *r;
    } else if (c == 't' || c == 'f' || c == 'n') {
      auto r = literal(s, i);
      if (!r) return r;
      i = *r;
    } else if (c == '[' || c == '{') {
      // Tested before looking inside, so even an empty container one level too deep fails.
      if (here > kMaxDepth) return fail("exceeded max depth");
      i = skip_space(s, i + 1);
      if (i >= s.size()) return end();
      if (s[i] == (c == '[' ? ']' : '}')) {
        ++i;
      } else {
        // An array needs no more here: the next round reads its first element, and a comma there
        // fails as no start of a value.
        open.push_back(c);
        if (c == '{') {
          auto r = key_and_colon(s, i);
          if (!r) return r;
          i = *r;
        }
        continue;
      }
    } else {
      return fail(invalid_char(s, i, "at start of value"));
    }

    // A value ended: continue or close the containers around it.
    while (true) {
      // The offset returned is right after the value; white space behind it is left for
      // check_valid.
      if (open.empty()) return i;
      i = skip_space(s, i);
      if (i >= s.size()) return end();
      const bool array = open.back() == '[';
      if (s[i] == ',') {
        // After a comma another element or member is required, so [1,] fails at the bracket, where
        // a value should start.
        i = skip_space(s, i + 1);
        if (!array) {
          auto r = key_and_colon(s, i);
          if (!r) return r;
          i = *r;
        }
        break;
      }
      if (s[i] == (array ? ']' : '}')) {
        ++i;
        // The closed container is itself a finished value, so the loop goes on with the container
        // around it.
        open.pop_back();
        continue;
      }
      return fail(invalid_char(s, i, array ? "after array element (expecting ',' or ']')"
                                           : "after object value (expecting ',' or '}')"));
    }
  }
}

}  // namespace detail

namespace {

// The search resumes behind the inserted text, so a replacement is never matched again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The decoder's texts in the older wording its callers print.
std::string reword(std::string s) {
  // Cuts the hint from the first "(expecting" on, so "after object name (expecting ':')" ends up
  // as "after object key". Literal errors keep theirs.
  if (const auto at = s.find(" (expecting"); at != std::string::npos && s.find(" in literal") == std::string::npos)
    s.erase(at);
  replace_all(s, "object name", "object key");
  replace_all(s, "at start of value", "looking for beginning of value");
  replace_all(s, "at start of string", "looking for beginning of object key string");
  replace_all(s, "after object value", "after object key:value pair");
  replace_all(s, "in number", "in numeric literal");
  return s;
}

}  // namespace

std::expected<void, std::string> check_valid(std::string_view text) {
  constexpr const char* kEnd = "unexpected end of JSON input";
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // Empty or blank text counts as input that ended too soon.
  if (i >= text.size()) return std::unexpected(kEnd);
  auto r = detail::value(text, i, 1);
  if (!r) {
    if (r.error().end) return std::unexpected(kEnd);
    return std::unexpected(reword(std::move(r.error().text)));
  }
  i = *r;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // Only white space may follow the value: 1 2 is refused at the 2.
  if (i < text.size()) return std::unexpected(reword(detail::invalid_char(text, i, "after top-level value")));
  return {};
}

}  // namespace accel::gojsonv
