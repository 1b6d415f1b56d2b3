/*
 * Decodes, checks, repairs and writes UTF-8, with decode_at as the single judge of what is well
 * formed. The functions that walk a text step by the length it returns, and by invalid_length
 * where it returns 0, so under one policy they agree on where characters begin. No state is kept
 * between calls.
 */
#include "base/utf8.h"

namespace base::utf8 {

namespace {

// The range the second byte must fall in after lead byte `c` (Unicode's
// table of well-formed sequences); the later bytes are always 80..BF.
struct Lead {
  // 0 for a byte that leads no multi-byte sequence: ASCII, 80..C1 and F5..FF.
  std::size_t length;
  unsigned char lo, hi;
};

// The narrowed ranges keep out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
// (F4).
Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c >= 0xE1 && c <= 0xEC) return {3, 0x80, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xEE && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const Lead l = lead_of(c);
  // The length check must come before the second byte is read; a sequence cut off by the end of s
  // counts as ill-formed. On a 0 return cp is left untouched.
  if (l.length == 0 || i + l.length > s.size()) return 0;
  if (b(i + 1) < l.lo || b(i + 1) > l.hi) return 0;
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for length 2, 3 or 4. For E2 82
  // AC, v goes 0x2, 0x82, 0x20AC.
  char32_t v = c & (0x7F >> l.length);
  for (std::size_t k = 1; k < l.length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  cp = v;
  return l.length;
}

std::optional<std::size_t> first_invalid(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i >= n) break;
    char32_t cp;
    const std::size_t len = decode_at(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

// Meaningful only where decode_at returned 0 at i. The result is at least 1, which keeps the
// callers' loops moving.
std::size_t invalid_length(std::string_view s, std::size_t i, Replace policy) {
  if (policy == Replace::PerByte) return 1;
  // The maximal subpart: the lead byte and every following byte that
  // still fits a well-formed sequence, stopping before the first that
  // does not.
  const Lead l = lead_of(static_cast<unsigned char>(s[i]));
  if (l.length == 0) return 1;
  // E2 82 'z' gives 2, as 82 fits and 'z' does not; E0 80 AF gives 1, as 80 is below A0, the least
  // second byte after E0.
  std::size_t k = 1;
  for (; k < l.length && i + k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    const bool fits = k == 1 ? (c >= l.lo && c <= l.hi) : (c & 0xC0) == 0x80;
    if (!fits) break;
  }
  return k;
}

std::string lossy(std::string_view s, Replace policy) {
  auto bad = first_invalid(s);
  if (!bad) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  out.append(s.substr(0, *bad));
  for (std::size_t i = *bad; i < s.size();) {
    char32_t cp;
    const std::size_t len = decode_at(s, i, cp);
    if (len == 0) {
      out += kReplacement;
      i += invalid_length(s, i, policy);
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

char32_t next(std::string_view s, std::size_t& i, Replace policy) {
  char32_t cp;
  if (const std::size_t len = decode_at(s, i, cp)) {
    i += len;
    return cp;
  }
  i += invalid_length(s, i, policy);
  return 0xFFFD;
}

std::size_t count(std::string_view s, Replace policy) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next(s, i, policy);
    }
  }
  return n;
}

std::size_t offset_of(std::string_view s, std::size_t n, Replace policy) {
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next(s, i, policy);
    }
  }
  return i;
}

void append(std::string& out, char32_t cp) {
  // U+FFFD then takes the three-byte branch and comes out as EF BF BD, the same bytes as
  // kReplacement.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace base::utf8
