// UTF-8: validation, decoding and encoding, with the replacement of
// ill-formed bytes as a parameter, since the two programs' runtimes copy
// two different decoders (Go's and Python's).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

// The well-formed UTF-8 character starting at byte `i` of `s`: its length
// in bytes and code point, or 0 when the bytes there are not one (overlong
// forms, surrogates and values past U+10FFFF are not).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp);

// Byte offset of the first byte that does not begin a well-formed
// sequence; none for valid text.
std::optional<std::size_t> first_invalid(std::string_view s);
inline bool valid(std::string_view s) { return !first_invalid(s); }

// How many bytes one U+FFFD stands for when the bytes at `i` are not a
// well-formed character.
enum class Replace {
  // Every byte alone (Go's decoder, and strings.ToValidUTF8's per-rune view).
  PerByte,
  // The maximal subpart of a would-be sequence (Unicode's recommended
  // practice, which Python's 'replace' error handler follows).
  MaximalSubpart,
};

// The length of the ill-formed stretch at `i` that one U+FFFD replaces.
std::size_t invalid_length(std::string_view s, std::size_t i, Replace policy);

// The text with ill-formed stretches replaced by U+FFFD.
std::string lossy(std::string_view s, Replace policy);

// The character at byte `i`, or U+FFFD for the ill-formed stretch there;
// `i` moves past what was read. `i` must lie inside the text.
char32_t next(std::string_view s, std::size_t& i, Replace policy);

// How many characters the text holds, an ill-formed stretch counting as
// one (what a text's length is once its bytes are decoded).
std::size_t count(std::string_view s, Replace policy);

// The byte offset where character `n` begins, counted as count() does;
// the text's size when it holds fewer.
std::size_t offset_of(std::string_view s, std::size_t n, Replace policy);

// Appends the code point as UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
void append(std::string& out, char32_t cp);

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace base::utf8
