/*
 * Turns doubles into Python-style text and back, reads integers, strips blanks and rewrites paths
 * as plain text. Both integer readers go through int_literal, which strips and checks the text
 * first, so their own loops only accumulate digits. The float reader cleans the text itself, then
 * passes an unsigned body to is_decimal_literal before decimal_to_double converts it. abspath
 * chains getcwd, join and normpath. Refused numbers come back as nullopt, while a home that is
 * needed and missing throws.
 */
#include "accel/runtime/py/py.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/xdg.h"

namespace accel::py {

namespace {

using detail::hex_value;

// The unsigned loop variable matters: where char is signed, a byte such as 0xC3 would be negative
// and pass the test.
bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Python's str.isspace().
bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// An integer literal as int(text, base) reads it in base 10 or 16: Python's
// white space stripped, one optional sign, in base 16 an optional "0x" (one
// "_" may follow it), then ASCII digits of the base with single
// underscores between them, which `digits` still holds.
struct IntLiteral {
  bool minus = false;
  std::string_view digits;
};

// The returned digits are a view into the caller's text, so they must not outlive it. They hold at
// least one digit, and base 10 accepts no prefix.
std::optional<IntLiteral> int_literal(std::string_view text, int base) {
  std::string_view s = strip(text);
  IntLiteral lit;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    lit.minus = s[0] == '-';
    s.remove_prefix(1);
  }
  if (base == 16 && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // Only one underscore is dropped: "0x_ff" leaves "ff", while "0x__ff" leaves "_ff", which the
    // loop below refuses at index 0.
    if (s.starts_with('_')) s.remove_prefix(1);
  }
  auto digit = [base](char c) { return base == 16 ? hex_value(c) >= 0 : is_digit(c); };
  // Testing the last character first refuses empty text, a bare sign, "0x" and a trailing
  // underscore such as "1_".
  if (s.empty() || !digit(s.back())) return std::nullopt;
  // An underscore passes only right after a digit, which also rules out two in a row.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!digit(s[i]) && !(s[i] == '_' && i > 0 && digit(s[i - 1]))) return std::nullopt;
  lit.digits = s;
  return lit;
}

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-05".
  std::array<char, 64> buf;
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));

  bool negative = false;
  std::size_t i = 0;
  if (sci[0] == '-') {
    negative = true;
    i = 1;
  }
  std::string digits;
  digits.reserve(20);
  for (; i < sci.size() && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int e = 0;
  // from_chars accepts a minus sign but no plus, so a '+' after the 'e' is skipped by hand.
  std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+'), sci.data() + sci.size(), e);
  // to_chars gives no trailing zeros except for zero itself ("0e+00").
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  std::string out;
  out.reserve(32);
  if (negative) out.push_back('-');
  // The bounds decide the layout: 1e15 prints as "1000000000000000.0" but 1e16 as "1e+16", and
  // 0.0001 stays positional while 0.00001 becomes "1e-05".
  if (e >= -4 && e <= 15) {
    if (e >= 0) {
      // The point falls inside the digits only when there are more than e + 1 of them: 123.456
      // splits after three. For 100.0, n is 1 and e is 2, so two zeros and ".0" are added.
      if (n > e + 1) {
        out.append(digits, 0, static_cast<std::size_t>(e + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(e + 1));
      } else {
        out.append(digits);
        out.append(static_cast<std::size_t>(e + 1 - n), '0');
        out.append(".0");
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(digits);
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    int a = e < 0 ? -e : e;
    // The exponent has at least two digits, as in "1e-05".
    if (a < 10) out.push_back('0');
    out.append(std::to_string(a));
  }
  return out;
}

bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // Refuses the empty text and a lone ".", while "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == text.size();
}

namespace detail {

// The caller must have checked the text, since the strtod_l path does not report where parsing
// stopped.
double decimal_to_double(std::string_view text) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return v;
#endif
  // Out of range (or no from_chars): the C library rounds correctly, with
  // overflow to infinity and underflow to the nearest subnormal or zero,
  // as Python does.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminated string, which a view does not promise.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace detail

// The sign is taken off first and applied last, so "-0" gives negative zero and "-nan" a NaN with
// its sign bit set.
std::optional<double> parse_float(std::string_view text) {
  std::string_view s = strip(text);
  // Checked after stripping, so a no-break space at either end is accepted but one inside is
  // refused.
  if (!all_ascii(s)) return std::nullopt;

  std::string clean;
  clean.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // Needs a digit on both sides: "1e1_0" is read as "1e10", while "1_e5" and "1._5" are
      // refused.
      if (i == 0 || !is_digit(s[i - 1]) || i + 1 >= s.size() || !is_digit(s[i + 1])) return std::nullopt;
      continue;
    }
    clean.push_back(s[i]);
  }

  std::size_t signs = 0;
  while (signs < clean.size() && (clean[signs] == '+' || clean[signs] == '-')) ++signs;
  if (signs >= 2) return std::nullopt;
  const bool minus = signs == 1 && clean[0] == '-';
  std::string_view body = std::string_view(clean).substr(signs);

  std::string lower(body);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "inf" || lower == "infinity") return minus ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return minus ? -std::nan("") : std::nan("");

  if (!is_decimal_literal(body)) return std::nullopt;
  double v = detail::decimal_to_double(body);
  return minus ? -v : v;
}

std::optional<std::int64_t> parse_int(std::string_view text, int base) {
  auto lit = int_literal(text, base);
  if (!lit) return std::nullopt;
  constexpr std::uint64_t kMax = 9223372036854775807ULL;
  const auto radix = static_cast<std::uint64_t>(base);
  std::uint64_t v = 0;
  for (char c : lit->digits) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(hex_value(c));
    // Tests before multiplying, so v never passes kMax. In base 10 with v at 922337203685477580, a
    // next digit of 7 fits and 8 is refused.
    if (v > (kMax - d) / radix) return std::nullopt;
    v = v * radix + d;
  }
  // The limit is the same for both signs, so the negation cannot overflow and -9223372036854775808
  // is refused.
  return lit->minus ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// Keeps only the low eight bits at each step, so a literal of any length works.
std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
  auto lit = int_literal(text, 16);
  if (!lit) return std::nullopt;
  unsigned low = 0;
  for (char c : lit->digits)
    if (c != '_') low = ((low << 4) | static_cast<unsigned>(hex_value(c))) & 0xFF;
  // "-ff" gives 256 - 255 = 1; the mask turns the 256 of a negative zero back into 0.
  if (lit->minus) low = (256 - low) & 0xFF;
  return static_cast<std::uint8_t>(low);
}

std::string_view strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t n = decode_utf8_at(text, begin, cp);
    if (n == 0 || !is_py_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Find the start of the last character before `end`.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    std::size_t n = decode_utf8_at(text, start, cp);
    // The decoded character must end exactly at `end`; otherwise the tail is not one whole
    // character and stripping stops.
    if (n == 0 || start + n != end || !is_py_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string expanduser(std::string_view path) {
  if (!(path == "~" || path.starts_with("~/"))) return std::string(path);
  // Unlike Python's, a missing home never leaves "~" standing as a name
  // below the working directory: the word that needed it fails.
  std::string home = base::need_home(base::home_text());
  // A home of "/" is kept, so "~/x" gives "//x".
  if (home.size() > 1)
    while (!home.empty() && home.back() == '/') home.pop_back();
  home.append(path.substr(1));
  return home;
}

// An absolute b discards a, and an empty b leaves a trailing slash: "a" and "" give "a/".
std::string join(std::string_view a, std::string_view b) {
  if (b.starts_with('/')) return std::string(b);
  std::string out(a);
  if (!a.empty() && !a.ends_with('/')) out.push_back('/');
  out.append(b);
  return out;
}

// Works on the text alone, so ".." cancels the name before it even where that name is a symbolic
// link.
std::string normpath(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  // Exactly two leading slashes are kept; three or more become one.
  const std::size_t keep_slashes = lead == 2 ? 2 : (lead > 0 ? 1 : 0);

  std::vector<std::string_view> parts;
  std::size_t i = lead;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // A ".." stays when a relative path has nothing left to cancel, as in "../../x". Directly
      // below the root it is dropped, so "/../x" gives "/x".
      if ((keep_slashes == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..")) {
        parts.push_back(comp);
      } else if (!parts.empty()) {
        parts.pop_back();
      }
      continue;
    }
    parts.push_back(comp);
  }
  std::string out(keep_slashes, '/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string abspath(std::string_view path) {
  if (path.starts_with('/')) return normpath(path);
  std::string cwd;
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      cwd = lossy_utf8(buf.c_str());
      break;
    }
    // Only a short buffer is worth a retry. After any other error cwd stays empty, and the path is
    // normalized but remains relative.
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  return normpath(join(cwd, path));
}

std::string dirname(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view head = path.substr(0, slash + 1);
  // A head of slashes only is kept whole: "//a" gives "//", while "a//b" gives "a".
  if (head.find_first_not_of('/') == std::string_view::npos) return std::string(head);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

}  // namespace accel::py
