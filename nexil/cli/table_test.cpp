/*
 * Pins the command tables of nexil to exact values: the order of rows, flags, sub-commands and
 * groups, and the strings that other code shows or matches. The tests go through the public
 * accessors, so they also check that the lookups (Find, the two indexes, FindEntry) agree with the
 * rows they stand for. Rows are often reached by position, which works because other checks here
 * fix the order of those lists. A deliberate change to a table therefore needs the matching list,
 * count or index here changed with it.
 */
#include "nexil/cli/table.h"

#include <gtest/gtest.h>

#include <set>

namespace nexil::cli {
namespace {

// Copies the names in table order and keeps duplicates, so one comparison catches a moved, missing
// or repeated row.
std::vector<std::string> names(const std::vector<Command>& t) {
  std::vector<std::string> out;
  for (const auto& c : t) out.push_back(c.Name);
  return out;
}

std::vector<std::string> flagNames(const std::vector<Flag>& fl) {
  std::vector<std::string> out;
  for (const auto& f : fl) out.push_back(f.Name);
  return out;
}

using V = std::vector<std::string>;

// The index sizes equal the row counts, 43 and 6. Two rows sharing a name would collapse into one
// key and leave an index smaller than its table.
TEST(Table, RowsInOrder) {
  EXPECT_EQ(names(Commands()),
            (V{"run",       "start",      "stop",        "restart",  "kill",         "settings",
               "open",      "welcome",    "logs",        "status",   "doctor",       "repair",
               "install",   "reinstall",  "update",      "rollback", "my-changes",   "webengine",
               "uninstall", "config",     "info",        "backup",   "setup",        "version",
               "wallpaper", "theme",      "hub",         "bind",     "completions",  "service",
               "compositor", "ipc",       "terminal",    "browser",  "close-window", "colorpicker",
               "settings-window", "ferrow-settings-window", "path", "dev", "help", "cleanup-orphans",
               "kill-dialog"}));
  EXPECT_EQ(names(Extra()), (V{"cli", "deps", "channel", "find", "look", "hook"}));
  EXPECT_EQ(CommandIndex().size(), 43u);
  EXPECT_EQ(ExtraIndex().size(), 6u);
}

// Compares addresses, not contents: Find must hand out the row inside the table itself, not a
// copy. Position 26 is hub and position 5 of the extra table is hook, as the order above has it.
TEST(Table, IndexesAndLookup) {
  EXPECT_EQ(Find("hub"), &Commands()[26]);
  EXPECT_EQ(Find("hook"), &Extra()[5]);
  EXPECT_EQ(Find("nope"), nullptr);
  EXPECT_EQ(Find(""), nullptr);
  // Every name of every group names a row.
  for (const auto& g : Groups()) {
    for (const auto& n : g.Names) EXPECT_NE(Find(n), nullptr) << g.ID << ": " << n;
  }
  EXPECT_TRUE(IsHiddenName("cli"));
  EXPECT_FALSE(IsHiddenName("hub"));
}

// The constant entries answer for the tables without building them, so
// they must say exactly what the tables say, row for row.
TEST(Table, EntriesMirrorBothTables) {
  // Each row becomes one string such as "hub=hub", or "backup=" when it has no target, so a wrong
  // target shows up as well as a wrong name. Sets ignore order and repeats, which is why the sizes
  // are compared separately.
  std::set<std::string> fromTables, fromEntries;
  for (const auto* t : {&Commands(), &Extra()}) {
    for (const auto& c : *t) fromTables.insert(c.Name + "=" + c.Target);
  }
  for (const Entry& e : Entries()) fromEntries.insert(std::string(e.Name) + "=" + std::string(e.Target));
  EXPECT_EQ(fromEntries, fromTables);
  EXPECT_EQ(Entries().size(), Commands().size() + Extra().size());

  struct Case {
    std::string_view word;
    bool found;
    std::string_view target;
  };
  // The misses cover a featured word that is no command (overview), another letter case (Hub), a
  // mere prefix (hu) and the empty word. FindEntry and Find must agree on each of them.
  for (const Case& c : {Case{"hub", true, "hub"}, Case{"dev", true, "dev"}, Case{"backup", true, ""},
                        Case{"welcome", true, ""}, Case{"find", true, ""}, Case{"overview", false, ""},
                        Case{"Hub", false, ""}, Case{"hu", false, ""}, Case{"", false, ""}}) {
    const Entry* e = FindEntry(c.word);
    ASSERT_EQ(e != nullptr, c.found) << c.word;
    if (e) {
      EXPECT_EQ(e->Target, c.target) << c.word;
    }
    EXPECT_EQ(Find(c.word) != nullptr, c.found) << c.word;
  }
}

// Collects the rows that set an optional field, so a flag or target set on one more row fails here
// even though no test names that row.
TEST(Table, Fields) {
  std::set<std::string> hidden, targets, asks;
  for (const auto* t : {&Commands(), &Extra()}) {
    for (const auto& c : *t) {
      if (c.Hidden) hidden.insert(c.Name);
      if (!c.Target.empty()) targets.insert(c.Name + "=" + c.Target);
      if (c.Asks) asks.insert(c.Name);
    }
  }
  // The Hidden field is separate from HiddenNames(): neither of these two names is in that list,
  // and cli is in the list without having the field set.
  EXPECT_EQ(hidden, (std::set<std::string>{"cleanup-orphans", "kill-dialog"}));
  EXPECT_EQ(targets, (std::set<std::string>{"hub=hub", "dev=dev"}));
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(Find("restart")->Also, "reload refresh frozen stuck broken");
  EXPECT_EQ(Find("channel")->Also,
            "switch change branch main stable prerelease testing tester beta try newest latest version go back");
  EXPECT_EQ(Find("hook")->Subs[0].Desc, "eval \"$(nexil hook bash)\" in ~/.bashrc");
}

TEST(Table, FlagLists) {
  EXPECT_EQ(flagNames(Find("logs")->Flags), (V{"--issues", "-n", "--lines", "--full", "--debug", "--help"}));
  EXPECT_EQ(flagNames(Find("doctor")->Flags), (V{"--check", "--json", "--offline", "--only", "--perf", "--fix-abi",
                                                 "--yes", "-c", "--config", "--help"}));
  EXPECT_EQ(flagNames(Find("settings-window")->Flags), (V{"--toggle", "-c", "--config", "--help"}));
  EXPECT_EQ(Find("install")->Flags.size(), 17u);
  EXPECT_EQ(Find("install")->Flags.front().Desc, "Take each question's default answer");
  EXPECT_TRUE(Find("bind")->Flags.empty());
  EXPECT_EQ(flagNames(BindFlags()), (V{"--add", "--remove", "--list", "--examples", "--help"}));
  EXPECT_EQ(BindFlags()[3].Value, "FAMILY");
  EXPECT_EQ(BindFlags()[3].Values, (V{"nexil", "vl", "ferrow", "all"}));

  // A reference into the table is fine to keep, as the tables do not change once built.
  const Flag& c = Find("start")->Flags[0];
  EXPECT_EQ(c.Name, "-c");
  EXPECT_EQ(c.Value, "PATH");
  EXPECT_TRUE(c.Dir);
  EXPECT_EQ(c.Desc, Find("start")->Flags[1].Desc);  // paired with --config by description
  EXPECT_EQ(Find("logs")->Flags[1].Desc, Find("logs")->Flags[2].Desc);

  const auto& plan = Find("deps")->Subs[0];
  EXPECT_EQ(flagNames(plan.Flags), (V{"--distro", "--no-audio", "--no-toolkit", "--no-screencapture", "--no-fonts",
                                      "--table", "--json"}));
  EXPECT_EQ(plan.Flags[0].Values, (V{"arch", "fedora", "debian", "ubuntu", "void", "aerynos"}));
  EXPECT_EQ(flagNames(Find("deps")->Subs[1].Flags),
            (V{"-y", "--yes", "--dry-run", "--no-audio", "--no-toolkit", "--no-screencapture", "--no-fonts"}));
  for (const auto& s : Find("hook")->Subs) {
    // Stops the test on a wrong count, before the next line indexes the list.
    ASSERT_EQ(s.Flags.size(), 1u);
    EXPECT_EQ(s.Flags[0].Value, "SECONDS");
  }
}

TEST(Table, SubCommands) {
  V hub;
  for (const auto& s : Find("hub")->Subs) hub.push_back(s.Name);
  EXPECT_EQ(hub, (V{"list", "search", "info", "install", "fetch", "update", "remove", "restore-previous", "social",
                    "counts", "sync", "status", "sources", "open", "refresh", "changed", "check", "validate",
                    "audit", "bumps", "new", "build", "stats", "submit", "preview"}));
  // The positions used here, 0 for list and 22 for stats, follow from the order checked just
  // above.
  const Sub& list = Find("hub")->Subs[0];
  EXPECT_EQ(list.Flags[2].Values, (V{"widget", "theme", "nexil-theme", "webapp", "family", "component", "design"}));
  const Sub& stats = Find("hub")->Subs[22];
  EXPECT_EQ(stats.Flags[0].Desc, "The hub on GitHub (default " + std::string(kDefaultHubRepo) + ")");
  // Fixes the repository's name but leaves its owner free to change.
  EXPECT_TRUE(kDefaultHubRepo.ends_with("/nexil-hub"));
  EXPECT_EQ(Find("service")->Subs.size(), 9u);
  EXPECT_EQ(Find("service")->Subs[8].Flags[0].Name, "--full");
  EXPECT_EQ(Find("theme")->Subs[3].Name, "scaffold");
  EXPECT_EQ(flagNames(Find("dev")->Subs[0].Flags), (V{"--all", "--all-families", "--help"}));
  EXPECT_EQ(Find("cli")->Subs[0].Name, "version");
}

TEST(Table, GroupsAndLists) {
  // HiddenNames and Featured are compared with their order, like the groups. Featured holds words
  // that need not be commands, such as overview.
  ASSERT_EQ(Groups().size(), 6u);
  V ids, titles;
  for (const auto& g : Groups()) ids.push_back(g.ID), titles.push_back(g.Title);
  EXPECT_EQ(ids, (V{"start", "shell", "yours", "apps", "keep", "hood"}));
  EXPECT_EQ(titles, (V{"Start here", "The shell", "Make it yours", "Open things", "Install and keep", "Under the hood"}));
  EXPECT_EQ(HiddenNames(), (V{"open", "kill", "settings-window", "ferrow-settings-window", "ipc", "path", "setup",
                              "dev", "cli"}));
  EXPECT_EQ(Featured(), (V{"overview", "clipboard", "wallpaperSelector", "region", "lock", "session", "audio",
                           "brightness", "notifications"}));
}

}  // namespace
}  // namespace nexil::cli
