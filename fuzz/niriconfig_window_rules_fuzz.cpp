// The window-rule edits on arbitrary text. The input is "<name>\0<text>",
// or, without a NUL, the text alone with `blur` as the name. Every rule
// found must sit between its braces with a body whose braces balance; the
// global rules must be rules; and every edit must leave the text before
// the rule it edits as it was, and the text after that rule's closing
// brace as well (an appended rule only adds to the stripped text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/window_rules.h"
#include "accel/runtime/pyrt/re.h"

namespace {

namespace nc = accel::niriconfig;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "window rules: %s\n", what);
  std::abort();
}

// The edit changed nothing before `start` and nothing from `stop` on.
void check_outside(std::string_view text, std::string_view out, std::size_t start, std::size_t stop) {
  const std::size_t tail = text.size() - stop;
  if (out.size() < start + tail || out.substr(0, start) != text.substr(0, start) ||
      out.substr(out.size() - tail) != text.substr(stop))
    fail("an edit changed text outside its rule");
}

// With no global rule, the edit appends one to the stripped text.
void check_edit(std::string_view text, std::string_view out, const std::optional<nc::RuleBlock>& first) {
  if (first) return check_outside(text, out, first->start, first->end);
  const std::string kept = nc::rstrip(text);
  if (!out.starts_with(kept) || out.substr(kept.size()).find("window-rule {") == std::string_view::npos)
    fail("no rule was appended");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view name = "blur", text = in;
  if (std::size_t nul = in.find('\0'); nul != std::string_view::npos) {
    name = in.substr(0, nul);
    text = in.substr(nul + 1);
  }

  const std::string masked = nc::mask_kdl_comments(text);
  const auto blocks = nc::window_rule_blocks(text);
  for (const auto& b : blocks) {
    if (!(b.start >= 1 && b.start <= b.end && b.end < text.size())) fail("rule offsets out of range");
    if (text[b.start - 1] != '{' || text[b.end] != '}') fail("a rule does not sit between its braces");
    if (b.body != std::string_view(masked).substr(b.start, b.end - b.start)) fail("a body is not the masked text");
    long depth = 0;
    for (char c : b.body) {
      if (c == '{') ++depth;
      if (c == '}' && --depth < 0) fail("a body closes before its end");
    }
    if (depth != 0) fail("a body's braces do not balance");
  }
  const auto globals = nc::global_rules(text);
  std::size_t k = 0;
  for (const auto& g : globals) {
    while (k < blocks.size() && !(blocks[k] == g)) ++k;
    if (k == blocks.size()) fail("a global rule that is not a rule, or out of order");
  }
  const std::optional<nc::RuleBlock> first = globals.empty() ? std::nullopt : std::optional(globals.front());

  check_edit(text, nc::set_global_rule_property(text, name, "true"), first);
  check_edit(text, nc::set_global_effect(text, name, "true"), first);
  const std::string cleared = nc::set_global_effect(text, name, std::nullopt);
  if (first) {
    check_outside(text, cleared, first->start, first->end);
  } else if (cleared != nc::rstrip(text) + "\n\nwindow-rule {\n}\n") {
    fail("clearing without a rule did more than add one");
  }
  // Opacity also leaves the other global rules, so only the text before
  // the first one is sure to stay.
  const std::string opaque = nc::set_global_opacity(text, 0.5);
  if (first && opaque.substr(0, first->start) != text.substr(0, first->start)) fail("opacity changed text before");

  const std::string games = nc::protect_games_rule(text);
  if (games != text) {
    const auto match = accel::pyrt::re(nc::detail::kMatchLine);
    std::optional<nc::RuleBlock> rule;
    for (const auto& b : blocks)
      if (b.body.find("steam_app_") != std::string::npos && match.search(b.body)) {
        rule = b;
        break;
      }
    if (!rule) fail("a games rule was made up");
    check_outside(text, games, rule->start, rule->end);
  }
  return 0;
}
