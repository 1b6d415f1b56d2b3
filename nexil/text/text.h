// Small text helpers of nexil's packages: Go's view of white space and
// case, lines and blank-joined words.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::text {

// The text without ASCII white space at either end, as Go's TrimSpace
// sees ASCII input.
std::string_view trimSpace(std::string_view s);

// The text without Unicode white space at either end, as Go's
// strings.TrimSpace gives it for any input (an invalid UTF-8 byte is no
// space).
std::string_view trimUnicodeSpace(std::string_view s);

// The runs between ASCII white space, as Go's strings.Fields sees ASCII
// text: no empty words.
std::vector<std::string_view> fields(std::string_view line);

// A to Z made lower case; every other byte stays as it is.
std::string lowerASCII(std::string_view s);

// The lines of `text` without their newlines; a final newline leaves an
// empty last line.
std::vector<std::string> splitLines(std::string_view text);

// The words joined by single blanks.
std::string joinWords(std::span<const std::string> words);

}  // namespace nexil::text
