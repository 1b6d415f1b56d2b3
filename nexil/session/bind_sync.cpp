#include "nexil/session/bind_sync.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/quote.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

constexpr auto kReaderLimit = std::chrono::seconds(10);

// A double-quoted string whose backslashes take the next character along;
// the group is the text between the quotes, escapes undecoded.
constexpr std::string_view kQuoted = R"re("((?:[^"\\]|\\.)*)")re";

struct Patterns {
  RE2 quoted{std::string(kQuoted)};
  RE2 niriBind{R"re(^\s*([A-Za-z0-9_+]+)[^{]*\{\s*([^}]*?)\s*\})re"};
  RE2 umbrielDefault{R"re(^"([^"]+)"\s*=\s*(.*)$)re"};
  RE2 leadingQuoted{"^" + std::string(kQuoted)};
  RE2 actionMember{R"re(action\s*=\s*)re" + std::string(kQuoted)};
  RE2 keyboardText{R"re(^\s*(layout|variant|options)\s+"([^"]*)")re"};
  RE2 keyboardNumber{R"re(^\s*(repeat-delay|repeat-rate)\s+([0-9]+))re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Go's unicode.IsSpace over the code point that starts at `i`; its length
// in `len`, 0 when it is no space.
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

// The texts of every quoted string in `s`, in order.
std::vector<std::string> quotedStrings(std::string_view s) {
  std::vector<std::string> out;
  re2::StringPiece rest(s.data(), s.size());
  std::string inner;
  while (RE2::FindAndConsume(&rest, patterns().quoted, &inner)) out.push_back(inner);
  return out;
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
    std::string key, action;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), patterns().niriBind, &key, &action)) continue;
    if (kind == "umbriel") key = translatedCombo(kind, key);
    table.set(key, normalizeAction(action));
  }
  return table;
}

// The shipped Umbriel binds: key text to the action's quoted text as
// written.
std::map<std::string, std::string> umbrielDefaults(std::string_view text) {
  std::map<std::string, std::string> table;
  const Patterns& p = patterns();
  for (std::string_view line : lines(text)) {
    std::string key, value, action;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), p.umbrielDefault, &key, &value)) continue;
    if (!RE2::PartialMatch(value, p.leadingQuoted, &action) && !RE2::PartialMatch(value, p.actionMember, &action)) {
      continue;
    }
    table[key] = action;
  }
  return table;
}

orderedTable keyboardSettings(std::string_view kind, std::string_view input) {
  orderedTable settings;
  const Patterns& p = patterns();
  const auto all = lines(input);
  for (std::string_view line : all) {
    std::string name, value;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), p.keyboardText, &name, &value)) {
      settings.set(kind == "hyprland" ? "kb_" + name : name, configQuote(value));
    }
  }
  for (std::string_view line : all) {
    std::string name, value;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), p.keyboardNumber, &name, &value)) {
      std::replace(name.begin(), name.end(), '-', '_');
      settings.set(name, value);
    }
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

// The kind of a JSON value as Go's decoder names it in its type errors.
std::string_view kindOf(const nlohmann::json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_null()) return "null";
  return "number";
}

std::string typeError(const nlohmann::json& v, std::string_view field, std::string_view type) {
  return "json: cannot unmarshal " + std::string(kindOf(v)) + " into Go struct field " + std::string(field) +
         " of type " + std::string(type);
}

// The reader's document as the bind records: members matched without
// regard to ASCII case, null leaving a field as it was, any other value of
// the wrong kind an error.
std::expected<std::optional<std::vector<niriBind>>, std::string> decodeBinds(std::string_view out) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(out);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at …": the part a user reads.
    if (std::size_t cut = what.find("] "); cut != std::string::npos) what.erase(0, cut + 2);
    return Fail(what);
  }
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) {
    return Fail("json: cannot unmarshal " + std::string(kindOf(doc)) + " into Go value of type session.niriBinds");
  }
  const nlohmann::json* list = nullptr;
  for (const auto& [name, value] : doc.items()) {
    if (text::lowerASCII(name) == "binds") list = &value;
  }
  if (list == nullptr || list->is_null()) return std::nullopt;
  if (!list->is_array()) return Fail(typeError(*list, ".binds", "[]session.niriBind"));

  std::vector<niriBind> binds;
  for (const auto& element : *list) {
    niriBind& b = binds.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return Fail(typeError(element, ".binds", "session.niriBind"));
    for (const auto& [name, value] : element.items()) {
      const std::string key = text::lowerASCII(name);
      std::string* target = key == "key_combo" ? &b.Key
                            : key == "action"  ? &b.Action
                            : key == "options" ? &b.Options
                            : key == "description" ? &b.Description
                                                   : nullptr;
      if (value.is_null()) {
        if (key == "category") b.Category.reset();
        continue;
      }
      if (target != nullptr) {
        if (!value.is_string()) return Fail(typeError(value, "niriBind.binds." + key, "string"));
        *target = value.get<std::string>();
      } else if (key == "category") {
        if (!value.is_string()) return Fail(typeError(value, "niriBind.binds.category", "string"));
        b.Category = value.get<std::string>();
      } else if (key == "commented") {
        if (!value.is_boolean()) return Fail(typeError(value, "niriBind.binds.commented", "bool"));
        b.Commented = value.get<bool>();
      }
    }
  }
  return binds;
}

std::string joined(const std::string& dir, std::string_view rel) { return cleanPath(dir + "/" + std::string(rel)); }

std::expected<std::string, std::string> readFile(const std::string& path) {
  auto data = detail::readBytes(path, true);
  if (!data) return Fail(data.error().text);
  return std::move(*data);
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

std::expected<void, std::string> SyncCompositor(Env& env, const std::string& kind, const std::string& payload,
                                                const std::string& config) {
  if (kind != "umbriel" && kind != "hyprland") return Fail("unsupported compositor " + gofmt::Quote(kind));
  if (!payload.starts_with('/') || !config.starts_with('/')) {
    return Fail("expected absolute payload and config paths");
  }
  const std::string niri = joined(env.home("XDG_CONFIG_HOME", ".config"), "niri");
  std::string accel = env.Get("NEXIL_ACCEL");
  if (accel.empty()) accel = joined(env.home("XDG_DATA_HOME", ".local/share"), "nexil/accel/current/nexil-accel");

  env.Set("NEXIL_SHELL", payload);
  base::proc::Spec spec;
  spec.path = accel;
  if (accel.find('/') == std::string::npos) {
    // A bare name is a program on the search path, as for any command.
    auto found = detail::lookPath(accel);
    if (!found) return Fail("read Niri bindings: " + found.error());
    spec.path = *found;
  }
  spec.argv = {accel, "niri-config", "get-binds"};
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kReaderLimit;
  const base::proc::Result run = base::proc::Run(spec);
  if (!run.started || !run.exited || run.code != 0) return Fail("read Niri bindings: " + detail::failureText(run));

  auto binds = decodeBinds(run.out);
  if (!binds) return Fail(binds.error());
  if (!*binds) return Fail("Niri reader did not return binds");

  auto niriText = readFile(joined(payload, "defaults/niri/config.d/70-binds.kdl"));
  if (!niriText) return Fail(niriText.error());
  std::string umbrielText;
  if (kind == "umbriel") {
    auto shipped = readFile(joined(payload, "defaults/umbriel/config.d/70-binds.toml"));
    if (!shipped) return Fail(shipped.error());
    umbrielText = std::move(*shipped);
  }
  auto input = detail::readBytes(joined(niri, "config.d/10-input-and-cursor.kdl"), true);
  if (!input && input.error().missing) {
    auto main = readFile(joined(niri, "config.kdl"));
    if (!main) return Fail(main.error());
    input = std::move(*main);
  }
  if (!input) return Fail(input.error().text);

  auto text = renderNiriSync(kind, **binds, *niriText, umbrielText, *input);
  if (!text) return Fail(text.error());
  const std::string target =
      joined(config, kind == "umbriel" ? "config.d/60-from-niri.toml" : "config.d/60-from-niri.lua");
  return publishCompositorFileChecked(target, *text, "", false, std::nullopt);
}

}  // namespace nexil::session
