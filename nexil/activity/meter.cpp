/*
 * Reduces a stream of output chunks to its last non-blank line and its last percentage. `Write`
 * joins each chunk to the carry, splits at carriage returns and newlines and hands the non-empty
 * pieces to `scan`, which updates `line` and `percent`. `mu` guards these and the carry, and
 * `scan` relies on `Write` holding it.
 */
#include "nexil/activity/meter.h"

#include <re2/re2.h>

#include "base/utf8.h"

namespace nexil::activity {

namespace {

constexpr std::size_t kCarry = 1024;

// Latin1 matches byte by byte, so output that isn't valid UTF-8 still loses its escapes.
const RE2& escapes() {
  // CSI; OSC to BEL, ESC \ or the end; a character set selection; the
  // four two-byte escapes.
  static const RE2 re("\\x1b\\[[\\x30-\\x3f]*[\\x20-\\x2f]*[\\x40-\\x7e]|\\x1b\\](?s:.*?)(?:\\x07|\\x1b\\\\|$)|"
                      "\\x1b[()][0-9A-Z]|\\x1b[=>78]",
                      RE2::Latin1);
  return re;
}

const RE2& percentage() {
  static const RE2 re("([0-9]{1,3})(?:[.,][0-9]+)?\\s?%");
  return re;
}

bool unicode_space(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// strings.TrimSpace: Unicode white space off both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    char32_t c = 0;
    std::size_t n = base::utf8::decode_at(s, 0, c);
    if (n == 0 || !unicode_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    std::size_t n = base::utf8::decode_at(s, start, c);
    // An end that doesn't decode exactly up to the last byte is left as it is.
    if (n == 0 || start + n != s.size() || !unicode_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::size_t Meter::Write(std::string_view bytes) {
  std::lock_guard lock(mu);
  std::string text = carry;
  text.append(bytes);
  std::size_t last = text.find_last_of("\r\n");
  std::string_view tail = last == std::string::npos ? std::string_view(text) : std::string_view(text).substr(last + 1);
  // Only what is kept for the next call is capped; the pieces below are scanned in full.
  if (tail.size() > kCarry) tail = tail.substr(tail.size() - kCarry);
  std::string next_carry(tail);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // The unfinished end is scanned now and again with the next chunk: `fetching 1`, then `0%`,
    // gives 10.
    if (end > start) scan(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  carry = std::move(next_carry);
  return bytes.size();
}

std::pair<int, std::string> Meter::State() const {
  std::lock_guard lock(mu);
  return {percent, line};
}

void Meter::scan(std::string_view piece) {
  std::string text(piece);
  // Escapes go before control bytes, as dropping ESC first would leave `[32m` in the text.
  RE2::GlobalReplace(&text, escapes(), "");
  std::string clean;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    clean.push_back(c);
  }
  std::string_view t = trim(clean);
  if (t.empty()) return;
  line = std::string(t);
  re2::StringPiece input(line);
  std::string digits, last;
  bool found = false;
  // Each match moves `input` on, so `last` ends as the rightmost: `40% then 80%` gives 80.
  while (RE2::FindAndConsume(&input, percentage(), &digits)) {
    last = digits;
    found = true;
  }
  if (found) {
    int v = std::stoi(last);
    // Three digits can't overflow `stoi`, and a value such as 150 leaves the earlier percentage
    // standing.
    if (v <= 100) percent = v;
  }
}

}  // namespace nexil::activity
