/*
 * Turns a text into a word for another program's parser in one pass over its bytes; text that
 * needs no quoting for the shell is returned as it came.
 */
#include "nexil/session/quote.h"

namespace nexil::session {

namespace {

bool plainWordByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
}

}  // namespace

std::string configQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string shellQuote(std::string_view text) {
  // An empty text must not count as plain: written bare, the word would vanish.
  bool plain = !text.empty();
  for (char c : text) plain = plain && plainWordByte(c);
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace nexil::session
