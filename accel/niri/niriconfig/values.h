// What a value from the settings pages may hold before it becomes part of
// a line of niri's configuration (or of an environment file, or of a
// service manager's variables). One line is all a value gets: a line break
// in it would start a node of its own, such as `spawn-at-startup`, which
// `niri validate` accepts and niri then runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace accel::niriconfig {

// Where the value stands in the line it joins.
enum class Stands : std::uint8_t {
  // In a syntax of its own that keeps quotes, backslashes, semicolons and
  // braces (a bind's key combination, action and options; a cursor
  // theme's environment line): it must only stay one line.
  Own,
  // After its key as written, through a substitution template (where `\n`
  // becomes a line break and `\1` expands): no backslash, no brace (the
  // editor counts braces inside strings too, so a stray one hides blocks
  // from every later edit), no semicolon (it ends a node).
  Bare,
  // Between double quotes, through a substitution template: as Bare, but
  // a semicolon is only text there and a double quote would end the
  // string.
  Quoted,
};

// Why `value` may not stand so, as the message of an error document that
// names it `what` ("value", "output name", …); none when it may. Every
// kind refuses line breaks (U+2028 and U+2029 included, where KDL also
// ends a line) and every other control character (C0, DEL, C1).
std::optional<std::string> refusal(std::string_view what, std::string_view value, Stands stands);

// Why a bind's key combination may not be written or looked up; none when
// it is one word of ASCII letters, digits, `_`, `+` and `-` (Mod+T,
// XF86AudioMute), the only words a bind's head is. Anything else, once in
// the binds block, would be KDL of its own: `Mod+T { spawn "x"; } spawn-
// at-startup "evil" //` adds a node with its braces balanced, and an empty
// one a nameless node.
std::optional<std::string> key_combo_refusal(std::string_view combo);

}  // namespace accel::niriconfig
