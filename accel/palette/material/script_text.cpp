#include "accel/palette/material/script_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/output.h"
#include "base/utf8.h"

namespace accel::material::script {

std::string py_repr_str(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  if (has_single && !has_double) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
  }
  std::string out = "'";
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "\\'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string py_hex2(std::int64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The magnitude in unsigned arithmetic: -INT64_MIN does not fit.
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[mag & 0xF]);
    mag >>= 4;
  } while (mag);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return v < 0 ? "-" + digits : digits;
}

namespace {

// A byte that starts no well-formed character stands for U+FFFD alone.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();)
    out.push_back(static_cast<utf8proc_int32_t>(base::utf8::next(text, i, base::utf8::Replace::PerByte)));
  return out;
}

void append_utf8(std::string& out, utf8proc_int32_t cp) { base::utf8::append(out, static_cast<char32_t>(cp)); }

// Python's "cased": Lowercase, Uppercase or titlecase letters. Characters
// with a case mapping stand for the Other_Lowercase/Other_Uppercase ones.
bool is_cased(utf8proc_int32_t c) {
  auto cat = utf8proc_category(c);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
}

// Python's "case ignorable": Mn, Me, Cf, Lm, Sk, and the word-break
// MidLetter, MidNumLet and Single_Quote characters.
bool is_case_ignorable(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// The Final_Sigma condition as str.lower() tests it.
bool final_sigma(const std::vector<utf8proc_int32_t>& cps, size_t i) {
  size_t j = i;
  while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !is_cased(cps[j - 1])) return false;
  size_t k = i + 1;
  while (k < cps.size() && is_case_ignorable(cps[k])) ++k;
  return k == cps.size() || !is_cased(cps[k]);
}

}  // namespace

std::string_view py_slice(std::string_view text, std::size_t first, std::optional<std::size_t> end) {
  using base::utf8::Replace;
  const std::size_t b = base::utf8::offset_of(text, first, Replace::MaximalSubpart);
  const std::size_t e = end ? std::max(b, base::utf8::offset_of(text, *end, Replace::MaximalSubpart)) : text.size();
  return text.substr(b, e - b);
}

std::string hash_lower(std::string_view text) {
  std::string out = "#";
  auto cps = code_points(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    utf8proc_int32_t c = cps[i];
    if (c == 0x0130) {  // the one unconditional multi-character lower case
      out += 'i';
      append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {
      append_utf8(out, final_sigma(cps, i) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, utf8proc_tolower(c));
    }
  }
  return out;
}

void raise(std::string_view name, std::string_view message) {
  std::string block = "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n";
  block += name;
  block += ": ";
  block += message;
  block += '\n';
  std::fflush(stdout);
  // One write; a failure loses the text and nothing else, as the script's
  // interpreter had nowhere to report it.
  (void)base::err(block);
}

}  // namespace accel::material::script
