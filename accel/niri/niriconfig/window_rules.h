// The effects the appearance settings give every window (blur, x-ray,
// opacity, corner radius, borders behind the window) live in niri's
// `window-rule` blocks: a rule with no `match` or `exclude` line is global.
// These edits find the rules as text, with comments masked and braces
// counted, change one property of the first global rule, and keep the
// Steam games rule opaque and unblurred. They return the new text; the
// caller writes it through the validated write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace accel::niriconfig {

// One `window-rule { ... }`: `start` just after its opening brace, `end` at
// its closing one, and the body between them with every `//` comment
// blanked to spaces, so offsets found in the body hold in the text.
struct RuleBlock {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string body;
  bool operator==(const RuleBlock&) const = default;
};

// Every rule whose braces balance, in order; the search goes on after each
// head, so a rule written inside another's body is listed too.
std::vector<RuleBlock> window_rule_blocks(std::string_view text);
// The rules without a `match` or `exclude` line.
std::vector<RuleBlock> global_rules(std::string_view text);

// `prop value` in the first global rule: the value word of an existing
// line replaced, else a new first line; with no global rule, a new rule at
// the end of the text.
std::string set_global_rule_property(std::string_view text, std::string_view prop, std::string_view value);
// `opacity` (as Python writes the float) in the first global rule, and in
// no other global rule.
std::string set_global_opacity(std::string_view text, double opacity);
// `name value` in the first global rule's `background-effect` block, or
// the line removed when `value` is none; a block left empty goes too.
std::string set_global_effect(std::string_view text, std::string_view name, std::optional<std::string_view> value);
// The games rule completed with `opacity 1.0` and a `background-effect`
// block holding `blur false` where it lacks them; never created.
std::string protect_games_rule(std::string_view text);

namespace detail {
// The patterns of these edits, "{}" standing for an escaped name; the tests
// hold each against Python's re.
inline constexpr std::string_view kRuleHead = R"re(window-rule\s*\{)re";
inline constexpr std::string_view kMatchOrExclude = R"re((?m)^\s*(match|exclude)\b)re";
inline constexpr std::string_view kPropLine = R"re((?m)^([ \t]*){}[ \t]+[^\s]+)re";
inline constexpr std::string_view kOpacityLine = R"re((?m)^[ \t]*opacity[ \t]+[^\s]+[ \t]*\n?)re";
inline constexpr std::string_view kEffectBlock = R"re(background-effect\s*\{([^}]*)\})re";
inline constexpr std::string_view kEffectLine = R"re((?m)^([ \t]*){}[ \t]+[^\s]+[ \t]*$)re";
inline constexpr std::string_view kEffectLineWithEnd = R"re((?m)^[ \t]*{}[ \t]+[^\s]+[ \t]*\n?)re";
inline constexpr std::string_view kNonSpace = R"re(\S)re";
inline constexpr std::string_view kMatchLine = R"re((?m)^\s*match\b)re";
inline constexpr std::string_view kAnyOpacity = R"re((?m)^\s*opacity\b)re";
}  // namespace detail

}  // namespace accel::niriconfig
