// The example binds of each shell family, and which of them the user
// already has on a key.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nexil/session/bind.h"

namespace nexil::session {

namespace {

struct bindExample {
  std::string_view keys;
  std::string_view call;
  std::string_view description;
  std::string_view families;  // space-separated, or "all"
};

// Rows come out in table order within their section. The same keys may stand in several rows, as
// Mod+A does for three families, because belongs() picks the rows of one family; under "all" every
// one of them is listed. A call must stay free of line breaks, since spawnPart() uses the built
// line without checking it.
constexpr bindExample kExamples[] = {
    {"Mod+O", "orbit toggle", "Orbit: every workspace and window, and a search", "nexil vl"},
    {"Mod+Space", "nexil spotlight", "Spotlight: apps, files, actions and settings", "nexil"},
    {"Mod+A", "nexil focus toggle", "The Focus panel on the left", "nexil"},
    {"Mod+N", "nexil today toggle", "The Today panel on the right", "nexil"},
    {"Mod+S", "nexil controlCenter toggle", "The Control Center", "nexil"},
    {"Mod+M", "nexil page media", "The Island on the player", "nexil"},
    {"Mod+D", "nexil dock toggle", "Show or hide the Dock", "nexil"},
    {"Mod+Comma", "nexil settings general", "nexil Settings", "nexil"},
    {"Mod+E", "nexil edit toggle", "Customize nexil where it is", "nexil"},
    {"Mod+Tab", "overview toggle", "The overview", "vl"},
    {"Mod+A", "sidebarLeft toggle", "Left sidebar: AI chat and apps", "vl"},
    {"Mod+N", "sidebarRight toggle", "Right sidebar: toggles, notes and settings", "vl"},
    {"Mod+Slash", "cheatsheet toggle", "Keyboard shortcuts", "vl"},
    {"Mod+Space", "search toggle", "Start menu and search", "ferrow"},
    {"Mod+A", "factionCenter toggle", "Action center", "ferrow"},
    {"Mod+N", "fnotificationCenter toggle", "Notification center", "ferrow"},
    {"Mod+W", "fwidgets toggle", "Widgets", "ferrow"},
    {"Mod+V", "clipboard toggle", "Clipboard history", "all"},
    {"Mod+Shift+S", "region screenshot", "Screenshot a region", "all"},
    {"Mod+Shift+T", "region ocr", "Copy the text in a region", "all"},
    {"Mod+Shift+R", "region record", "Record a region", "all"},
    {"Mod+Alt+L", "colorMode set toggle", "Light or dark", "all"},
    {"Mod+F12", "gamemode toggle", "Game mode", "all"},
    {"Mod+Shift+Escape", "session toggle", "Power menu", "all"},
    {"Mod+Alt+Space", "mpris playPause", "Play or pause", "all"},
    {"XF86AudioRaiseVolume", "audio volumeUp", "Louder", "all"},
    {"XF86AudioLowerVolume", "audio volumeDown", "Quieter", "all"},
};

// Splits on the blank character alone, so a tab stays inside a word. Runs of blanks and blanks at
// either end give no empty words: " a  b " yields "a" and "b".
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Compares whole words, so a family whose name is only part of another does not match it. An
// unknown family still gets the rows marked "all".
bool belongs(const bindExample& row, std::string_view family) {
  if (family == "all" || row.families == "all") return true;
  for (const auto& word : words(row.families)) {
    if (word == family) return true;
  }
  return false;
}

// The spawn of a row's bind line: what a bind of the same call holds
// whatever its keys and properties.
std::string spawnPart(const bindExample& row) {
  auto call = words(row.call);
  // The string views below point into this line, so it has to live until the return copies the
  // part out.
  auto line = bindLine(row.keys, call);
  // The table's words hold no line break, so the line always builds.
  std::string_view text = *line;
  // The part runs from "spawn " up to the last " }". Searching backwards for the end keeps a brace
  // inside an argument from cutting it short. Both marks must stay in what bindLine() writes:
  // without "spawn " the substr would throw.
  std::size_t from = text.find("spawn ");
  std::size_t to = text.rfind(" }");
  return std::string(text.substr(from, to - from));
}

}  // namespace

void printBindExamples(base::proc::Writer& out, std::string_view family, const std::vector<existingBind>& binds) {
  if (family.empty()) family = "vl";
  std::vector<std::string> free, onKey;
  for (const auto& row : kExamples) {
    if (!belongs(row, family)) continue;
    const std::string part = spawnPart(row);
    // Normalised keys make the order of modifiers and their case irrelevant: Mod+Shift+S and
    // shift+mod+s both become mod+shift+s.
    const std::string norm = bindNorm(row.keys);
    const existingBind* found = nullptr;
    bool taken = false;
    for (const auto& bind : binds) {
      // The call counts more than the key: a bind that already spawns it ends the search and wins
      // even if an earlier bind had set taken. Among several such binds the first in the list
      // gives the key that is shown.
      if (bind.text.find(part) != std::string::npos) {
        found = &bind;
        break;
      }
      if (bindNorm(bind.key) == norm) taken = true;
    }
    if (found) {
      // Shows the user's own key, which may differ from the one the table suggests.
      onKey.push_back(fmt::format("  {:<22} {:<30} {}", found->key, row.call, row.description));
    } else if (taken) {
      // With Mod+O bound to some other call, the orbit row reads "nexil bind --add <keys> orbit
      // toggle" and ends in "(Mod+O is taken)", leaving the choice of keys to the user.
      free.push_back(fmt::format("  {:<50} {} ({} is taken)", fmt::format("nexil bind --add <keys> {}", row.call),
                                 row.description, row.keys));
    } else {
      free.push_back(
          fmt::format("  {:<50} {}", fmt::format("nexil bind --add {} {}", row.keys, row.call), row.description));
    }
  }
  std::string text = fmt::format("Binds for {}.\n", family);
  // An empty list drops its title too, so no heading stands without rows.
  auto section = [&](std::string_view title, const std::vector<std::string>& rows) {
    if (rows.empty()) return;
    text += title;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) text += '\n';
      text += rows[i];
    }
    text += '\n';
  };
  section("\nNot on a key yet:\n", free);
  section("\nAlready on a key:\n", onKey);
  text += "\nAny other call works the same way; tab completion lists them all.\n";
  out.write(text);
}

}  // namespace nexil::session
