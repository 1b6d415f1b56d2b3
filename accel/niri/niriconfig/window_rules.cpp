#include "accel/niri/niriconfig/window_rules.h"

#include <algorithm>

#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

// Every match of `regex` in `text` removed. The callers' patterns never
// match empty, so this is re.sub with an empty replacement.
std::string without(const pyrt::Regex& regex, std::string_view text) {
  const pyrt::Subject subject(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; auto m = regex.search(subject, pos);) {
    out += text.substr(kept, m->start() - kept);
    kept = pos = m->end();
  }
  out += text.substr(kept);
  return out;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {}) {
  std::string out(a);
  out += b;
  out += c;
  out += d;
  return out;
}

// text[start:stop] as Python slices it: out-of-range offsets clamp.
std::string_view slice(std::string_view text, std::size_t start, std::size_t stop) {
  start = std::min(start, text.size());
  return text.substr(start, std::min(std::max(stop, start), text.size()) - start);
}

std::optional<RuleBlock> games_rule(std::string_view text) {
  const pyrt::Regex match = pyrt::re(detail::kMatchLine);
  for (RuleBlock& rule : window_rule_blocks(text))
    if (rule.body.find("steam_app_") != std::string::npos && match.search(rule.body)) return std::move(rule);
  return std::nullopt;
}

}  // namespace

std::vector<RuleBlock> window_rule_blocks(std::string_view text) {
  const std::string masked = mask_kdl_comments(text);
  // The brace that closes each opening one, the first after it where the
  // braces between balance, found for all of them in one pass: counting
  // from every head instead costs the rest of the text for each head
  // whose rule never closes or holds other rules.
  std::vector<std::size_t> opens, closes, open_now;
  for (std::size_t i = 0; i < masked.size(); ++i) {
    if (masked[i] == '{') {
      open_now.push_back(opens.size());
      opens.push_back(i);
      closes.push_back(std::string::npos);
    } else if (masked[i] == '}' && !open_now.empty()) {
      closes[open_now.back()] = i;
      open_now.pop_back();
    }
  }
  const pyrt::Subject subject(masked);
  const pyrt::Regex head = pyrt::re(detail::kRuleHead);
  std::vector<RuleBlock> blocks;
  // From the end of each head, not of its block: a rule inside another's
  // body is a rule of its own. A head ends with its opening brace.
  for (std::size_t pos = 0; auto m = head.search(subject, pos);) {
    const std::size_t start = pos = m->end();
    const auto open = std::lower_bound(opens.begin(), opens.end(), start - 1);
    const std::size_t close = closes[static_cast<std::size_t>(open - opens.begin())];
    if (close == std::string::npos) continue;
    blocks.push_back(RuleBlock{start, close, masked.substr(start, close - start)});
  }
  return blocks;
}

std::vector<RuleBlock> global_rules(std::string_view text) {
  const pyrt::Regex matcher = pyrt::re(detail::kMatchOrExclude);
  std::vector<RuleBlock> rules;
  for (RuleBlock& rule : window_rule_blocks(text))
    if (!matcher.search(rule.body)) rules.push_back(std::move(rule));
  return rules;
}

std::string set_global_rule_property(std::string_view text, std::string_view prop, std::string_view value) {
  const auto rules = global_rules(text);
  if (rules.empty()) return joined(rstrip(text), "\n\nwindow-rule {\n    ", joined(prop, " ", value), "\n}\n");
  const RuleBlock& g = rules.front();
  if (auto m = pyrt::re(detail::pattern(detail::kPropLine, prop)).search(g.body))
    return splice(text, g.start + m->start(), g.start + m->end(), joined(*m->group(1), prop, " ", value));
  return splice(text, g.start, g.start, joined("\n    ", prop, " ", value));
}

std::string set_global_opacity(std::string_view text, double opacity) {
  std::string out = set_global_rule_property(text, "opacity", py::float_repr(opacity));
  const auto rules = global_rules(out);
  const pyrt::Regex line = pyrt::re(detail::kOpacityLine);
  // Backwards, so the offsets of the rules before stay valid; only a rule
  // around a later one (a rule written inside another's body) is left
  // with offsets past what shrank, which then cut as Python's slices do.
  for (std::size_t k = rules.size(); k > 1; --k) {
    const RuleBlock& rule = rules[k - 1];
    const std::string_view now = out;
    out = joined(slice(now, 0, rule.start), without(line, slice(now, rule.start, rule.end)),
                 slice(now, rule.end, now.size()));
  }
  return out;
}

std::string set_global_effect(std::string_view text, std::string_view name, std::optional<std::string_view> value) {
  std::string out(text);
  auto rules = global_rules(out);
  if (rules.empty()) {
    out = joined(rstrip(out), "\n\nwindow-rule {\n}\n");
    rules = global_rules(out);
    if (rules.empty()) return out;
  }
  const RuleBlock& g = rules.front();
  const auto block = pyrt::re(detail::kEffectBlock).search(g.body);
  if (!block) {
    if (!value) return out;
    const std::string effect = joined("\n    background-effect {\n        ", name, " ", joined(*value, "\n    }"));
    return joined(rstrip(std::string_view(out).substr(0, g.end)), effect, "\n", std::string_view(out).substr(g.end));
  }
  const std::string_view old = *block->group(1);
  std::string body;
  if (value) {
    if (auto line = pyrt::re(detail::pattern(detail::kEffectLine, name)).search(old))
      body = splice(old, line->start(), line->end(), joined(*line->group(1), name, " ", *value));
    else
      body = joined(rstrip(old), "\n        ", joined(name, " ", *value), "\n    ");
  } else {
    body = without(pyrt::re(detail::pattern(detail::kEffectLineWithEnd, name)), old);
  }
  if (!pyrt::re(detail::kNonSpace).search(body))
    return joined(rstrip(std::string_view(out).substr(0, g.start + block->start())),
                  std::string_view(out).substr(g.start + block->end()));
  return splice(out, g.start + block->start(1), g.start + block->end(1), body);
}

std::string protect_games_rule(std::string_view text) {
  std::string out(text);
  const pyrt::Regex opacity = pyrt::re(detail::kAnyOpacity);
  for (int pass = 0; pass < 3; ++pass) {
    const auto games = games_rule(out);
    if (!games) return out;
    const std::string_view before = std::string_view(out).substr(0, games->end);
    const std::string_view rest = std::string_view(out).substr(games->end);
    if (!opacity.search(games->body)) {
      out = joined(rstrip(before), "\n    opacity 1.0\n", rest);
    } else if (games->body.find("background-effect") != std::string::npos) {
      return out;
    } else {
      out = joined(rstrip(before), "\n    background-effect {\n        blur false\n    }\n", rest);
    }
  }
  return out;
}

}  // namespace accel::niriconfig
