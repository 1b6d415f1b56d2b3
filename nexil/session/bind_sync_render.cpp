// The conversion of niri's binds and keyboard settings into the text of
// the generated Umbriel or Hyprland file; the reading and writing around it
// is bind_sync.cpp's.
#include "nexil/session/bind_sync.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "nexil/session/quote.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

// The length of the white space character (as Go's unicode.IsSpace
// counts them) that starts at `i`, 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80 || i + 1 >= s.size()) return 0;
  auto c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xC2 && (c1 == 0x85 || c1 == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  auto c2 = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    if (std::size_t n = spaceAt(s, i); n > 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    ++i;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The white space of a line's layout: blank, tab, form feed and the line
// ends.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

// The end (past the closing quote) of the double-quoted string that opens
// at `at`, a backslash taking the next character along (but never a line
// end); none when it does not close.
std::optional<std::size_t> quotedEnd(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '"') return i + 1;
    if (s[i] == '\\') {
      if (i + 1 >= s.size() || s[i + 1] == '\n') return std::nullopt;
      ++i;
    }
  }
  return std::nullopt;
}

// The texts of every quoted string in `s`, in order, escapes as written.
std::vector<std::string> quotedStrings(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t from = 0;;) {
    std::size_t at = s.find('"', from);
    if (at == std::string_view::npos) return out;
    auto end = quotedEnd(s, at);
    if (!end) {
      from = at + 1;
      continue;
    }
    out.emplace_back(s.substr(at + 1, *end - at - 2));
    from = *end;
  }
}

bool keyByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+';
}

// A bind line of the shipped niri file: its keys (letters, digits, `_` and
// `+`, so a hyphen ends them), then anything up to the first brace, and
// the action up to the first closing brace, blanks around it left out.
std::optional<std::pair<std::string_view, std::string_view>> shippedBind(std::string_view line) {
  std::size_t from = skipBlanks(line, 0), to = from;
  while (to < line.size() && keyByte(line[to])) ++to;
  if (to == from) return std::nullopt;
  std::size_t open = line.find('{', to);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = line.find('}', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t begin = skipBlanks(line, open + 1), end = close;
  while (end > begin && blank(line[end - 1])) --end;
  return std::pair{line.substr(from, to - from), line.substr(begin, end - begin)};
}

// An entry of the shipped Umbriel file: a quoted key at the start of the
// line, `=`, and the value to the line's end.
std::optional<std::pair<std::string_view, std::string_view>> umbrielEntry(std::string_view line) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::size_t close = line.find('"', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  std::size_t eq = skipBlanks(line, close + 1);
  if (eq >= line.size() || line[eq] != '=') return std::nullopt;
  return std::pair{line.substr(1, close - 1), line.substr(skipBlanks(line, eq + 1))};
}

// The action of an Umbriel value: the value itself when it opens with a
// quoted string, else the first `action = "…"` in it.
std::optional<std::string_view> umbrielAction(std::string_view value) {
  if (!value.empty() && value.front() == '"') {
    if (auto end = quotedEnd(value, 0)) return value.substr(1, *end - 2);
  }
  constexpr std::string_view kMember = "action";
  for (std::size_t at = value.find(kMember); at != std::string_view::npos; at = value.find(kMember, at + 1)) {
    std::size_t eq = skipBlanks(value, at + kMember.size());
    if (eq >= value.size() || value[eq] != '=') continue;
    std::size_t open = skipBlanks(value, eq + 1);
    if (open >= value.size() || value[open] != '"') continue;
    if (auto end = quotedEnd(value, open)) return value.substr(open + 1, *end - open - 2);
  }
  return std::nullopt;
}

// A keyboard setting's line: one of `names` as the line's first word, then
// at least one blank; the name and what follows the blanks, or no name.
template <std::size_t N>
std::pair<std::string_view, std::string_view> settingName(std::string_view line, const std::string_view (&names)[N]) {
  std::size_t at = skipBlanks(line, 0);
  for (std::string_view name : names) {
    if (line.substr(at).starts_with(name)) {
      std::size_t after = at + name.size();
      if (after >= line.size() || !blank(line[after])) return {};
      return {name, line.substr(skipBlanks(line, after))};
    }
  }
  return {};
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Names in the order they were first given; a later value replaces an
// earlier one in its place.
class orderedTable {
 public:
  void set(const std::string& name, std::string value) {
    auto [at, fresh] = values_.try_emplace(name, value);
    if (fresh) {
      order_.push_back(name);
    } else {
      at->second = std::move(value);
    }
  }
  const std::string* find(const std::string& name) const {
    auto at = values_.find(name);
    return at == values_.end() ? nullptr : &at->second;
  }
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

// The shipped niri binds up to the recent-windows block: key to action.
orderedTable niriDefaults(std::string_view kind, std::string_view text) {
  orderedTable table;
  for (std::string_view line : lines(text)) {
    if (text::trimUnicodeSpace(line) == "recent-windows {") break;
    auto bind = shippedBind(line);
    if (!bind) continue;
    std::string key(bind->first);
    if (kind == "umbriel") key = translatedCombo(kind, key);
    table.set(key, normalizeAction(bind->second));
  }
  return table;
}

// The shipped Umbriel binds: key text to the action's quoted text as
// written.
std::map<std::string, std::string> umbrielDefaults(std::string_view text) {
  std::map<std::string, std::string> table;
  for (std::string_view line : lines(text)) {
    auto entry = umbrielEntry(line);
    if (!entry) continue;
    if (auto action = umbrielAction(entry->second)) table[std::string(entry->first)] = std::string(*action);
  }
  return table;
}

orderedTable keyboardSettings(std::string_view kind, std::string_view input) {
  static constexpr std::string_view kTexts[] = {"layout", "variant", "options"};
  static constexpr std::string_view kNumbers[] = {"repeat-delay", "repeat-rate"};
  orderedTable settings;
  const auto all = lines(input);
  for (std::string_view line : all) {
    auto [name, rest] = settingName(line, kTexts);
    if (name.empty() || rest.empty() || rest.front() != '"') continue;
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    settings.set(kind == "hyprland" ? "kb_" + std::string(name) : std::string(name),
                 configQuote(rest.substr(1, close - 1)));
  }
  for (std::string_view line : all) {
    auto [name, rest] = settingName(line, kNumbers);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (name.empty() || digits == 0) continue;
    std::string key(name);
    std::replace(key.begin(), key.end(), '-', '_');
    settings.set(key, std::string(rest.substr(0, digits)));
  }
  if (kind == "hyprland") {
    bool numlock = std::any_of(all.begin(), all.end(),
                               [](std::string_view line) { return text::trimUnicodeSpace(line) == "numlock"; });
    settings.set("numlock_by_default", numlock ? "true" : "false");
  }
  return settings;
}

// A wheel key bound to a plain action scrolls many steps a second; Umbriel
// is told to take one in 150 ms. A line already in table form stays as it
// is, and so does one whose action holds a quote, which is no plain
// string to wrap.
std::string withWheelCooldown(std::string line, std::size_t valueAt) {
  if (!contains(line, "Wheel")) return line;
  std::string_view value = std::string_view(line).substr(valueAt);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return line;
  if (value.substr(1, value.size() - 2).find('"') != std::string_view::npos) return line;
  std::string action(value);
  line.resize(valueAt);
  return line + "{ action = " + action + ", cooldown_ms = 150 }";
}

std::string joinLines(const std::vector<std::string>& out) {
  std::string text;
  for (const auto& line : out) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

std::string normalizeAction(std::string_view action) {
  std::string out;
  for (std::string_view word : fields(action)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  if (!out.empty() && out.back() == ';') out.pop_back();
  return std::string(text::trimUnicodeSpace(out));
}

std::string translatedCombo(std::string_view kind, std::string_view combo) {
  std::string out;
  if (kind == "umbriel") {
    std::string_view rest = combo;
    for (std::size_t at; (at = rest.find("WheelScroll")) != std::string_view::npos;) {
      out.append(rest.substr(0, at)).append("Wheel");
      rest.remove_prefix(at + std::string_view("WheelScroll").size());
    }
    return out.append(rest);
  }
  static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
      {"Mod", "SUPER"},
      {"Super", "SUPER"},
      {"Win", "SUPER"},
      {"Shift", "SHIFT"},
      {"Ctrl", "CTRL"},
      {"Control", "CTRL"},
      {"Alt", "ALT"},
      {"WheelScrollDown", "mouse_down"},
      {"WheelScrollUp", "mouse_up"},
      {"WheelScrollLeft", "mouse_left"},
      {"WheelScrollRight", "mouse_right"},
  };
  for (std::size_t start = 0;;) {
    std::size_t plus = combo.find('+', start);
    std::string_view part = combo.substr(start, plus == std::string_view::npos ? plus : plus - start);
    auto mapped = std::find_if(std::begin(kParts), std::end(kParts), [&](const auto& p) { return p.first == part; });
    if (start > 0) out += " + ";
    out += mapped == std::end(kParts) ? part : mapped->second;
    if (plus == std::string_view::npos) return out;
    start = plus + 1;
  }
}

std::string spawnAction(std::string_view action) {
  std::vector<std::string> args = quotedStrings(action);
  if (args.empty()) return {};
  if (action.starts_with("spawn-sh ")) return args.front();
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += shellQuote(arg);
  }
  return out;
}

std::expected<std::string, std::string> renderNiriSync(std::string_view kind, const std::vector<niriBind>& binds,
                                                       std::string_view niriText, std::string_view umbrielText,
                                                       std::string_view input) {
  if (kind != "umbriel" && kind != "hyprland") return Fail("unsupported compositor " + gofmt::Quote(kind));
  const bool umbriel = kind == "umbriel";
  const orderedTable defaults = niriDefaults(kind, niriText);
  std::map<std::string, std::string> shipped;
  std::map<std::string, std::string> translation;
  if (umbriel) {
    shipped = umbrielDefaults(umbrielText);
    for (const auto& key : defaults.names()) {
      if (auto at = shipped.find(key); at != shipped.end()) translation[*defaults.find(key)] = at->second;
    }
  }

  std::set<std::string> seen;
  std::vector<std::string> bindLines;
  for (const niriBind& b : binds) {
    if (b.Commented) continue;
    const std::string key = umbriel ? translatedCombo(kind, b.Key) : b.Key;
    seen.insert(key);
    const std::string action = normalizeAction(b.Action);
    if (!umbriel) {
      const std::string* before = defaults.find(b.Key);
      if (!action.starts_with("spawn") || (before != nullptr && *before == action)) continue;
      const std::string command = spawnAction(action);
      if (command.empty()) continue;
      const std::string k = configQuote(translatedCombo(kind, b.Key));
      const std::string what = b.Description.empty() ? command : b.Description;
      std::string line = "hl.bind(" + k + ", hl.dsp.exec_cmd(" + configQuote(command) +
                         "), { description = " + configQuote(b.Category.value_or("Other") + ": " + what);
      if (contains(b.Options, "allow-when-locked=true")) line += ", locked = true";
      bindLines.push_back("pcall(hl.unbind, " + k + ")");
      bindLines.push_back(line + " })");
      continue;
    }
    std::optional<std::string> found;
    if (auto at = translation.find(action); at != translation.end()) found = at->second;
    if (action.starts_with("spawn ") || action.starts_with("spawn-sh ")) {
      if (std::string command = spawnAction(action); !command.empty()) found = "spawn " + command;
    }
    // No Umbriel form: the action is niri's alone.
    if (!found) continue;
    const std::string& target = *found;
    if (auto at = shipped.find(key); at != shipped.end() && at->second == target) continue;
    const bool once = contains(b.Options, "repeat=false");
    const bool locked = contains(b.Options, "allow-when-locked=true");
    std::string line = configQuote(key) + " = ";
    const std::size_t valueAt = line.size();
    if (!once && !locked) {
      line += configQuote(target);
    } else {
      line += "{ action = " + configQuote(target);
      if (once) line += ", repeat = false";
      if (locked) line += ", allow_when_locked = true";
      line += " }";
    }
    bindLines.push_back(withWheelCooldown(std::move(line), valueAt));
  }

  std::vector<std::string> sortedKeys = defaults.names();
  std::sort(sortedKeys.begin(), sortedKeys.end());
  std::vector<std::string> removed;
  for (const auto& key : sortedKeys) {
    if (seen.contains(key)) continue;
    if (!umbriel) {
      removed.push_back("pcall(hl.unbind, " + configQuote(translatedCombo(kind, key)) + ")");
    } else if (shipped.contains(key)) {
      removed.push_back("# " + configQuote(key) + " retained: Umbriel has no unbind directive");
    }
  }

  const orderedTable settings = keyboardSettings(kind, input);
  std::vector<std::string> out;
  if (!umbriel) {
    out = {"-- Written by nexil from your Niri config (nexil compositor sync): your keyboard and the keys you added "
           "there.",
           "-- Edits here are lost on the next sync; your own changes go in 90-user-extra.lua.", ""};
    std::string config;
    for (const auto& name : settings.names()) {
      if (!config.empty()) config += ", ";
      config += name + " = " + *settings.find(name);
    }
    out.push_back("hl.config({ input = { " + config + " } })");
    if (!bindLines.empty()) {
      out.push_back("");
      out.push_back("-- Keys you added or changed in Niri.");
      out.insert(out.end(), bindLines.begin(), bindLines.end());
    }
    if (!removed.empty()) {
      out.push_back("");
      out.push_back("-- Keys you removed from nexil's Niri defaults.");
      out.insert(out.end(), removed.begin(), removed.end());
    }
    return joinLines(out);
  }
  out = {"# Written by nexil from your Niri config (nexil compositor sync): the same keys and keyboard on Umbriel.",
         "# Edits here are lost on the next sync; your own changes go in 90-user-extra.toml.", "", "[keybinds]"};
  out.insert(out.end(), bindLines.begin(), bindLines.end());
  if (!removed.empty()) {
    out.push_back("");
    out.push_back("# Keys removed from Niri but retained on Umbriel.");
    out.insert(out.end(), removed.begin(), removed.end());
  }
  out.push_back("");
  out.push_back("[input.keyboard]");
  for (const auto& name : settings.names()) out.push_back(name + " = " + *settings.find(name));
  return joinLines(out);
}

}  // namespace nexil::session
