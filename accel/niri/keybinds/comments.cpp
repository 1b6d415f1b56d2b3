/*
 * Derives a readable comment and a category for a niri bind from the text of its action.
 * generate_comment tries the exact action table first, then patterns for actions with arguments,
 * then, for spawns, the shell's IPC calls and known program names, and at last falls back on the
 * action text. categorize looks for word fragments in the comment and the action and returns at
 * the first hit, so in both functions the order of the checks is part of the rules. The wording of
 * the tables therefore decides categories as well as what is displayed.
 */
#include "accel/niri/keybinds/comments.h"

#include <algorithm>
#include <initializer_list>

#include "accel/niri/keybinds/text.h"

namespace accel::keybinds {

namespace {

// Each target and function pair occurs once, so row order does not affect ipc_name. Names feed
// categorize: "nexil overlay" is filed under the shell because of the "nexil " it contains, and
// the region rows reach Screenshots through the word "region" or "screenshot".
constexpr IpcName kIpcNames[] = {
    {"lock", "focus", "Focus the lock screen"},
    {"lock", "activate", "Lock screen"},
    {"audio", "mute", "Mute audio"},
    {"audio", "micMute", "Mute microphone"},
    {"audio", "volumeUp", "Volume up"},
    {"audio", "volumeDown", "Volume down"},
    {"mpris", "next", "Next track"},
    {"mpris", "previous", "Previous track"},
    {"mpris", "playPause", "Play or pause"},
    {"region", "ocr", "Read text in a region"},
    {"region", "menu", "Region tools"},
    {"region", "screen", "Screenshot the screen"},
    {"region", "window", "Screenshot the window"},
    {"region", "record", "Record a region"},
    {"region", "search", "Search a region by image"},
    {"region", "screenshot", "Screenshot a region"},
    {"region", "recordWithSound", "Record a region with sound"},
    {"search", "toggle", "Search"},
    {"overlay", "toggle", "nexil overlay"},
    {"session", "toggle", "Power menu"},
    {"browser", "open", "Browser"},
    {"overview", "toggle", "nexil overview"},
    {"settings", "open", "Settings"},
    {"taskview", "toggle", "Task view"},
    {"gamemode", "toggle", "Game mode"},
    {"launcher", "close-window", "Close window"},
    {"launcher", "terminal", "Terminal"},
    {"clipboard", "toggle", "Clipboard"},
    {"equalizer", "toggle", "Equalizer"},
    {"cheatsheet", "toggle", "Cheatsheet"},
    {"brightness", "increment", "Brightness up"},
    {"brightness", "decrement", "Brightness down"},
    {"altSwitcher", "next", "Next window"},
    {"altSwitcher", "previous", "Previous window"},
    {"panelFamily", "cycle", "Next panel style"},
    {"notifications", "clearAll", "Clear notifications"},
    {"wallpaperSelector", "toggle", "Wallpaper selector"},
};

// Keys are whole actions without arguments. Something like focus-workspace 3 finds no row here and
// is left to the patterns in generate_comment.
constexpr ActionComment kActionComments[] = {
    {"quit", "Quit Niri"},
    {"toggle-overview", "Niri overview"},
    {"show-hotkey-overlay", "Niri hotkey overlay"},
    {"toggle-keyboard-shortcuts-inhibit", "Toggle shortcuts inhibit"},
    {"power-off-monitors", "Turn screens off"},
    {"screenshot", "Screenshot"},
    {"screenshot-screen", "Screenshot the screen"},
    {"screenshot-window", "Screenshot the window"},
    {"close-window", "Close window"},
    {"fullscreen-window", "Fullscreen"},
    {"maximize-column", "Maximize column"},
    {"maximize-window-to-edges", "Maximize to edges"},
    {"toggle-window-floating", "Toggle floating"},
    {"switch-focus-between-floating-and-tiling", "Switch float/tile focus"},
    {"center-column", "Center column"},
    {"center-visible-columns", "Center visible columns"},
    {"expand-column-to-available-width", "Expand to available width"},
    {"consume-window-into-column", "Consume into column"},
    {"expel-window-from-column", "Expel from column"},
    {"consume-or-expel-window-left", "Consume/expel left"},
    {"consume-or-expel-window-right", "Consume/expel right"},
    {"switch-preset-column-width", "Cycle column width"},
    {"switch-preset-window-height", "Cycle window height"},
    {"reset-window-height", "Reset window height"},
    {"toggle-column-tabbed-display", "Toggle tabbed display"},
    {"focus-column-left", "Focus left"},
    {"focus-column-right", "Focus right"},
    {"focus-window-up", "Focus up"},
    {"focus-window-down", "Focus down"},
    {"focus-column-first", "Focus first column"},
    {"focus-column-last", "Focus last column"},
    {"focus-monitor-left", "Focus monitor left"},
    {"focus-monitor-right", "Focus monitor right"},
    {"focus-monitor-up", "Focus monitor up"},
    {"focus-monitor-down", "Focus monitor down"},
    {"move-column-left", "Move left"},
    {"move-column-right", "Move right"},
    {"move-window-up", "Move up"},
    {"move-window-down", "Move down"},
    {"move-column-to-first", "Move to first"},
    {"move-column-to-last", "Move to last"},
    {"move-column-to-monitor-left", "Move to monitor left"},
    {"move-column-to-monitor-right", "Move to monitor right"},
    {"move-column-to-monitor-up", "Move to monitor up"},
    {"move-column-to-monitor-down", "Move to monitor down"},
    {"focus-workspace-up", "Previous workspace"},
    {"focus-workspace-down", "Next workspace"},
    {"move-column-to-workspace-up", "Move to previous workspace"},
    {"move-column-to-workspace-down", "Move to next workspace"},
    {"move-workspace-up", "Move workspace up"},
    {"move-workspace-down", "Move workspace down"},
};

// A plain substring test with no word boundaries: "inc" is found in "increment" and "play" in
// "display". The order of checks in categorize has to allow for this.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); });
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A known pair gets its table name, so gamemode and toggle give "Game mode"; an unknown pair such
// as foo and bar gives "foo bar".
std::string name_or_join(std::string_view target, std::string_view function) {
  if (auto name = ipc_name(target, function)) return std::string(*name);
  return std::string(target) + " " + std::string(function);
}

// A group that took no part in the match becomes an empty string. The result is a copy, so it does
// not depend on the action text staying alive.
std::string group(const pyrt::Match& m, int g) { return std::string(m.group(g).value_or("")); }

}  // namespace

std::span<const IpcName> ipc_names() { return kIpcNames; }
std::span<const ActionComment> action_comments() { return kActionComments; }

std::optional<std::string_view> action_comment(std::string_view action) {
  for (const ActionComment& row : kActionComments)
    if (row.action == action) return row.comment;
  return std::nullopt;
}

std::optional<std::string_view> ipc_name(std::string_view target, std::string_view function) {
  for (const IpcName& row : kIpcNames)
    if (row.target == target && row.function == function) return row.name;
  return std::nullopt;
}

std::string detail::ipc_pattern() { return std::string(kNexil) + std::string(kIpcTail); }
// The word goes into the pattern unescaped, so it must hold no regex metacharacters; the words in
// kFixedCalls are letters and hyphens. The tail wants white space, ";" or the end after the
// closing quote, so "browser"x does not match.
std::string detail::fixed_pattern(std::string_view word) {
  return std::string(kNexil) + "\"" + std::string(word) + R"re("(?:\s|;|$))re";
}
std::string detail::direct_pattern() { return std::string(kNexil) + std::string(kDirectTail); }

const Patterns& patterns() {
  // The initialisers follow the field order of Patterns. Nearly all fields have the same type, so
  // swapping two would still compile and only give wrong matches. The fixed patterns are listed by
  // index: a new entry in kFixedCalls needs a line here and a larger array in Patterns.
  static const Patterns compiled{
      pyrt::re(detail::kRecent),
      pyrt::re(detail::kWorkspace),
      pyrt::re(detail::kResize),
      pyrt::re(detail::kIpcAny),
      pyrt::re(detail::kSpawn),
      pyrt::re(detail::kIpcShell),
      pyrt::re(detail::ipc_pattern()),
      {pyrt::re(detail::fixed_pattern(detail::kFixedCalls[0].word)),
       pyrt::re(detail::fixed_pattern(detail::kFixedCalls[1].word)),
       pyrt::re(detail::fixed_pattern(detail::kFixedCalls[2].word)),
       pyrt::re(detail::fixed_pattern(detail::kFixedCalls[3].word))},
      pyrt::re(detail::direct_pattern()),
  };
  return compiled;
}

std::optional<IpcCall> parse_nexil_action(std::string_view action) {
  // Every pattern here names the program as `nexil"`: without that text
  // none can match, and most actions are not shell calls.
  if (!contains(action, "nexil\"")) return std::nullopt;
  const Patterns& p = patterns();
  // This has to run before the direct pattern, which would also match "ipc" "call" and report a
  // target of ipc with a function of call.
  if (auto m = p.ipc.search(action)) return IpcCall{group(*m, 1), group(*m, 2)};
  // p.fixed and kFixedCalls share their index, which is how a matching pattern finds its target
  // and function. These also go before the direct pattern: for "settings" "x" the answer is
  // settings and open, not settings and x.
  for (std::size_t k = 0; k < p.fixed.size(); ++k) {
    if (p.fixed[k].search(action)) {
      const detail::FixedCall& call = detail::kFixedCalls[k];
      return IpcCall{std::string(call.target), std::string(call.function)};
    }
  }
  if (auto m = p.direct.search(action)) return IpcCall{group(*m, 1), group(*m, 2)};
  return std::nullopt;
}

std::string resize_label(std::string_view kind, std::string_view value) {
  const bool column = contains(kind, "column");
  std::string_view label;
  if (value.starts_with('+'))
    label = column ? "Grow column" : "Grow window";
  else if (value.starts_with('-'))
    label = column ? "Shrink column" : "Shrink window";
  else
    label = column ? "Column width" : "Window height";
  // Drops the sign, which the label already expresses: "+10%" for a column becomes "Grow column
  // 10%". For a value that is empty or all signs the search returns npos, and the clamp to size()
  // keeps substr from throwing.
  const std::size_t signs = std::min(value.find_first_not_of("+-"), value.size());
  std::string out(label);
  out += ' ';
  out += value.substr(signs);
  if (!value.ends_with('%')) out += " px";
  return out;
}

std::string generate_comment(std::string_view action) {
  // Stripped first because the table needs an exact match and several patterns are anchored at the
  // start.
  const std::string_view a = strip(action);
  if (auto comment = action_comment(a)) return std::string(*comment);
  const Patterns& p = patterns();
  // previous-window filter="app-id" gives "Previous window of this app": the second group is the
  // rest of the line, searched for the filter's name.
  if (auto m = p.recent.search(a)) {
    std::string out = m->group(1) == "next" ? "Next" : "Previous";
    out += " window";
    if (contains(m->group(2).value_or(""), "app-id")) out += " of this app";
    return out;
  }
  if (auto m = p.workspace.search(a)) {
    const std::string_view verb = m->group(1).value_or("");
    // "focus" and "window" pick out two of the three verbs, so what remains is the column move:
    // move-column-to-workspace 3 becomes "Move to workspace 3".
    std::string out = contains(verb, "focus") ? "Focus" : contains(verb, "window") ? "Move window to" : "Move to";
    return out + " workspace " + group(*m, 2);
  }
  if (auto m = p.resize.search(a)) return resize_label(group(*m, 1), group(*m, 2));
  // This prefix also admits spawn-sh, whose actions the spawn pattern cannot match because it
  // wants white space right after "spawn".
  if (a.starts_with("spawn")) {
    if (auto call = parse_nexil_action(a)) return name_or_join(call->target, call->function);
    // Reached by spawns of other programs that pass an IPC call on, such as "qs" "-c" "nexil"
    // "ipc" "call" "overview" "toggle". The pattern is greedy, so with more than two quoted words
    // after the call it takes the last two. The contains test spares the regex for actions that
    // cannot match.
    if (auto m = contains(a, "ipc") ? p.ipc_any.search(a) : std::nullopt)
      return name_or_join(group(*m, 1), group(*m, 2));
    // These lists are searched for in the whole action, arguments included, and the first list to
    // hit wins: "kitty" "-e" "ranger" is a terminal, not a file manager.
    if (contains_any(a, {"launch-terminal.sh", "foot", "kitty", "alacritty", "wezterm", "ghostty", "konsole",
                         "gnome-terminal"}))
      return "Terminal";
    if (contains_any(a, {"dolphin", "nautilus", "thunar", "nemo", "pcmanfm", "ranger"})) return "File manager";
    if (contains_any(a, {"firefox", "zen-browser", "chromium", "brave", "vivaldi"})) return "Browser";
    if (contains(a, "wpctl") && contains(a, "set-volume")) return contains(a, "+") ? "Volume up" : "Volume down";
    if (contains(a, "wpctl") && contains(a, "set-mute")) return "Mute audio";
    if (contains_any(a, {"brightnessctl", "light"}))
      return contains_any(a, {"+", "inc"}) ? "Brightness up" : "Brightness down";
    if (contains(a, "close-window")) return "Close window";
    if (auto m = p.spawn.search(a)) {
      const std::string_view program = m->group(1).value_or("");
      // Only the last path component is shown, so "/usr/bin/foo" gives "foo". An empty program
      // name does not match the pattern and falls through to the raw text.
      const std::size_t slash = program.rfind('/');
      return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
    }
  }
  // Up to 30 the text is kept whole; beyond that it is cut and marked. spawn-sh "qs ipc call lock
  // activate" has 36 characters and ends after "act".
  if (length(a) <= 30) return std::string(a);
  return std::string(prefix(a, 30)) + "...";
}

std::string_view categorize(std::string_view comment, std::string_view action) {
  // Lower-cased copies serve the word tests, so every word listed below must itself be in lower
  // case.
  const std::string c = lower(comment);
  const std::string t = lower(action);
  if (contains_any(c, {"niri overview", "quit niri", "inhibit", "screens off", "hotkey overlay"})) return "System";
  if (contains_any(c, {"nexil ", "clipboard", "lock screen", "wallpaper", "settings", "cheatsheet", "panel style"}))
    return "nexil Shell";
  // Uses the original action, not t, because targets such as panelFamily are compared with their
  // capitals. Targets not listed here, region among them, go on to the word tests.
  if (auto call = parse_nexil_action(action)) {
    const std::string_view target = call->target;
    if (one_of(target, {"lock", "search", "overlay", "session", "overview", "settings", "taskview", "clipboard",
                        "cheatsheet", "panelFamily", "wallpaperSelector"}))
      return "nexil Shell";
    if (one_of(target, {"audio", "mpris", "equalizer"})) return "Media";
    if (target == "brightness") return "Brightness";
    if (target == "altSwitcher") return "Window Switcher";
  }
  // Searches the lower-cased text, which is why the pattern spells panelfamily without a capital.
  if (contains(t, "ipc") && patterns().ipc_shell.search(t)) return "nexil Shell";
  if ((contains(c, "window") && contains_any(c, {"next", "previous"})) || contains(t, "altswitcher"))
    return "Window Switcher";
  if (contains_any(c, {"screenshot", "region"})) return "Screenshots";
  if (contains_any(c, {"terminal", "file manager", "browser"}) ||
      contains_any(t, {"foot", "kitty", "alacritty", "wezterm", "ghostty", "konsole", "gnome-terminal", "dolphin",
                       "nautilus", "thunar", "nemo", "pcmanfm", "ranger", "firefox", "zen-browser", "chromium",
                       "brave", "vivaldi"}))
    return "Applications";
  // Has to come before the Focus test, since "Switch float/tile focus" contains both "float/tile"
  // and "focus".
  if (contains_any(c, {"close", "maximize", "fullscreen", "floating", "consume", "expel", "float/tile"}) ||
      contains(t, "close-window"))
    return "Window Management";
  // Has to come before the Media test: "Toggle tabbed display" contains "play" inside "display"
  // and is caught here by "tabbed".
  if (contains_any(c, {"cycle column", "cycle window", "reset window", "center column", "center visible",
                       "expand to available", "tabbed"}) ||
      contains_any(t, {"switch-preset-column", "switch-preset-window", "reset-window-height", "center-column",
                       "center-visible", "expand-column", "toggle-column-tabbed"}))
    return "Layout";
  // The action is tested too because an absolute size yields "Column width 800 px", which has
  // neither "grow" nor "shrink" in it.
  if (contains_any(c, {"shrink column", "grow column", "shrink window", "grow window"}) ||
      contains_any(t, {"set-column-width", "set-window-height"}))
    return "Resize";
  // Goes before Focus and Move Windows, as "Focus monitor left" and "Move to monitor left" would
  // match those as well.
  if (contains(c, "monitor") ||
      contains_any(t, {"focus-monitor", "move-column-to-monitor", "move-window-to-monitor", "move-workspace-to-monitor"}))
    return "Monitors";
  // Workspace comments are held back here and in the next test, so "Focus workspace 3" and "Move
  // to workspace 3" both reach Workspaces.
  if (contains(c, "focus") && !contains(c, "workspace")) return "Focus";
  if (contains(c, "move") && !contains(c, "workspace") && !contains(c, "track")) return "Move Windows";
  if (contains(c, "workspace")) return "Workspaces";
  if (contains_any(c, {"volume", "mute", "play", "pause", "track", "audio", "microphone"}) ||
      contains_any(t, {"mpris", "audio"}))
    return "Media";
  if (contains(c, "brightness")) return "Brightness";
  return "Other";
}

}  // namespace accel::keybinds
