// Texts as the earlier Go programs wrote them: `%q` quoting for messages
// and encoding/json's output, so what reaches users and scripts keeps its
// bytes.
#pragma once

#include <ctime>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nexil::gofmt {

// The text between double quotes: printable characters (letters, marks,
// numbers, punctuation, symbols and the ASCII space) as they are, `"`
// and `\` after a backslash, the C escapes (\a \b \f \n \r \t \v), other
// controls as \xHH, other unprintable characters as \uHHHH or \UHHHHHHHH,
// and each byte outside valid UTF-8 as \xHH.
std::string Quote(std::string_view text);

// A text from outside (a file name, a catalogue's or a look's value) as a
// terminal may be shown it: as it is, unless it holds a control character
// (C0, DEL, C1) or a byte outside valid UTF-8; then in Quote's form, so it
// can neither drive the terminal nor start lines of its own.
std::string Shown(std::string_view text);

// Whether `<`, `>` and `&` in strings are escaped (json.Marshal's way) or
// written as they are (an Encoder with SetEscapeHTML(false)).
enum class HTML { Escape, Keep };

// The value as one line of JSON: members in the object's own order; in
// strings `<`, `>`, `&` (unless kept), U+2028 and U+2029 escaped and each
// byte outside valid UTF-8 as U+FFFD; numbers in Go's float64 and integer
// forms. NaN, the infinities and binary values have no JSON form and throw
// std::domain_error.
std::string Marshal(const nlohmann::ordered_json& v, HTML html = HTML::Escape);

// A string as Marshal writes it with HTML kept, except that each byte
// outside valid UTF-8 becomes the character U+FFFD itself rather than its
// escape: for texts read back by decoders that show what they decode.
void AppendText(std::string& out, std::string_view text);

// The same, one element a line: every line after the first begins with
// `prefix` and one `indent` per level of nesting; empty arrays and objects
// stay `[]` and `{}`. No line break at the end.
std::string MarshalIndent(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                          HTML html = HTML::Escape);

// How MarshalIndentWith writes each string, member names included.
using StringWriter = void (*)(std::string& out, std::string_view text);

// MarshalIndent's layout with another writer's strings, for the JSON of
// writers that lay lists and objects out as encoding/json does (Python's
// json.dumps with an indent, to the byte); numbers as Marshal writes them.
std::string MarshalIndentWith(const nlohmann::ordered_json& v, std::string_view prefix, std::string_view indent,
                              StringWriter strings);

// JSON text with the space between its tokens removed, as Go's encoder
// writes a json.RawMessage: `<`, `>`, `&`, U+2028 and U+2029 escaped
// unless HTML is kept, every other byte (ill-formed UTF-8 too) as it is.
// Nothing when `src` is not one JSON value in Go's grammar (nesting
// deeper than 10000 included).
std::optional<std::string> Compact(std::string_view src, HTML html = HTML::Escape);

// Whether the JSON text opens more than 10000 arrays and objects inside
// one another (brackets within strings not counted): Go's decoder refuses
// such a document ("exceeded max depth"), so every reader here counts it
// as one that does not decode, before anything walks it.
bool TooDeep(std::string_view json);

// J::parse(text) as Go's decoder would take it: what is nested too deep
// throws J::parse_error ("exceeded max depth") like any other document
// that does not decode.
template <class J>
J Parse(std::string_view text) {
  if (TooDeep(text)) throw J::parse_error::create(101, 0, "exceeded max depth", nullptr);
  return J::parse(text);
}

// The same without exceptions: a discarded value (is_discarded()) for a
// document that does not decode.
template <class J>
J Decode(std::string_view text) {
  if (TooDeep(text)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, false);
}

// Reads the JSON string literal that starts at `i` (its opening quote)
// into `out`, decoded as encoding/json decodes it: each byte outside
// valid UTF-8, and each surrogate escape without its pair, becomes
// U+FFFD. True with `i` past the closing quote; false for a literal that
// is cut short, holds a control character or a bad escape.
bool ReadString(std::string_view s, std::size_t& i, std::string& out);

// Which zone a time is written in: the process's local one or UTC.
enum class Zone { Local, UTC };

// time.Time's RFC 3339 form with whole seconds: the date and time in
// `zone`, then its offset as +hh:mm, or "Z" when the offset is zero.
std::string RFC3339(std::time_t seconds, Zone zone = Zone::Local);
// The same with `nanos` (0 to 999999999) after a dot, trailing zeros cut
// and no dot at all for zero, as time.RFC3339Nano writes it.
std::string RFC3339Nano(std::time_t seconds, long nanos, Zone zone = Zone::Local);

}  // namespace nexil::gofmt
