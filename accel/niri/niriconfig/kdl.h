// niri's KDL as text: blocks found by a pattern for their head and by
// counting braces, values replaced or appended as one line, so that every
// byte outside an edit stays as the user wrote it. Offsets are bytes; the
// patterns are Python's, compiled by pyrt::re, and replacements are
// Python templates, so a key or value holding a backslash is read as
// re.sub reads it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// A found block: the head match (with the line break and blank lines
// before it), the body between the braces, and one past the closing brace.
struct BlockBounds {
  std::size_t head_start = 0;
  std::size_t body_start = 0;
  std::size_t body_end = 0;
  std::size_t end = 0;
  bool operator==(const BlockBounds&) const = default;
};

struct OutputBlock {
  std::string name;
  std::string body;
};

// A pattern that matches `name` literally, every character itself.
std::string re_escape(std::string_view name);

std::string splice(std::string_view text, std::size_t start, std::size_t stop, std::string_view middle);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// str.splitlines(keepends=True), as views into `text`.
std::vector<std::string_view> splitlines_keep(std::string_view text);
// `//` comments blanked with as many spaces as they have bytes, strings
// or not, so offsets found in the result hold in the text.
std::string mask_kdl_comments(std::string_view text);
// `//` comments outside one-line strings removed.
std::string strip_kdl_line_comments(std::string_view text);

// The first block `name { ... }` whose braces balance; with `top_level`,
// only one outside every other block.
std::optional<BlockBounds> find_block_bounds(std::string_view text, std::string_view name, bool top_level);
std::optional<std::string> extract_block(std::string_view text, std::string_view name, bool top_level);
// The top-level `output "NAME" { ... }` block; head_start is its line.
std::optional<BlockBounds> find_output_block_bounds(std::string_view text, std::string_view name);
std::vector<OutputBlock> iter_output_blocks(std::string_view text);
// A line that is exactly `off` at the body's own depth.
bool has_top_level_flag(std::string_view body);

using Edited = std::expected<std::string, pyrt::Exc>;

Edited set_in_block(std::string_view body, std::string_view key, std::string_view value);
Edited set_value_in_block(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value, bool top_level);
std::string remove_key_from_block_content(std::string_view body, std::string_view key);
std::string remove_key_from_section(std::string_view text, std::string_view section, std::string_view key);
Edited toggle_flag(std::string_view text, std::string_view section, std::string_view flag, bool enable,
                   bool top_level);
std::string ensure_subsection(std::string_view text, std::string_view parent, std::string_view child);
std::string toggle_subsection_enabled(std::string_view text, std::string_view name, bool enable);
Edited set_shadow_offset(std::string_view text, std::string_view value);
Edited set_xkb_value(std::string_view text, std::string_view key, std::string_view value);

namespace detail {
// The engine's patterns, "{}" standing for the escaped name; the tests hold
// each of them against Python's re.
inline constexpr std::string_view kHead = R"re((?:^|\n)\s*{}\s*\{)re";
inline constexpr std::string_view kOutputHead = R"re((?m)^[ \t]*output\s+"{}"\s*\{)re";
inline constexpr std::string_view kAnyOutputHead = R"re((?:^|\n)\s*output\s+"([^"]+)"\s*\{)re";
// What follows `output` in kAnyOutputHead.
inline constexpr std::string_view kAnyOutputTail = R"re(\s+"([^"]+)"\s*\{)re";
inline constexpr std::string_view kComment = R"re(//[^\n]*)re";
inline constexpr std::string_view kKeyLine = R"re((?m)^([ \t]*){}\b[^\n]*)re";
inline constexpr std::string_view kKeyLineWithEnd = R"re((?m)^[ \t]*{}\b[^\n]*\n?)re";
inline constexpr std::string_view kFlagActive = R"re((?m)^\s*{}\s*$)re";
inline constexpr std::string_view kFlagCommented = R"re((?m)^\s*//\s*{}\s*$)re";
inline constexpr std::string_view kFlagLine = R"re((?m)^[ \t]*{}[ \t]*\n)re";
inline constexpr std::string_view kFlagUncomment = R"re((?m)^(\s*)//\s*{}\s*$)re";
inline constexpr std::string_view kOnOffLine = R"re(^(?:[ \t]*(on|off)[ \t]*\n?)$)re";
inline constexpr std::string_view kIndent = R"re((?m)^([ \t]+)\S)re";

// The pattern with the escaped name in place of its "{}".
std::string pattern(std::string_view form, std::string_view name = {});
}  // namespace detail

}  // namespace accel::niriconfig
