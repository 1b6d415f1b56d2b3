/*
 * Lower-cases, trims, measures and cuts UTF-8 text by characters instead of bytes. lower returns a
 * new string, but strip and prefix return views into the caller's text, which must outlive them.
 */
#include "accel/keybinds/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>

#include "base/utf8.h"

namespace accel::keybinds {

namespace {

// Shared by length and prefix, so both count ill-formed bytes the same way and a length from one
// fits as a limit for the other.
constexpr auto kPolicy = base::utf8::Replace::MaximalSubpart;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lower(std::string_view text) {
  // Binds are nearly always ASCII, and the cheatsheets lower every one.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Declared outside the branch because text may become a view of it, which ICU still reads
  // further down.
  std::string valid;
  if (!base::utf8::valid(text)) {
    valid = base::utf8::lossy(text, kPolicy);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: Python's lower-casing knows no Turkish or Lithuanian
  // rules, whatever the user's locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("lower-casing failed: ") + u_errorName(status));
  return out;
}

// Unicode's White_Space property leaves out U+001C to U+001F, which Python's str.strip() does
// remove.
bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0; }

std::string_view strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  // For a trailing U+3000 (E3 80 80) the inner loop steps back over two continuation bytes to E3.
  while (end > begin) {
    // Back to the lead byte of the last character.
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, at, cp);
    // The decoded character must end exactly at end: with a space followed by a stray 0x80, n is 1
    // where 2 is needed, so both bytes stay.
    if (n == 0 || at + n != end || !is_white_space(cp)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

std::size_t length(std::string_view text) { return base::utf8::count(text, kPolicy); }

std::string_view prefix(std::string_view text, std::size_t n) {
  return text.substr(0, base::utf8::offset_of(text, n, kPolicy));
}

}  // namespace accel::keybinds
