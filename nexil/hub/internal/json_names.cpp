/*
 * Folds a member name one decoded character at a time, so two names match when their folded bytes
 * are equal.
 */
#include "nexil/hub/internal/json_names.h"

#include "base/utf8.h"

namespace nexil::hub::detail {

std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(name, i, cp);
    // An undecodable byte is copied alone, so the loop still advances.
    if (n == 0) {
      out += name[i++];
      continue;
    }
    if (cp == 0x212A) {
      out += 'k';
    } else if (cp == 0x17F) {
      out += 's';
    } else if (cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace nexil::hub::detail
