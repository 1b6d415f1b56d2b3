// JSON with comments and trailing commas, as the VS Code family writes its
// settings, turned into plain JSON text for a strict reader.
#pragma once

#include <string>
#include <string_view>

namespace accel::vscode {

// The text without its `//` and `/* */` comments and without each comma
// that only blanks separate from a closing `]` or `}`; strings are copied
// as they are. An unterminated `/*` takes the rest of the text with it.
// Never fails: what is left is for the JSON reader to judge.
std::string strip_jsonc_comments(std::string_view text);

}  // namespace accel::vscode
