/*
 * Trims, splits and joins text without keeping any state. White space means six ASCII characters,
 * except in trimUnicodeSpace, which decodes UTF-8 from both ends. Results of type string_view
 * point into the argument, so the caller must keep it alive.
 */
#include "nexil/text/text.h"

#include "base/utf8.h"

namespace nexil::text {

namespace {

bool unicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just past this range.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view trimUnicodeSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = base::utf8::decode_at(s, b, cp);
    // Stopping at a length of 0 also keeps the loop from spinning without progress.
    if (n == 0 || !unicodeSpace(cp)) break;
    b += n;
  }
  size_t e = s.size();
  // Steps back over continuation bytes to a lead byte, at most four bytes in all. U+3000 is E3 80
  // 80, so start moves back two bytes to E3.
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    char32_t cp;
    size_t n = base::utf8::decode_at(s, start, cp);
    // The character must fill start to e exactly, or the bytes are not one whole character and
    // stay.
    if (n != e - start || !unicodeSpace(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> fields(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  std::size_t i = line.find_first_not_of(kSpace);
  while (i != std::string_view::npos) {
    std::size_t j = line.find_first_of(kSpace, i);
    out.push_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    i = j == std::string_view::npos ? j : line.find_first_not_of(kSpace, j);
  }
  return out;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // Added before the end is tested, so empty text still gives one empty line.
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string joinWords(std::span<const std::string> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // An empty word still gets its blank, so "a", "", "b" gives two in a row.
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace nexil::text
