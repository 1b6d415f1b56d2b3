#include "nexil/launcher/launcher.h"

#include <gtest/gtest.h>

#include "nexil/ui/textwidth.h"

namespace nexil::launcher {
namespace {

using V = std::vector<std::string>;

ipc::Registry registry() {
  ipc::Registry r;
  r.Schema = 1;
  r.Targets = {
      {"overview",
       "shared",
       "Window overview",
       "",
       {{"toggle", {}, "Toggle the overview", {}}, {"close", {}, "Close it", {}}}},
      {"wallpaperSelector",
       "vl",
       "Wallpaper picker",
       "",
       {{"toggle", {}, "Pick and change the wallpaper", {}}, {"random", {"mode"}, "A random wallpaper", {}}}},
      {"settings", "shared", "Settings window", "", {{"open", {}, "Open settings", {}}}},  // also a command
      {"dock", "odd", "The dock", "", {{"open", {}, "Open the dock", {}}, {"get", {}, "Whether it is open", {}}}},
  };
  return r;
}

V words(const std::vector<Entry>& list) {
  V out;
  for (const Entry& e : list) {
    std::string w;
    for (const auto& x : e.words) w += (w.empty() ? "" : " ") + x;
    out.push_back(w);
  }
  return out;
}

const Entry* byWords(const std::vector<Entry>& list, const V& w) {
  for (const Entry& e : list) {
    if (e.words == w) return &e;
  }
  return nullptr;
}

tui::Key key(const std::string& name) { return tui::Key{name, "", false}; }

// The launcher over these entries on an 80 x 24 screen, drawn without styles.
Menu menuOf(std::vector<Entry> all, const std::string& query = "", int width = 80, int height = 24) {
  Menu m = newMenu(std::move(all), query, ui::Stock(true));
  m.profile = ui::Profile::NoTTY;
  m.Update(tui::Resize{width, height});
  return m;
}

V lines(const std::string& text) {
  V out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(MenuEntries, CommandsOfTheHelpGroupsThenShellActions) {
  std::vector<Entry> commands = entries(nullptr);
  V want = {"settings",    "update",    "channel",   "doctor",     "welcome",     "logs",
            "status",      "run",       "start",     "stop",       "restart",     "repair",
            "theme",       "look",      "wallpaper", "hub",        "bind",        "config",
            "completions", "hook",      "terminal",  "browser",    "colorpicker", "close-window",
            "install",     "reinstall", "rollback",  "my-changes", "backup",      "uninstall",
            "deps",        "webengine", "service",   "compositor", "info",        "version"};
  EXPECT_EQ(words(commands), want);
  const Entry* hub = byWords(commands, {"hub"});
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->group, "Make it yours");
  EXPECT_EQ(hub->desc, "Community hub: widgets, themes, web apps");
  EXPECT_TRUE(hub->needs);  // it has sub-commands
  EXPECT_FALSE(hub->action);
  EXPECT_TRUE(hub->also.starts_with("download install plugin extension addon family material nexil ferrow "))
      << hub->also;
  const Entry* status = byWords(commands, {"status"});
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->also, "version health info");
  EXPECT_FALSE(status->needs);

  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  ASSERT_EQ(all.size(), commands.size() + 6);
  EXPECT_TRUE(std::equal(commands.begin(), commands.end(), all.begin()));
  std::vector<Entry> actions(all.begin() + static_cast<long>(commands.size()), all.end());
  EXPECT_EQ(words(actions), (V{"overview toggle", "overview close", "wallpaperSelector toggle",
                               "wallpaperSelector random", "dock open", "dock get"}));
  EXPECT_EQ(actions[0].desc, "Toggle the overview");  // shared: no family title
  EXPECT_EQ(actions[2].desc, "Material: Pick and change the wallpaper");
  EXPECT_EQ(actions[4].desc, "odd: Open the dock");  // a family without a title shows its id
  EXPECT_EQ(actions[2].also, "Wallpaper picker");
  EXPECT_TRUE(actions[3].needs);  // takes an argument
  EXPECT_FALSE(actions[2].needs);
  for (const Entry& e : actions) {
    EXPECT_TRUE(e.action);
    EXPECT_EQ(e.group, "");
  }
}

TEST(MenuSearch, Closeness) {
  Entry cmd{{"Wallpaper"}, "Download a wallpaper now", "", "background osu", false, false};
  Entry act{{"bar", "toggle"}, "Show or hide the bar", "", "The top bar2", false, true};
  Entry hide{{"bar", "hide"}, "Hide it", "", "", false, true};
  struct Case {
    std::string word;
    const Entry* e;
    int want;
  } cases[] = {
      {"wallpaper", &cmd, 14},                     // equal to a word (in any case), +2 for a command
      {"wall", &cmd, 10},                          // the beginning of a word
      {"paper", &cmd, 7},                          // inside a word
      {"download", &cmd, 6},                       // a whole word of the description
      {"now", &cmd, 6},        {"osu", &cmd, 4},   // a whole word of the extra text
      {"own", &cmd, 0},                            // inside "download" only
      {"background", &cmd, 4}, {"bar", &act, 13},  // +1 for toggle
      {"tog", &act, 9},        {"show", &act, 5},    {"bar2", &act, 3}, {"bar", &hide, 11},  // −1 for hide
      {"it", &hide, 3},        {"nothing", &act, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(closeness(c.word, *c.e), c.want) << c.word;
}

TEST(MenuSearch, ContainsWord) {
  struct Case {
    std::string text, word;
    bool want;
  } cases[] = {
      {"open the bar", "bar", true},
      {"Open The Bar", "bar", true},
      {"sidebar bar", "bar", true},  // the second occurrence counts
      {"sidebar", "bar", false},
      {"bars", "bar", false},
      {"bar2", "bar", false},
      {"bar-2", "bar", true},
      {"(bar)", "bar", true},
      {"barbar", "bar", false},
      {"bar", "bar", true},
      {"", "bar", false},
      {"bär", "b", true},  // only ASCII letters and digits end a word
  };
  for (const auto& c : cases) EXPECT_EQ(containsWord(c.text, c.word), c.want) << c.text << " / " << c.word;
}

TEST(MenuSearch, EmptyQueryListsEveryCommandAndNoAction) {
  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  EXPECT_EQ(search(all, ""), entries(nullptr));
  EXPECT_EQ(search(all, "  \t "), entries(nullptr));
}

TEST(MenuSearch, StopWordsAndMostMatchedWords) {
  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  // "change" and "wallpaper" are left; only the entry that has both stays.
  EXPECT_EQ(words(search(all, "How do I change my WALLPAPER")), (V{"wallpaperSelector toggle"}));
  // Without "change" every wallpaper entry is there, closest first; equal
  // scores keep their order.
  EXPECT_EQ(words(search(all, "the wallpaper")),
            (V{"wallpaper", "wallpaperSelector toggle", "wallpaperSelector random"}));

  // A query of stop words only searches for all of them.
  std::vector<Entry> small = {
      {{"alpha"}, "what is it", "", "", false, false},
      {{"beta"}, "it is", "", "", false, false},
      {{"gamma"}, "nothing", "", "", false, false},
  };
  EXPECT_EQ(words(search(small, "what is it")), (V{"alpha"}));
  EXPECT_EQ(words(search(small, "zzz")), V{});
}

TEST(MenuSearch, OpenRanksOpeningActionsFirst) {
  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  V found = words(search(all, "open"));
  // `dock open` (12 + 1) before `dock get` (4 − 1 for "open" in its
  // description); the hidden `open` command and the `settings` target are
  // never listed.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "dock open");
  EXPECT_EQ(std::count(found.begin(), found.end(), "open"), 0);
  auto open = std::find(found.begin(), found.end(), "dock open");
  auto get = std::find(found.begin(), found.end(), "dock get");
  ASSERT_NE(get, found.end());
  EXPECT_LT(open, get);
  for (const auto& w : found) EXPECT_FALSE(w.starts_with("settings ")) << w;
}

TEST(MenuKeys, MovingClampsToTheList) {
  std::vector<Entry> all;
  for (int i = 0; i < 30; ++i) all.push_back({{"cmd" + std::to_string(i)}, "d", "G", "", false, false});
  Menu m = menuOf(all, "", 80, 24);
  ASSERT_EQ(m.pageSize(), 14);
  m.Update(key("up"));
  EXPECT_EQ(m.at, 0);
  m.Update(key("down"));
  m.Update(key("ctrl+n"));
  EXPECT_EQ(m.at, 2);
  m.Update(key("ctrl+p"));
  m.Update(key("shift+tab"));
  EXPECT_EQ(m.at, 0);
  m.Update(key("pgdown"));
  EXPECT_EQ(m.at, 14);
  m.Update(key("pgdown"));
  m.Update(key("pgdown"));
  EXPECT_EQ(m.at, 29);
  m.Update(key("down"));
  EXPECT_EQ(m.at, 29);
  m.Update(key("pgup"));
  EXPECT_EQ(m.at, 15);
  m.Update(key("pgup"));
  m.Update(key("pgup"));
  EXPECT_EQ(m.at, 0);
  // A short screen still pages by three.
  m.Update(tui::Resize{80, 8});
  EXPECT_EQ(m.pageSize(), 3);
  m.Update(key("pgdown"));
  EXPECT_EQ(m.at, 3);

  // A list shorter than a page: pgdown selects the last entry.
  Menu few = menuOf({all[0], all[1], all[2]});
  few.Update(key("pgdown"));
  EXPECT_EQ(few.at, 2);
  // Nothing found: nothing moves below 0.
  Menu none = menuOf(all, "zzz");
  ASSERT_TRUE(none.found.empty());
  for (const char* k : {"down", "pgdown", "up", "pgup"}) {
    none.Update(key(k));
    EXPECT_EQ(none.at, 0) << k;
  }
}

TEST(MenuKeys, EnterRunsOrExplainsTabExplainsEscLeaves) {
  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  struct Case {
    std::string query;
    std::string key;
    bool quits;
    std::optional<V> run, explain;
  } cases[] = {
      {"overview toggle", "enter", true, V{"overview", "toggle"}, std::nullopt},
      {"hub", "enter", true, std::nullopt, V{"hub"}},  // sub-commands: explained
      {"status", "tab", true, std::nullopt, V{"status"}},
      {"wallpaperSelector random", "enter", true, std::nullopt, V{"wallpaperSelector", "random"}},
      {"zzz", "enter", false, std::nullopt, std::nullopt},  // nothing to choose
      {"zzz", "tab", false, std::nullopt, std::nullopt},
      {"status", "esc", true, std::nullopt, std::nullopt},
      {"status", "ctrl+c", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Menu m = menuOf(all, c.query);
    tui::Cmd cmd = m.Update(key(c.key));
    std::string what = c.query + " + " + c.key;
    EXPECT_EQ(cmd.kind == tui::Cmd::Kind::Quit, c.quits) << what;
    EXPECT_EQ(m.run ? std::optional(m.run->words) : std::nullopt, c.run) << what;
    EXPECT_EQ(m.explain ? std::optional(m.explain->words) : std::nullopt, c.explain) << what;
  }
}

TEST(MenuKeys, TypingSearchesAgain) {
  ipc::Registry r = registry();
  Menu m = menuOf(entries(&r));
  m.Update(key("down"));
  m.Update(key("down"));
  m.top = 2;
  for (const char* c : {"o", "v", "e", "r"}) m.Update(tui::Key{c, c, false});
  EXPECT_EQ(m.input.Value(), "over");
  EXPECT_EQ(m.at, 0);
  EXPECT_EQ(m.top, 0);
  EXPECT_EQ(words(m.found)[0], "overview toggle");
  // A space types a blank; "q", "j" or "k" are text, not keys.
  m.Update(tui::Key{"space", " ", false});
  m.Update(tui::Key{"k", "k", false});
  EXPECT_EQ(m.input.Value(), "over k");
  m.Update(key("down"));
  // A key that changes nothing keeps the selection.
  m.Update(key("left"));
  EXPECT_EQ(m.at, 1);
  // A paste is text even when it reads like a key.
  m.Update(tui::Key{"paste", "up", true});
  EXPECT_EQ(m.input.Value(), "over upk");
  EXPECT_EQ(m.at, 0);
}

TEST(MenuView, ScreenLayout) {
  std::vector<Entry> all = {
      {{"alpha"}, "The first one", "Start here", "", false, false},
      {{"beta"}, "Has more to it", "Start here", "", true, false},
      {{"gamma"}, "Third", "Elsewhere", "", false, false},
  };
  Menu m = menuOf(all, "", 60, 24);
  V want = {
      "",
      "   nexil   everything it can do",
      "",
      "  ❯ type what you want to do",
      "",
      "    Start here",
      "  ▸ alpha  The first one",
      "    beta   Has more to it",
      "",
      "    Elsewhere",
      "    gamma  Third",
      "",
      "    nexil alpha: The first one",
      "",
      "    ↑↓ move · enter run · tab more about it · esc leave",
  };
  EXPECT_EQ(lines(m.View()), want);

  m.Update(key("down"));
  V v = lines(m.View());
  EXPECT_EQ(v[6], "    alpha  The first one");
  EXPECT_EQ(v[7], "  ▸ beta   Has more to it");
  EXPECT_EQ(v[12], "    nexil beta: Has more to it");
  EXPECT_EQ(v.back(), "    ↑↓ move · enter how to use it · tab more about it · e…");  // cut to 54

  // With a query there are no headings.
  m.Update(tui::Key{"a", "a", false});
  v = lines(m.View());
  EXPECT_EQ(v[3], "  ❯ a ");
  EXPECT_EQ(v[5], "  ▸ alpha  The first one");

  Menu none = menuOf(all, "zzz", 60, 24);
  v = lines(none.View());
  EXPECT_EQ(v[5], "    Nothing here does that. Try another word.");
  EXPECT_EQ(v[6], "");
  EXPECT_EQ(v[7], "");  // the explanation is two empty lines
  EXPECT_EQ(v[8], "");
  EXPECT_EQ(v[9], "    ↑↓ move · enter run · tab more about it · esc leave");
}

TEST(MenuView, LinesFitTheDisplayWidth) {
  std::vector<Entry> all = {
      {{"a-rather-long-command-name", "with-function"},
       "短い説明ではない、とても長い説明文がここに続きます",
       "",
       "",
       false,
       true},
      {{"x"}, "A description long enough to be cut somewhere along the way for sure", "", "", false, false},
  };
  Menu m = menuOf(all, "a", 40, 24);
  ASSERT_EQ(m.found.size(), 2u);
  V v = lines(m.View());
  // Names: two fifths of 40 is 16; descriptions get 40 − 16 − 8 = 16.
  EXPECT_EQ(v[5], "  ▸ a-rather-long-c…  短い説明ではな…");
  EXPECT_EQ(v[6], "    x" + std::string(17, ' ') + "A description l…");
  for (int i : {5, 6}) EXPECT_LE(ui::DisplayWidth(v[static_cast<size_t>(i)]), 38) << v[static_cast<size_t>(i)];
  // The hint is cut to 40 − 6.
  EXPECT_EQ(v.back(), "    ↑↓ move · enter run · tab more ab…");
  // The explanation: cut to 64 cells, wrapped at 32 columns into exactly
  // two lines, the second cut where the text goes on.
  EXPECT_EQ(v.size(), 11u);
  EXPECT_EQ(v[8], "    nexil a-rather-long-command-name");
  EXPECT_EQ(v[9], "    with-function: 短い説明ではな…");
  m.Update(key("down"));
  v = lines(m.View());
  EXPECT_EQ(v[8], "    nexil x: A description long");
  EXPECT_EQ(v[9], "    enough to be cut somewhere alon…");
  // On a very narrow screen the name column keeps 12 and the rest 8.
  Menu narrow = menuOf(all, "a", 10, 24);
  v = lines(narrow.View());
  EXPECT_EQ(v[5], "  ▸ a-rather-lo…  短い説…");
}

TEST(MenuView, ScrollingKeepsTheSelectionInSight) {
  std::vector<Entry> all;
  for (int i = 0; i < 20; ++i)
    all.push_back({{"c" + std::to_string(i)}, "d", i < 10 ? "One" : "Two", "", false, false});
  // 14 rows: a page of 4 lines. The list is two headings, the empty line
  // between the groups and 20 entries: 23 lines, c0 on line 1.
  Menu m = menuOf(all, "", 40, 14);
  ASSERT_EQ(m.pageSize(), 4);
  auto shown = [&] {
    V v = lines(m.View());
    return V(v.begin() + 5, v.begin() + 9);
  };
  auto move = [&](const char* k, int times) {
    for (int i = 0; i < times; ++i) m.Update(key(k));
    return shown();
  };
  EXPECT_EQ(shown(), (V{"    One", "  ▸ c0   d", "    c1   d", "    c2   d"}));
  // Just enough to bring c4 (line 5) in.
  EXPECT_EQ(move("down", 4), (V{"    c1   d", "    c2   d", "    c3   d", "  ▸ c4   d"}));
  EXPECT_EQ(m.top, 2);
  // Moving back up inside the view does not scroll.
  EXPECT_EQ(move("up", 3), (V{"  ▸ c1   d", "    c2   d", "    c3   d", "    c4   d"}));
  // The first entry brings its heading back.
  EXPECT_EQ(move("up", 1), (V{"    One", "  ▸ c0   d", "    c1   d", "    c2   d"}));
  // Across the groups: the empty line and the next heading scroll by.
  EXPECT_EQ(move("down", 10), (V{"    c9   d", "", "    Two", "  ▸ c10  d"}));
  // The end: the view stops with the list, never past it.
  EXPECT_EQ(move("pgdown", 5), (V{"    c16  d", "    c17  d", "    c18  d", "  ▸ c19  d"}));
  EXPECT_EQ(m.top, 19);
  // A taller screen shows everything there is from the top of the list.
  m.Update(tui::Resize{40, 40});
  m.View();
  EXPECT_EQ(m.top, 0);
}

TEST(Find, PrintsMatchesAndSaysWhenNone) {
  ipc::Registry r = registry();
  std::vector<Entry> all = entries(&r);
  base::proc::StringWriter out;
  EXPECT_EQ(printFound(all, "wallpaper", out), 0);
  EXPECT_EQ(out.text(),
            "nexil wallpaper\tDownload and apply a random online wallpaper\n"
            "nexil wallpaperSelector toggle\tMaterial: Pick and change the wallpaper\n"
            "nexil wallpaperSelector random\tMaterial: A random wallpaper\n");
  base::proc::StringWriter none;
  EXPECT_EQ(printFound(all, "qqqq", none), 1);
  EXPECT_EQ(none.text(), "");
  base::proc::StringWriter every;
  EXPECT_EQ(printFound(all, "", every), 0);
  EXPECT_EQ(lines(every.text()).size(), entries(nullptr).size() + 1);
}

}  // namespace
}  // namespace nexil::launcher
