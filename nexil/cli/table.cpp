/*
 * Defines the command line's words as data: rows with descriptions, flags and sub-commands, the
 * help groups, and a compact list of names. Each table is a function-local static built on first
 * use from small helpers, then handed out by const reference. Find goes through the two indexes,
 * whose pointers aim into those tables. kEntries repeats the names as a compile-time constant, so
 * FindEntry can search without building a table. Groups, HiddenNames and kEntries refer to rows by
 * name, so a renamed or added row has to be carried over to them by hand.
 */
#include "nexil/cli/table.h"

#include <algorithm>
#include <initializer_list>

namespace nexil::cli {

namespace {

// An empty Value marks a switch that takes no argument; docFlags leaves the "value" key out then.
Flag flag(std::string name, std::string desc) { return Flag{std::move(name), std::move(desc), "", {}, false}; }

// The arguments run name, value, description, while Flag itself stores the description before the
// value; swapping two strings here would compile. An empty values list means no fixed choices are
// listed.
Flag valued(std::string name, std::string value, std::string desc, std::vector<std::string> values = {}) {
  return Flag{std::move(name), std::move(desc), std::move(value), std::move(values), false};
}

// The lists several rows share are copied into each row, so every row owns
// its list.
std::vector<Flag> flags(std::initializer_list<std::vector<Flag>> parts) {
  // Parts are joined in the order given, with no sorting and no removal of duplicates, so the call
  // decides the order in which readers of the row meet its flags.
  std::vector<Flag> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Flag> shellDir() {
  // One option in two spellings becomes two entries with equal text. These are the entries built
  // here with the last member true; flag and valued set it to false.
  return {Flag{"-c", "Shell directory to use", "PATH", {}, true},
          Flag{"--config", "Shell directory to use", "PATH", {}, true}};
}
std::vector<Flag> help() { return {flag("--help", "Show help")}; }
std::vector<Flag> yes() { return {flag("--yes", "Take each question's default answer")}; }
// Off a terminal there is no one to ask: these words then need it.
std::vector<Flag> goAhead() {
  const std::string what = "Go ahead without asking (needed off a terminal)";
  return {flag("-y", what), flag("--yes", what)};
}
std::vector<Flag> quiet() { return {flag("--quiet", "Print less")}; }
std::vector<Flag> toggle() { return {flag("--toggle", "Close it if open")}; }
std::vector<Flag> after() { return {valued("--after", "SECONDS", "Seconds a command runs before it shows (10)")}; }
std::vector<Flag> json() { return {flag("--json", "As JSON")}; }
// The set for a command that acts on one shell directory: -c, --config, --help, in that order.
std::vector<Flag> shellDirHelp() { return flags({shellDir(), help()}); }

// Fills the five members that rows usually need. Target and Hidden keep the defaults of Command,
// so a row that needs either is built as a local, changed and then moved into the table.
Command row(std::string name, std::string desc, std::string also, std::vector<Flag> fl, std::vector<Sub> subs = {}) {
  Command c;
  c.Name = std::move(name);
  c.Desc = std::move(desc);
  c.Also = std::move(also);
  c.Flags = std::move(fl);
  c.Subs = std::move(subs);
  return c;
}

std::vector<Flag> installFlags() {
  // yes and quiet come first and help last around install's own switches; reinstall shares only
  // these three, not the list between.
  return flags({yes(), quiet(),
                {flag("--skip-deps", "Leave system packages alone"), flag("--skip-setups", "Skip services and permissions"),
                 flag("--skip-files", "Skip copying config files"),
                 flag("--skip-quickshell", "Skip syncing the shell files"), flag("--skip-niri", "Skip the Niri config"),
                 flag("--skip-backup", "No snapshot before installing"),
                 flag("--skip-sysupdate", "Skip the system upgrade first"), flag("--no-audio", "Without the audio tools"),
                 flag("--no-toolkit", "Without ydotool and backlight tools"),
                 flag("--no-screencapture", "Without screenshots and recording"),
                 flag("--no-fonts", "Without fonts and themes"),
                 flag("--set-default-shell", "Make fish the default shell"),
                 flag("--firstrun", "Act as a first run, backing up configs"),
                 flag("--reset-dolphin-layout", "Reset Dolphin's panel layout")},
                help()});
}

std::vector<Sub> hubSubs() {
  // Becomes the "values" array of --kind in the JSON list, so a new kind has to be added here to
  // appear there.
  const std::vector<std::string> kinds = {"widget", "theme", "nexil-theme", "webapp", "family", "component", "design"};
  // Install and update share this entry, which keeps their wording equal.
  const Flag acceptReach = valued("--accept-reach", "TOKEN", "Approve the exact reviewed permission change");
  // Order matters: commands_json_test reads entries 0, 1 and 24 by position and expects 25 in all,
  // so an added sub-command means changing the test too.
  return {
      {"list", "What the hub has",
       {flag("--installed", "Only what you installed"), flag("--updates", "Only what has an update"),
        valued("--kind", "KIND", "Only one kind", kinds)}},
      {"search", "Search by text", {}},
      {"info", "One item in detail", {}},
      {"install", "Install items",
       {acceptReach, valued("--prepared", "TOKEN", "Require the exact plan returned by fetch --json")}},
      {"fetch", "Verify and cache packages before a base update", {valued("--for", "VERSION", "Target nexil version")}},
      {"update", "Update items, or all", {acceptReach}},
      {"remove", "Remove items", {}},
      {"restore-previous", "Restore previous replaced packages on this base", {}},
      {"social", "Publish your votes, reactions and installs", {}},
      {"counts", "What everyone else did with each item, from the relays now",
       {valued("--max-age", "SECONDS", "Reuse the last read if younger than this")}},
      {"sync", "Fetch the catalogue", {}},
      {"status", "Catalogue age and source",
       {valued("--max-age", "SECONDS", "Fetch if older than this"), flag("--cached", "Never fetch")}},
      {"sources", "Where the catalogue comes from", {}},
      {"open", "Open the hub page, or one item", {}},
      {"refresh", "Tell the shell to read the hub again", {}},
      {"changed", "Tell the shell a kind changed", {}},
      {"check", "What CI runs on a pull request, run before sending it",
       {valued("--base", "REF", "The branch it goes into (default origin/main)"),
        flag("--maintainer", "The change comes from someone who keeps the hub: families may change"),
        flag("--development", "Local family checks without a publication bump (requires --maintainer)")}},
      {"validate", "Check a hub repo's items", {}},
      {"audit", "What each item may do, reaches, and its quality score",
       {flag("--markdown", "As Markdown, for a pull request's summary")}},
      {"bumps", "Changed items raise their version", {}},
      {"new", "Start an item from a template", {}},
      {"build", "Build a hub repo's catalogue",
       {valued("--out", "DIR", "Folder to write (default dist)"),
        valued("--packages-at", "URL", "Where each package is also downloaded and counted"),
        valued("--base", "COMMIT", "The nexil commit its plugins need (the prerelease catalogue)")}},
      {"stats", "Gather downloads, installs, votes and reactions into stats.json",
       {valued("--repo", "OWNER/NAME", "The hub on GitHub (default " + std::string(kDefaultHubRepo) + ")"),
        flag("--no-relays", "Count downloads only"), valued("--out", "FILE", "File to write (default stats.json)")}},
      {"submit", "Send an item to the hub as a pull request",
       {valued("--base", "REF", "Check and target main or prerelease (default origin/main)"),
        flag("--dry-run", "Check it and print the steps, run none")}},
      {"preview", "Frame a widget's preview", {}},
  };
}

std::vector<Command> buildCommands() {
  std::vector<Command> c;
  c.push_back(row("run", "Run the shell; nexil run -- CMD runs CMD with a live notification", "",
                  flags({{flag("--daemon", "In the background"), flag("--foreground", "In this terminal"),
                          flag("--session", "As the session service starts it"),
                          flag("--debug", "In this terminal, with debug output")},
                         shellDir(), help()})));
  c.push_back(row("start", "Start the shell", "launch", shellDirHelp()));
  c.push_back(row("stop", "Stop the shell", "", shellDirHelp()));
  c.push_back(row("restart", "Restart the shell", "reload refresh frozen stuck broken", flags({quiet(), shellDir(), help()})));
  c.push_back(row("kill", "Kill the shell process", "", shellDirHelp()));
  c.push_back(row("settings", "Open Settings, or close it", "options preferences configure customize", shellDirHelp()));
  c.push_back(row("open", "Open settings", "", shellDirHelp()));
  c.push_back(row("welcome", "Open the welcome tour again", "first start tutorial guide", shellDirHelp()));
  // -n and --lines are separate entries for the same option. commands_json_test reads -n as the
  // second flag, so nothing may go before it but --issues without changing the test.
  c.push_back(row("logs", "What the shell has been saying, errors included", "error crash warning problem broken",
                  flags({{flag("--issues", "Every warning and error since start, grouped"),
                          valued("-n", "N", "Last N lines"), valued("--lines", "N", "Last N lines"),
                          flag("--full", "All categories"), flag("--debug", "Run in the foreground with debug output")},
                         help()})));
  // No flags at all, not even help(); the JSON then has no "flags" key, the same as for a row with
  // --help alone.
  c.push_back(row("status", "How nexil is installed here and whether it is healthy", "version health info", {}));
  c.push_back(row("doctor", "Check the install and fix what it can", "fix broken problem error not working help",
                  flags({{flag("--check", "Only check, change nothing"), flag("--json", "The report as JSON"),
                          flag("--offline", "Do not fetch the repo's remote"),
                          valued("--only", "STEPS", "Just these steps (--only=5,8)"),
                          flag("--perf", "Snapshot of graphics and media at runtime"),
                          flag("--fix-abi", "Rebuild Quickshell against the installed Qt"),
                          flag("--yes", "Rebuild without asking")},
                         shellDir(), help()})));
  c.push_back(row("repair", "Doctor, restart and recent logs", "", shellDirHelp()));
  c.push_back(row("install", "Install nexil: packages, config and files", "", installFlags()));
  c.push_back(row("reinstall", "Run the install again over this setup", "", flags({yes(), quiet(), help()})));
  c.push_back(row("update", "Why the shell no longer updates itself, and how nexil updates instead",
                  "upgrade pull download new version frozen snapshot", help()));
  // Takes goAhead() and not yes(): both offer --yes, but this one adds -y and says that the flag
  // is needed off a terminal.
  c.push_back(row("rollback", "Go back to how it was before an update",
                  "undo downgrade restore previous old version snapshot", flags({goAhead(), help()})));
  c.push_back(row("my-changes", "The edits of yours an update kept aside: see or restore them",
                  "local edits modified files", {}));
  c.push_back(row("webengine", "Get Qt WebEngine for the Web Apps tab", "browser web apps", {}));
  c.push_back(row("uninstall", "Remove nexil from the system", "delete", {}));
  c.push_back(row("config", "View and edit shell settings", "options json file", {}));
  c.push_back(row("info", "System and shell details", "version hardware", {}));
  c.push_back(row("backup", "Save a snapshot you can go back to", "save", flags({goAhead(), help()})));
  c.push_back(row("setup", "Run setup directly", "", shellDirHelp()));
  c.push_back(row("version", "Show the version", "", flags({json(), help()})));
  c.push_back(row("wallpaper", "Download and apply a random online wallpaper", "background konachan osu", {},
                  {{"random", "Choose a safe Konachan post or an osu! seasonal background", {}}}));
  c.push_back(row("theme", "Theming targets for other apps", "colors colours apps", {},
                  {{"list-targets", "List declared theming targets", {}},
                   {"inspect", "Manifest, module and inputs of a target", {}},
                   {"doctor", "Validate all targets or one", {}},
                   {"scaffold", "Create a target manifest and module stub",
                    {valued("--label", "TEXT", "Name people see"), valued("--category", "NAME", "Group it belongs to"),
                     valued("--inputs", "LIST", "Inputs it reads")}},
                   {"apply", "Apply one or more targets, or all", {}}}));
  // A named local, because Target is set after row() returns. The same "hub" stands in kEntries
  // and the two have to match.
  Command hub = row("hub", "Community hub: widgets, themes, web apps",
                    "download install plugin extension addon family material nexil ferrow", flags({json(), help()}),
                    hubSubs());
  hub.Target = "hub";
  c.push_back(std::move(hub));
  // The flags of bind are not in its row: code that lists them has to add BindFlags(), as
  // CommandList does.
  c.push_back(row("bind", "Make a Niri keybind for any nexil call", "keyboard shortcut hotkey key", {}));
  c.push_back(row("completions", "Shell completions", "tab bash zsh fish", {},
                  {{"bash", "Print the bash completion", {}},
                   {"zsh", "Print the zsh completion", {}},
                   {"fish", "Print the fish completion", {}},
                   {"install", "Install them where your shell looks", {}}}));
  c.push_back(row("service", "Manage the user service", "", {},
                  {{"install", "Install the service", {}},
                   {"uninstall", "Remove the service", {}},
                   {"enable", "Start it with the session", {}},
                   {"disable", "Do not start it with the session", {}},
                   {"start", "Start it now", {}},
                   {"stop", "Stop it now", {}},
                   {"restart", "Restart it", {}},
                   {"status", "Whether it runs", {}},
                   {"logs", "Its journal", {flag("--full", "All categories")}}}));
  c.push_back(row("compositor", "Niri, Umbriel, Hyprland, Jay: where nexil runs here", "switch session", {},
                  {{"status", "What runs, what is installed, your pick", {}},
                   {"add", "Set nexil up on niri, umbriel, hyprland or jay", {}},
                   {"remove", "Leave Umbriel or Hyprland as it is", {}},
                   {"sync", "Your Niri keys and keyboard to Umbriel and Hyprland again", {}}}));
  c.push_back(row("ipc", "Call an IPC function", "", shellDirHelp()));
  c.push_back(row("terminal", "Open the terminal", "", shellDirHelp()));
  c.push_back(row("browser", "Open the browser", "", shellDirHelp()));
  c.push_back(row("close-window", "Close the focused window", "", shellDirHelp()));
  c.push_back(row("colorpicker", "Pick a color from the screen", "colour eyedropper", help()));
  c.push_back(row("settings-window", "Open the family's Settings window", "", flags({toggle(), shellDir(), help()})));
  // Same flags as settings-window under a second name. Both names are in HiddenNames, so neither
  // shows in the command list, yet Find still returns both rows.
  c.push_back(row("ferrow-settings-window", "Old name of settings-window", "", flags({toggle(), shellDir(), help()})));
  c.push_back(row("path", "Print the shell directory", "", shellDirHelp()));
  Command dev = row("dev", "Developer tools", "", {},
                    {{"audit", "Audit destinations touched by changed files",
                      flags({{flag("--all", "Every destination"), flag("--all-families", "Material, Ferrow and nexil")},
                             help()})}});
  // Matches the "dev" in this row's kEntries line.
  dev.Target = "dev";
  c.push_back(std::move(dev));
  // In no group, so CommandList never reaches it.
  c.push_back(row("help", "Show help", "", {}));
  Command orphans = row("cleanup-orphans", "Kill what an old shell left running", "", {});
  // Find still returns a hidden row; CommandList is what skips it, and this row is in no group
  // either. Other code that lists rows has to check Hidden itself.
  orphans.Hidden = true;
  c.push_back(std::move(orphans));
  Command killDialog = row("kill-dialog", "The dialog that offers to stop conflicting programs", "", {});
  killDialog.Hidden = true;
  c.push_back(std::move(killDialog));
  return c;
}

std::vector<Command> buildExtra() {
  // The names equal four of installFlags, but the descriptions speak of groups; a rename has to
  // consider both lists.
  const std::vector<Flag> groups = {
      flag("--no-audio", "Without the audio group"), flag("--no-toolkit", "Without the toolkit group"),
      flag("--no-screencapture", "Without the screencapture group"), flag("--no-fonts", "Without the fonts group")};
  // Used by both import and restore, since each one applies a look.
  const std::vector<Flag> lookApply = {flag("--dry-run", "Show every setting it would change"),
                                       flag("--no-wallpaper", "Keep your wallpaper")};
  std::vector<Command> c;
  c.push_back(row("cli", "The nexil binary itself", "", {},
                  {{"version", "Version of the binary (not of the shell)", {}}}));
  // plan and install take the same group switches. Only plan can target another distro or table,
  // and only install asks, so only it carries -y and --yes.
  c.push_back(row(
      "deps", "What an install puts on this machine", "", {},
      {{"plan", "Packages and providers from the shell's deps.toml",
        flags({{valued("--distro", "DISTRO", "Plan for another distro",
                       {"arch", "fedora", "debian", "ubuntu", "void", "aerynos"})},
               groups,
               {valued("--table", "PATH", "Another deps.toml"), flag("--json", "As JSON")}})},
       {"install", "Install what the plan says is missing",
        flags({{flag("-y", "Don't ask"), flag("--yes", "Don't ask"), flag("--dry-run", "Show the steps, change nothing")},
               groups})}}));
  c.push_back(row("channel", "Why there are no update channels here: nexil ships as a frozen snapshot",
                  "switch change branch main stable prerelease testing tester beta try newest latest version go back",
                  help()));
  c.push_back(row("find", "Find a command by what you want to do", "search help menu what can it do", {}));
  c.push_back(row("look", "Your whole look in one file: share it, apply one, go back",
                  "rice export import style preset", {},
                  {{"export", "Write your look to FILE (stdout when piped or -)",
                    {valued("--name", "NAME", "What to call it"),
                     valued("--wallpaper", "URL", "Link to the wallpaper for people who don't have it")}},
                   {"import", "Apply a look file or https link, with a snapshot first", lookApply},
                   {"history", "Snapshots taken before each import or restore", json()},
                   {"restore", "Go back to snapshot N of the history", lookApply}}));
  c.push_back(row("hook", "Live notifications for long commands in your shell", "", {},
                  {{"bash", "eval \"$(nexil hook bash)\" in ~/.bashrc", after()},
                   {"zsh", "eval \"$(nexil hook zsh)\" in ~/.zshrc", after()},
                   {"fish", "nexil hook fish | source in config.fish", after()}}));
  return c;
}

// Kept beside the tables it mirrors; a test holds the two equal.
constexpr Entry kEntries[] = {
    {"backup", ""},
    {"bind", ""},
    {"browser", ""},
    {"channel", ""},
    {"cleanup-orphans", ""},
    {"cli", ""},
    {"close-window", ""},
    {"colorpicker", ""},
    {"completions", ""},
    {"compositor", ""},
    {"config", ""},
    {"deps", ""},
    {"dev", "dev"},
    {"doctor", ""},
    {"ferrow-settings-window", ""},
    {"find", ""},
    {"help", ""},
    {"hook", ""},
    {"hub", "hub"},
    {"info", ""},
    {"install", ""},
    {"ipc", ""},
    {"kill", ""},
    {"kill-dialog", ""},
    {"logs", ""},
    {"look", ""},
    {"my-changes", ""},
    {"open", ""},
    {"path", ""},
    {"reinstall", ""},
    {"repair", ""},
    {"restart", ""},
    {"rollback", ""},
    {"run", ""},
    {"service", ""},
    {"settings", ""},
    {"settings-window", ""},
    {"setup", ""},
    {"start", ""},
    {"status", ""},
    {"stop", ""},
    {"terminal", ""},
    {"theme", ""},
    {"uninstall", ""},
    {"update", ""},
    {"version", ""},
    {"wallpaper", ""},
    {"webengine", ""},
    {"welcome", ""},
};

// Strictly less, so an equal neighbour fails as well and the check also rules out duplicates. A
// prefix sorts before its extensions: "kill" stands before "kill-dialog", "settings" before
// "settings-window". Lists of zero or one entry pass.
constexpr bool sortedByName(std::span<const Entry> entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].Name < entries[i].Name)) return false;
  }
  return true;
}
// FindEntry's binary search is only right on sorted names; this turns a misplaced line into a
// build error instead of a word that is sometimes not found.
static_assert(sortedByName(kEntries));

// The index stores addresses of the table's elements, so the table must already have its final
// size and must outlive the index. Const static tables meet both; a temporary or a vector that
// still grows would leave dangling pointers.
Index indexOf(const std::vector<Command>& table) {
  Index idx;
  idx.reserve(table.size());
  for (const auto& c : table) idx.emplace(c.Name, &c);
  return idx;
}

}  // namespace

const std::vector<Command>& Commands() {
  // Built on the first call, under the thread-safe initialisation C++ gives local statics, and
  // never changed after, so references and pointers to rows stay good until exit.
  static const std::vector<Command> table = buildCommands();
  return table;
}

const std::vector<Command>& Extra() {
  // A second table of the same row type, with names of its own; Find asks it only when Commands
  // has no match.
  static const std::vector<Command> table = buildExtra();
  return table;
}

const Index& CommandIndex() {
  // Calling Commands() here finishes the table before the index, and since statics are destroyed
  // in reverse order, the table also outlives it.
  static const Index idx = indexOf(Commands());
  return idx;
}

const Index& ExtraIndex() {
  static const Index idx = indexOf(Extra());
  return idx;
}

const std::vector<Group>& Groups() {
  // Names here are looked up with Find, so one group may mix rows of both tables: "find" comes
  // from Extra, "settings" from Commands. Their order is the order in the JSON list. A misspelt
  // name is not reported; CommandList just skips it.
  static const std::vector<Group> groups = {
      {"start", "Start here", {"find", "settings", "update", "channel", "doctor", "welcome", "logs", "status", "run"}},
      {"shell", "The shell",
       {"start", "stop", "restart", "kill", "open", "repair", "settings-window", "ferrow-settings-window"}},
      {"yours", "Make it yours", {"theme", "look", "wallpaper", "hub", "bind", "config", "completions", "hook"}},
      {"apps", "Open things", {"terminal", "browser", "colorpicker", "close-window"}},
      {"keep", "Install and keep",
       {"install", "reinstall", "rollback", "my-changes", "backup", "uninstall", "deps", "webengine"}},
      {"hood", "Under the hood", {"ipc", "service", "compositor", "info", "version", "setup", "path", "dev", "cli"}},
  };
  return groups;
}

const std::vector<std::string>& HiddenNames() {
  // These differ from rows with Hidden set: each is in a group above, and CommandList removes it
  // by name. A word taken out of this list therefore appears in its group at once, with no change
  // to its row.
  static const std::vector<std::string> names = {"open", "kill", "settings-window", "ferrow-settings-window", "ipc",
                                                 "path", "setup", "dev", "cli"};
  return names;
}

const std::vector<std::string>& Featured() {
  // None of these is a row in Commands or Extra, so Find returns null for them.
  static const std::vector<std::string> names = {"overview", "clipboard", "wallpaperSelector", "region", "lock",
                                                 "session", "audio", "brightness", "notifications"};
  return names;
}

const std::vector<Flag>& BindFlags() {
  // Kept apart from bind's row. It ends with help(), which docFlags drops, leaving four flags with
  // --examples last; the test reads them by position.
  static const std::vector<Flag> fl = flags({{flag("--add", "Write the bind into your own block of 90-user-extra.kdl"),
                                              flag("--remove", "Take a bind you added back out"),
                                              flag("--list", "The binds you added"),
                                              valued("--examples", "FAMILY", "Ready binds for what people do most",
                                                     {"nexil", "vl", "ferrow", "all"})},
                                             help()});
  return fl;
}

const Command* Find(std::string_view name) {
  // The first match wins, so a name in both tables would resolve to Commands, and a hit here does
  // not build Extra at all. The match is exact; hidden rows are returned like others.
  if (auto it = CommandIndex().find(name); it != CommandIndex().end()) return it->second;
  if (auto it = ExtraIndex().find(name); it != ExtraIndex().end()) return it->second;
  return nullptr;
}

// A view of static constant data: it stays valid for the whole run and builds none of the vectors
// above.
std::span<const Entry> Entries() { return kEntries; }

const Entry* FindEntry(std::string_view name) {
  // lower_bound gives the first entry not less than name, which need not be equal: "hu" lands on
  // "hub", and a name after "welcome" lands on the end.
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), name,
                             [](const Entry& e, std::string_view n) { return e.Name < n; });
  // The end is tested first, because it must not be dereferenced.
  return it != std::end(kEntries) && it->Name == name ? &*it : nullptr;
}

bool IsHiddenName(std::string_view name) {
  // A scan over a short list. It knows nothing of Command::Hidden: "kill-dialog" gives false here
  // although its row is hidden, so a caller that lists commands checks both, as CommandList does.
  const auto& names = HiddenNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace nexil::cli
