/*
 * Compares the fonts the shell needs with the families fontconfig lists, and reports or mends what
 * is missing. A single fc-list output is matched against three fixed tables and against the
 * families configuredFonts collects from the configuration and the modules' plugin.json files.
 * Names are treated as grep patterns, which bre translates and fontInstalled searches for. What is
 * missing goes to a provider where one can supply it and is otherwise a failure, except that
 * missing optional fonts bring just a warning.
 */
#include "nexil/doctor/fonts.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/read_file.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/dependencies.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/providers.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

using namespace std::chrono_literals;

namespace {

// The pattern is searched for in the listing, while the name is what gets reported and handed to a
// provider. They may differ, as with JetBrainsMono Nerd, which is shorter than the family's name.
struct family {
  std::string_view pattern;
  std::string_view name;
};

constexpr std::array<family, 2> criticalFamilies = {{
    {"Material Symbols Rounded", "Material Symbols Rounded"},
    {"JetBrainsMono Nerd", "JetBrainsMono Nerd Font"},
}};
constexpr std::array<family, 4> importantFamilies = {{
    {"Roboto Flex", "Roboto Flex"},
    {"Gabarito", "Gabarito"},
    {"Oxanium", "Oxanium"},
    {"Noto Color Emoji", "Noto Color Emoji"},
}};
constexpr std::array<family, 3> optionalFamilies = {{
    {"Rubik", "Rubik"},
    {"Space Grotesk", "Space Grotesk"},
    {"Readex Pro", "Readex Pro"},
}};

constexpr std::array<std::string_view, 3> configKeys = {
    "appearance.typography.mainFont", "appearance.typography.titleFont", "appearance.typography.monospaceFont"};

// Lower case is required, because fonts() lowers a configured name before comparing. These words
// ask for a kind of font, so they are not looked up as families.
constexpr std::array<std::string_view, 6> genericFamilies = {"auto",      "sans",      "serif",
                                                             "monospace", "system-ui", "sans-serif"};

// A member name matches a field as a case-blind decoder matches it: by
// simple case folding, where the long s and the Kelvin sign stand for s
// and k as well.
bool memberIs(std::string_view member, std::string_view field) {
  // Just the member is folded, so field must be lower-case ASCII. The index moves by bytes: the
  // long s takes two in UTF-8 and the Kelvin sign three.
  size_t i = 0;
  for (char want : field) {
    if (i >= member.size()) return false;
    char b = member[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      if ((b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b) != want) return false;
      ++i;
    } else if (member.substr(i, 2) == "\xC5\xBF" && want == 's') {
      i += 2;
    } else if (member.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {
      i += 3;
    } else {
      return false;
    }
  }
  // Bytes left over mean a longer name, so keys does not match key.
  return i == member.size();
}

// The font setting of a module's plugin.json, decoded as a struct of
// settings.font.{key,fallback} is: members in any case, the later of two
// filling the same place winning, null leaving a place as it was. A value
// of the wrong kind makes the whole file unreadable.
std::optional<font> moduleFont(const std::string& path) {
  auto data = base::read_file(path);
  if (!data) return std::nullopt;
  // The ordered type keeps members in file order, which the rule that the later one wins depends
  // on. A sorted object would visit Key before key wherever they stand in the file.
  auto doc = gofmt::Decode<nlohmann::ordered_json>(*data);
  if (doc.is_discarded()) return std::nullopt;
  font f;
  // Decodes `v` as an object with the members `fields` handles; false on
  // a value of the wrong kind.
  auto object = [](const nlohmann::ordered_json& v, auto&& member) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    for (const auto& [name, item] : v.items())
      if (!member(name, item)) return false;
    return true;
  };
  auto fontMember = [&](const std::string& name, const nlohmann::ordered_json& v) {
    if (memberIs(name, "key")) {
      if (v.is_null()) return true;
      if (!v.is_string()) return false;
      f.Key = v.get<std::string>();
    } else if (memberIs(name, "fallback")) {
      // Going through text converts the ordered value to the plain json type. Any kind is
      // accepted, because configuredFonts ignores a fallback that is not text.
      f.Fallback = nlohmann::json::parse(v.dump());
    }
    return true;
  };
  auto settingsMember = [&](const std::string& name, const nlohmann::ordered_json& v) {
    return !memberIs(name, "font") || object(v, fontMember);
  };
  auto topMember = [&](const std::string& name, const nlohmann::ordered_json& v) {
    return !memberIs(name, "settings") || object(v, settingsMember);
  };
  if (!object(doc, topMember)) return std::nullopt;
  return f;
}

// The non-empty text at the dotted path `key` of `config`, if any.
std::optional<std::string> textAt(const nlohmann::json& config, std::string_view key) {
  const nlohmann::json* at = &config;
  size_t start = 0;
  // For appearance.typography.mainFont the dots are at 10 and 21, so the members start at 0, 11
  // and 22. The missing third dot ends the loop after mainFont has been entered.
  while (true) {
    size_t dot = key.find('.', start);
    std::string member(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(member);
    if (it == at->end()) return std::nullopt;
    at = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (at->is_string() && !at->get<std::string>().empty()) return at->get<std::string>();
  return std::nullopt;
}

template <size_t N>
std::vector<std::string> missingOf(const std::array<family, N>& table, std::string_view listing) {
  std::vector<std::string> out;
  for (const family& f : table)
    if (!fontInstalled(f.pattern, listing)) out.emplace_back(f.name);
  return out;
}

}  // namespace

std::string bre(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char ch = pattern[i];
    // This has to come before the escaping below, which would turn the bar into a literal. For
    // example, a\|b+ becomes a|b\+.
    if (ch == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '|') {
      out += '|';
      ++i;
    } else if (std::string_view("+?(){}|").find(ch) != std::string_view::npos) {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  return out;
}

bool fontInstalled(std::string_view pattern, std::string_view listing) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // The flag at the front covers all alternatives of the pattern. Configured names come in as they
  // are and may not compile, hence the check of ok() before matching.
  re2::RE2 re("(?i)" + bre(pattern), options);
  return re.ok() && re2::RE2::PartialMatch(listing, re);
}

std::vector<std::string> configuredFonts(const std::string& configPath, const std::string& runtimeDir) {
  nlohmann::json config;
  // readJSON also accepts a bare null, so the object check is needed.
  if (!readJSON(configPath, config) || !config.is_object()) return {};
  std::vector<font> settings;
  // The shell's own settings have no fallback, so an unset one adds no family.
  for (std::string_view key : configKeys) settings.push_back({std::string(key), nullptr});
  // An empty directory would turn the pattern into a search below the root.
  if (!runtimeDir.empty()) {
    for (const std::string& file : globAll(runtimeDir + "/modules/*/plugin.json")) {
      auto f = moduleFont(file);
      if (f && !f->Key.empty()) settings.push_back(std::move(*f));
    }
  }
  // The set merges a family chosen by several settings and gives the byte order of the result.
  std::set<std::string> families;
  for (const font& f : settings) {
    if (auto value = textAt(config, f.Key)) {
      families.insert(*value);
    } else if (f.Fallback.is_string() && !f.Fallback.get<std::string>().empty()) {
      families.insert(f.Fallback.get<std::string>());
    }
  }
  return {families.begin(), families.end()};
}

void fonts(checker& c, step& s) {
  const Env& e = c.e;
  if (lookPath("fc-list").empty()) {
    s.fail("fontconfig not installed (cannot verify fonts)");
    return;
  }
  // An empty listing makes all fonts of the three tables count as missing.
  std::string listing = stdout(30s, "fc-list", {":", "family"}).out;
  std::vector<std::string> critical = missingOf(criticalFamilies, listing);
  std::vector<std::string> important = missingOf(importantFamilies, listing);
  std::vector<std::string> optional = missingOf(optionalFamilies, listing);

  std::vector<std::string> unavailable;
  if (std::string config = joinPath(e.ConfDir, "config.json"); isFile(config) && c.jq) {
    for (const std::string& name : configuredFonts(config, e.RuntimeDir)) {
      if (std::ranges::find(genericFamilies, text::lowerASCII(name)) != genericFamilies.end()) continue;
      if (fontInstalled(name, listing)) continue;
      unavailable.push_back(name);
    }
  }

  // Missing optional fonts do not prevent a pass: the warning is given first and the step still
  // passes.
  if (critical.empty() && important.empty() && unavailable.empty()) {
    if (optional.empty()) {
      s.pass("All fonts installed");
    } else {
      s.warn("Optional fonts missing: " + text::joinWords(optional));
      s.pass("Required and configured fonts OK");
    }
    return;
  }

  // On Arch with yay or paru present, any family is treated as installable. Elsewhere that holds
  // just for the names in requiredFonts.
  bool everyFamily = e.OS == "arch" && (!lookPath("yay").empty() || !lookPath("paru").empty());
  auto installable = [everyFamily](const std::string& name) {
    return everyFamily || std::ranges::find(requiredFonts, name) != requiredFonts.end();
  };
  std::vector<std::string> offered;
  auto reportList = [&](const std::vector<std::string>& missing, std::string_view head, std::string_view hint) {
    std::vector<std::string> mine, others;
    for (const std::string& name : missing) (installable(name) ? mine : others).push_back(name);
    if (!mine.empty()) {
      providerMend(c, s, std::string(head) + text::joinWords(mine), fmt::format("Installed {} font(s)", mine.size()),
                   provider::fonts, mine);
      // Families handed to the provider are remembered so that the configured list below does not
      // report them a second time.
      offered.insert(offered.end(), mine.begin(), mine.end());
    }
    if (!others.empty()) {
      s.fail(std::string(head) + text::joinWords(others));
      s.hint(std::string(hint));
    }
  };
  reportList(critical, "CRITICAL fonts missing: ", "Shell icons will be broken without these");
  reportList(important, "Important fonts missing: ", "Install manually or run: ./setup install");

  // If Roboto Flex is configured, missing and already offered as an important font, it is dropped
  // here. One that could not be offered stays in the list.
  std::erase_if(unavailable, [&](const std::string& name) { return std::ranges::find(offered, name) != offered.end(); });
  if (!unavailable.empty()) {
    std::string text = "Configured fonts unavailable: " + text::joinWords(unavailable);
    if (!e.payloadRoot().empty()) {
      providerMend(c, s, text, "Linked bundled fonts", provider::bundledFonts);
    } else {
      s.fail(text);
    }
    s.hint("Choose an installed family or install the selected font");
  }
  if (!optional.empty()) s.warn("Optional fonts missing: " + text::joinWords(optional));
}

}  // namespace nexil::doctor
