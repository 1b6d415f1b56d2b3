/*
 * Copies the text in one pass, tracking whether it is inside a string, since comment marks and
 * commas there are data. Outside strings it jumps over comments and looks ahead at each comma
 * before keeping it.
 */
#include "accel/theming/vscode/jsonc.h"

namespace accel::vscode {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string strip_jsonc_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  bool in_string = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // An escape is copied as a pair, so the quote in \" does not end the string.
      if (c == '\\' && i + 1 < n) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    const char next = i + 1 < n ? text[i + 1] : '\0';
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
    } else if (c == '/' && next == '/') {
      // The newline itself stays: it may end a line the reader counts.
      std::size_t nl = text.find('\n', i + 2);
      i = nl == std::string_view::npos ? n : nl;
    } else if (c == '/' && next == '*') {
      std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ',') {
      // The look-ahead sees the original text, so a comment after the comma counts as content and
      // the comma stays.
      std::size_t k = i + 1;
      while (k < n && blank(text[k])) ++k;
      if (!(k < n && (text[k] == ']' || text[k] == '}'))) out += c;
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace accel::vscode
