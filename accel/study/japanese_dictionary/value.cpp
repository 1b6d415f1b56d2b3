/*
 * Converts between text and the JSON values the dictionary code passes around, with a few string
 * helpers beside them. The functions share no state, and failures come back as a message or a
 * fallback.
 */
#include "accel/study/japanese_dictionary/value.h"

#include "accel/runtime/unitext/text.h"
#include "accel/runtime/jsonvalue/error.h"
#include "base/utf8.h"

namespace accel::japanese_dictionary {

Value integer(std::int64_t v) {
  // Zero and above are stored as unsigned and only negatives as signed, so one number has one
  // form.
  return v >= 0 ? Value(jsonvalue::Number::of_unsigned(static_cast<std::uint64_t>(v)))
                : Value(jsonvalue::Number::of_signed(v));
}

Value real(double v) { return Value(jsonvalue::Number::of_double(v)); }

Result<Value> parse(std::string_view text) {
  auto v = jsonvalue::parse(text, jsonvalue::Reader::Wide::Double);
  if (!v) return fail(v.error().text);
  return std::move(*v);
}

Value decoded(std::string_view text, Value fallback) {
  auto v = parse(text);
  return v ? std::move(*v) : std::move(fallback);
}

std::string text(const Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.str();
  return compact(v);
}

std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source, so an entity just written is not escaped again, while "&lt;" in the
  // input becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t cp = base::utf8::next(text, i, base::utf8::Replace::MaximalSubpart);
    // Bytes that do not decode read as U+FFFD and belong to a word; the slices below keep them
    // unchanged.
    const bool space = unitext::is_white_space(cp) && cp != 0xFFFD;
    if (space && in_word) {
      out.emplace_back(text.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) out.emplace_back(text.substr(start));
  return out;
}

std::string os_text(int code) { return jsonvalue::os_error(code).text; }

}  // namespace accel::japanese_dictionary
