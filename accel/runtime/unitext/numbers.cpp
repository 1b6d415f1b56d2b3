/*
 * Turns text into integers, doubles and word views, reporting text that does not fit the grammar
 * or an integer's range as nullopt instead of throwing. The integer readers share one digit loop
 * that yields a sign and a 64-bit magnitude, and each then applies the limits of its own type. The
 * float reader checks the grammar itself before from_chars converts, and settles out-of-range
 * literals as infinity or zero.
 */
#include "accel/runtime/unitext/numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "accel/runtime/unitext/text.h"
#include "base/utf8.h"

namespace accel::unitext {

namespace {

// The magnitude of an optional sign and ASCII digits, with the sign.
std::optional<std::pair<bool, std::uint64_t>> signed_magnitude(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text as well as a lone sign.
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the maximum without computing it, since unsigned overflow would
    // wrap silently. With v = 1844674407370955161, d = 5 gives a bound equal to v and passes,
    // while d = 6 lowers the bound by one and fails.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return std::pair{negative, v};
}

template <typename T>
std::optional<T> parse_signed(std::string_view text) {
  auto m = signed_magnitude(text);
  if (!m) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (!m->first) {
    if (m->second > limit) return std::nullopt;
    return static_cast<T>(m->second);
  }
  // The negative side reaches one further than the positive: for int32_t, 2147483648 is accepted
  // here but refused above.
  if (m->second > limit + 1) return std::nullopt;
  // Subtracting one before the cast keeps the magnitude of the minimum within int64_t; negating it
  // directly would overflow. For "-0" the unsigned subtraction wraps, the cast gives -1, and -(-1)
  // - 1 is 0 again.
  return static_cast<T>(-static_cast<std::int64_t>(m->second - 1) - 1);
}

// Whether a decimal literal that no double holds lies above the range
// rather than below it: the place of its first significant digit plus its
// exponent.
bool huge(std::string_view literal) {
  // Expects the literal as parse_float leaves it: unsigned, lower-case and already checked for its
  // grammar.
  const std::size_t e = literal.find('e');
  const std::string_view mantissa = literal.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view x = literal.substr(e + 1);
    const bool minus = x.starts_with('-');
    if (x.starts_with('+') || minus) x.remove_prefix(1);
    // The cap keeps a long run of exponent digits from overflowing; once reached, further digits
    // leave it at 1000000.
    for (char c : x) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1000000);
    if (minus) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;
  // Place 1 is the units digit and 0 the first after the point. "1e400" gives 1 + 400, so huge;
  // "0.0001e-400" has point 1 and first 5, so -3 - 400, not huge.
  const long long place = first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point) + 1;
  return place + exponent > 0;
}

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Refuses every minus sign, even "-0", whose magnitude would fit.
  if (text.starts_with('-')) return std::nullopt;
  auto m = signed_magnitude(text);
  if (!m) return std::nullopt;
  return m->second;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_u64(text);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> parse_i64(std::string_view text) { return parse_signed<std::int64_t>(text); }
std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_signed<std::int32_t>(text); }

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lower-case copy lets the words match in any case and leaves 'e' as the one exponent mark for
  // the scan and for huge.
  std::string low(text);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  double v = 0;
  if (low == "inf" || low == "infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (low == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // A decimal literal: digits with at most one point (a digit on at
    // least one side), then an optional exponent with digits.
    std::size_t i = 0, digits = 0;
    while (i < low.size() && low[i] >= '0' && low[i] <= '9') ++i, ++digits;
    if (i < low.size() && low[i] == '.') {
      ++i;
      while (i < low.size() && low[i] >= '0' && low[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass and "." does not.
    if (digits == 0) return std::nullopt;
    if (i < low.size() && low[i] == 'e') {
      ++i;
      if (i < low.size() && (low[i] == '+' || low[i] == '-')) ++i;
      const std::size_t exp_start = i;
      while (i < low.size() && low[i] >= '0' && low[i] <= '9') ++i;
      if (i == exp_start) return std::nullopt;
    }
    if (i != low.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(low.data(), low.data() + low.size(), v, std::chars_format::general);
    // from_chars reports overflow and underflow with the same error and leaves v unset, so the
    // literal's own size decides.
    if (ec == std::errc::result_out_of_range) v = huge(low) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (ec != std::errc() || end != low.data() + low.size()) return std::nullopt;
  }
  // Applied last, so the sign also reaches infinity and zero: "-0" gives negative zero.
  return negative ? -v : v;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(text, i, cp);
    // Step at least one byte, or an undecodable position would loop forever.
    if (n == 0) n = 1;
    const bool space = is_white_space(cp);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace accel::unitext
