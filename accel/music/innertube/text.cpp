#include "accel/music/innertube/text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <memory>
#include <stdexcept>

#include "accel/niri/keybinds/text.h"
#include "base/utf8.h"

namespace accel::innertube::text {

pyrt::Regex compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE at = 0;
  // "$" only at the very end of the text, never before a final line feed.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &at, nullptr);
  if (!code) throw std::logic_error("pattern " + std::string(pattern) + " does not compile");
  return pyrt::Regex(std::shared_ptr<pcre2_real_code_8>(code, pcre2_code_free));
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    char32_t c = base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
    if (!is_space(c)) break;
    start = i;
  }
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    char32_t c = base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
    if (!is_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

bool all_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (cat != UTF8PROC_CATEGORY_ND && cat != UTF8PROC_CATEGORY_NL && cat != UTF8PROC_CATEGORY_NO) return false;
  }
  return true;
}

std::string lower(std::string_view s) { return keybinds::lower(s); }

std::string prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
  return std::string(s.substr(0, i));
}

std::size_t length(std::string_view s) { return base::utf8::count(s, base::utf8::Replace::MaximalSubpart); }

}  // namespace accel::innertube::text
