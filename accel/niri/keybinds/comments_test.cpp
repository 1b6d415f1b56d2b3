// The comment and category of an action, rule by rule, with the edges
// where one rule ends and the next begins; the resize label and the
// recognised calls of the shell on their own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accel/niri/keybinds/comments.h"

namespace accel::keybinds {
namespace {

// One row of the table: the action text as it stands in the configuration, the comment
// generate_comment must give for it, and the category categorize must give for that comment and
// action together.
struct Described {
  std::string action, comment, category;
};

// Each row runs the two functions as the chain they form: the action yields a comment, and the
// comment with the same action yields a category. A change to a comment's wording can therefore
// move an action to another category, and this table shows both effects side by side.
TEST(KeybindsComments, CommentAndCategoryOfActions) {
  // The rows come in pairs that differ in one detail, so that a moved boundary fails a named row.
  // A resize value shows this: "-10%" turns its sign into "Shrink" and keeps its percent sign,
  // while "+5" has no percent sign and ends in " px". In the cutting rows, 10+1+10+1+8 characters
  // make thirty and stay whole, and one more brings the three dots. The last row keeps thirty
  // characters that take thirty-five bytes, because each of its five accented letters is two bytes
  // long, so a cut by bytes would fail there.
  const std::vector<Described> cases = {
      // Exact actions, after White_Space is stripped (but not U+001C).
      {"quit", "Quit Niri", "System"},
      {" \t quit\xe3\x80\x80", "Quit Niri", "System"},
      {"\x1cquit", "\x1cquit", "Other"},
      {"toggle-keyboard-shortcuts-inhibit", "Toggle shortcuts inhibit", "System"},
      {"screenshot-window", "Screenshot the window", "Screenshots"},
      {"maximize-column", "Maximize column", "Window Management"},
      {"center-column", "Center column", "Layout"},
      {"focus-monitor-left", "Focus monitor left", "Monitors"},
      {"focus-column-left", "Focus left", "Focus"},
      {"move-window-down", "Move down", "Move Windows"},
      {"move-column-to-workspace-down", "Move to next workspace", "Workspaces"},
      {"Quit", "Quit", "Other"},
      // The recent-windows actions; "-" ends the word, "s" does not.
      {"next-window", "Next window", "Window Switcher"},
      {"previous-window filter=\"app-id\"", "Previous window of this app", "Window Switcher"},
      {"next-window-x", "Next window", "Window Switcher"},
      {"next-windows", "next-windows", "Window Switcher"},
      // Workspaces by number, and the resize actions.
      {"focus-workspace 1", "Focus workspace 1", "Workspaces"},
      {"move-window-to-workspace 2", "Move window to workspace 2", "Workspaces"},
      {"move-column-to-workspace 3", "Move to workspace 3", "Workspaces"},
      {"focus-workspace \"1\"", "focus-workspace \"1\"", "Workspaces"},
      {"set-column-width \"-10%\"", "Shrink column 10%", "Resize"},
      {"set-window-height \"800\"", "Window height 800 px", "Resize"},
      {"set-column-width \"+5\"", "Grow column 5 px", "Resize"},
      {"set-column-width \"10%\" ", "Column width 10%", "Resize"},
      // The shell through the command-line program, by IPC or directly.
      {"spawn \"nexil\" \"ipc\" \"call\" \"overview\" \"toggle\"", "nexil overview", "nexil Shell"},
      {"spawn \"/usr/bin/nexil\" \"overview\" \"toggle\"", "nexil overview", "nexil Shell"},
      {"spawn \"nexil\" \"terminal\"", "Terminal", "Applications"},
      {"spawn \"nexil\" \"settings\";", "Settings", "nexil Shell"},
      {"spawn \"nexil\" \"browser\" \"--new\"", "Browser", "Applications"},
      {"spawn \"nexil\" \"close-window\"", "Close window", "Window Management"},
      {"spawn \"nexil\" \"foo\" \"bar\"", "foo bar", "Other"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"mpris\" \"playPause\"", "Play or pause", "Media"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"altSwitcher\" \"next\"", "Next window", "Window Switcher"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"brightness\" \"increment\"", "Brightness up", "Brightness"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"lock\" \"activate\"", "Lock screen", "nexil Shell"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"taskview\" \"toggle\"", "Task view", "nexil Shell"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"gamemode\" \"toggle\"", "Game mode", "Other"},
      {"spawn \"nexil\" \"ipc\" \"call\" \"notifications\" \"clearAll\"", "Clear notifications", "Other"},
      {"spawn \"mynexil\" \"overview\" \"toggle\"", "mynexil", "Other"},
      // Any other IPC call.
      {"spawn \"qs\" \"-c\" \"x\" \"ipc\" \"call\" \"region\" \"ocr\"", "Read text in a region", "Screenshots"},
      {"spawn \"qs\" \"ipc\" \"call\" \"foo\" \"bar\"", "foo bar", "Other"},
      {"spawn \"qs\" \"ipc\" \"call\" \"overlay\" \"open\"", "overlay open", "nexil Shell"},
      // Programs by name.
      {"spawn \"kitty\"", "Terminal", "Applications"},
      {"spawn \"~/bin/launch-terminal.sh\"", "Terminal", "Applications"},
      {"spawn \"nautilus\" \"--new-window\"", "File manager", "Applications"},
      {"spawn \"zen-browser\"", "Browser", "Applications"},
      {"spawn \"wpctl\" \"set-volume\" \"@DEFAULT_AUDIO_SINK@\" \"5%+\"", "Volume up", "Media"},
      {"spawn \"wpctl\" \"set-volume\" \"@DEFAULT_AUDIO_SINK@\" \"5%-\"", "Volume down", "Media"},
      {"spawn \"wpctl\" \"set-mute\" \"@DEFAULT_AUDIO_SINK@\" \"toggle\"", "Mute audio", "Media"},
      {"spawn \"wpctl\" \"status\"", "wpctl", "Other"},
      {"spawn \"brightnessctl\" \"set\" \"5%-\"", "Brightness down", "Brightness"},
      {"spawn \"brightnessctl\" \"set\" \"+5%\"", "Brightness up", "Brightness"},
      {"spawn \"flightgear\"", "Brightness down", "Brightness"},
      {"spawn \"xdotool\" \"key\" \"close-window\"", "Close window", "Window Management"},
      {"spawn \"/usr/local/bin/my-tool\" \"--x\"", "my-tool", "Other"},
      {"spawn \"playerctl\" \"next\"", "playerctl", "Media"},
      {"spawn \"grim\"", "grim", "Other"},
      // spawn-sh holds no `spawn "…"`, so it is described by its text.
      {"spawn-sh \"notify-send hi\"", "spawn-sh \"notify-send hi\"", "Other"},
      // Thirty characters stay whole; thirty-one are cut, by characters.
      {"abcdefghij-abcdefghij-abcdefgh", "abcdefghij-abcdefghij-abcdefgh", "Other"},
      {"abcdefghij-abcdefghij-abcdefghi", "abcdefghij-abcdefghij-abcdefgh...", "Other"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-abcd-abcdefghij-abcdefghij",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-abcd-abcdefghij-abcdefgh...", "Other"},
  };
  // The checks are EXPECT and not ASSERT, so one broken rule reports every row it touches, each
  // labelled with its action.
  for (const auto& c : cases) {
    // The comment is made once and handed on below, so the category is tested on what the
    // generator really returned and not on the expected text. A wrong comment may then fail both
    // checks of a row.
    const std::string comment = generate_comment(c.action);
    EXPECT_EQ(comment, c.comment) << c.action;
    EXPECT_EQ(categorize(comment, c.action), c.category) << c.action;
  }
}

// Here the first argument is a title of free wording instead of a generated comment. Rows whose
// action is "x" or an unknown program show what the title decides alone; rows titled "Anything"
// show what the action decides when the title says nothing.
TEST(KeybindsComments, CategoryOfTitles) {
  // A title decides like a generated comment, lower-cased in full.
  struct Titled {
    // The title comes first, in the order categorize takes its arguments; all three are strings,
    // so a swapped pair would still compile.
    std::string title, action, category;
  };
  // Several titles hold words of more than one rule and so fix which one wins: "Focus Workspace"
  // files under Workspaces and not Focus, and "Move the track" under Media and not Move Windows.
  // "Take a screenshot" on grim is Screenshots, though the same program without a title is Other
  // in the table above. The empty title with the empty action must come out as Other.
  const std::vector<Titled> cases = {
      {"Take a screenshot", "spawn \"grim\"", "Screenshots"},
      {"NEXIL OVERLAY", "spawn \"x\"", "nexil Shell"},
      {"Focus Workspace", "spawn \"x\"", "Workspaces"},
      {"Move the track", "spawn \"x\"", "Media"},
      {"Open a Terminal", "spawn \"x\"", "Applications"},
      {"Anything", "spawn \"nexil\" \"ipc\" \"call\" \"equalizer\" \"toggle\"", "Media"},
      {"Anything", "spawn \"nexil\" \"ipc\" \"call\" \"wallpaperSelector\" \"toggle\"", "nexil Shell"},
      // A target must match in case, but the lower-cased action still meets
      // the IPC pattern of the shell and "altswitcher".
      {"Anything", "spawn \"nexil\" \"ipc\" \"call\" \"Taskview\" \"x\"", "Other"},
      {"Anything", "spawn \"nexil\" \"ipc\" \"call\" \"Lock\" \"x\"", "nexil Shell"},
      {"Anything", "spawn \"qs\" \"altSwitcher\"", "Window Switcher"},
      {"Anything", "spawn \"qs\" \"ipc\" \"call\" \"PanelFamily\"", "nexil Shell"},
      // U+0130 lowers to i and a combining dot, so "İnhibit" has no "inhibit".
      {"\xc4\xb0nhibit", "x", "Other"},
      {"Inhibit", "x", "System"},
      {"Next Window", "x", "Window Switcher"},
      {"Volume", "x", "Media"},
      {"", "", "Other"},
  };
  // The message prints title and action, since many rows share the title "Anything" and the title
  // alone would not tell them apart.
  for (const auto& c : cases) EXPECT_EQ(categorize(c.title, c.action), c.category) << c.title << " / " << c.action;
}

// resize_label is tested apart from generate_comment, so it can be given values without quotes and
// values that hold no number.
TEST(KeybindsComments, ResizeLabel) {
  // kind is what is resized, value the bare amount with its sign and unit, and label the expected
  // text.
  struct Case {
    std::string kind, value, label;
  };
  // The first sign picks the verb and the whole run of signs is dropped: "+-+5%" becomes "Grow
  // column 5%". Without a sign the label names the size itself, as in "Column width 800 px". An
  // empty value or a lone "-" leaves nothing before the unit, which is why two blanks stand before
  // "px" in those labels. The short kinds "column" and "height" get the same nouns as the long
  // ones once there is a sign.
  const std::vector<Case> cases = {
      {"column-width", "+10%", "Grow column 10%"},  {"window-height", "-50", "Shrink window 50 px"},
      {"column-width", "800", "Column width 800 px"}, {"window-height", "", "Window height  px"},
      {"column", "+-+5%", "Grow column 5%"},          {"height", "-", "Shrink window  px"},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_label(c.kind, c.value), c.label) << c.kind << " " << c.value;
}

// These rows fix which spawn lines count as a call of the shell and which target and function they
// give. std::nullopt means the action is not recognised as such a call.
TEST(KeybindsComments, ParseNexilAction) {
  struct Case {
    // The whole action is given, including the word spawn and the quotes, because the recognition
    // depends on both.
    std::string action;
    std::optional<IpcCall> call;
  };
  // The program may be a bare name or a path ending in "/nexil", but "nexilx" is another program.
  // Most direct calls need two words, so "overview" alone gives nothing. The fixed words stand
  // alone and have their function filled in: "settings" becomes settings/open even with "page"
  // after it, and "terminal" becomes launcher/terminal.
  const std::vector<Case> cases = {
      {"spawn \"nexil\" \"ipc\" \"call\" \"region\" \"ocr\"", IpcCall{"region", "ocr"}},
      {"spawn  \"/opt/x/nexil\"\t\"ipc\" \"call\" \"a-b\" \"c_d\"", IpcCall{"a-b", "c_d"}},
      // IPC wins over a direct pair that comes first in the text.
      {"spawn \"nexil\" \"x\" \"y\"; spawn \"nexil\" \"ipc\" \"call\" \"a\" \"b\"", IpcCall{"a", "b"}},
      {"spawn \"nexil\" \"settings\"", IpcCall{"settings", "open"}},
      {"spawn \"nexil\" \"settings\";", IpcCall{"settings", "open"}},
      {"spawn \"nexil\" \"settings\" \"page\"", IpcCall{"settings", "open"}},
      {"spawn \"nexil\" \"terminal\"", IpcCall{"launcher", "terminal"}},
      {"spawn \"nexil\" \"close-window\"", IpcCall{"launcher", "close-window"}},
      {"spawn \"nexil\" \"browser\"", IpcCall{"browser", "open"}},
      // A fixed word needs a blank, ";" or the end after its quote.
      {"spawn \"nexil\" \"settings\"x", std::nullopt},
      {"spawn \"nexil\" \"overview\" \"toggle\"", IpcCall{"overview", "toggle"}},
      {"spawn \"nexil\" \"overview\"", std::nullopt},
      {"spawn \"/usr/bin/nexilx\" \"a\" \"b\"", std::nullopt},
      {"spawn \"qs\" \"ipc\" \"call\" \"a\" \"b\"", std::nullopt},
      {"spawn-sh \"nexil ipc call a b\"", std::nullopt},
  };
  // The optionals are compared whole, so a row fails on a wrong target, a wrong function, or a
  // call found where none is expected.
  for (const auto& c : cases) EXPECT_EQ(parse_nexil_action(c.action), c.call) << c.action;
}

// The lookups compare target, function and action as given, without folding case or trimming. The
// second half then walks both tables, so a row added later is checked without a new test line.
TEST(KeybindsComments, TablesMatchExactly) {
  EXPECT_EQ(ipc_name("region", "recordWithSound"), "Record a region with sound");
  EXPECT_EQ(ipc_name("wallpaperSelector", "toggle"), "Wallpaper selector");
  // One capital letter in either part is enough to miss the row; the next line does the same for
  // the function.
  EXPECT_EQ(ipc_name("Region", "ocr"), std::nullopt);
  EXPECT_EQ(ipc_name("region", "OCR"), std::nullopt);
  EXPECT_EQ(action_comment("switch-focus-between-floating-and-tiling"), "Switch float/tile focus");
  EXPECT_EQ(action_comment("move-workspace-down"), "Move workspace down");
  // A trailing ";" is not removed by the lookup, so a caller has to pass the bare action.
  EXPECT_EQ(action_comment("quit;"), std::nullopt);
  // Every named function and every exact action files under a known
  // category, and no row is given twice.
  const std::set<std::string_view> categories(kCategories.begin(), kCategories.end());
  std::set<std::pair<std::string_view, std::string_view>> calls;
  for (const IpcName& row : ipc_names()) {
    // insert() returns false in its second member when the pair is already there, so a repeated
    // row is reported by its target and function.
    EXPECT_TRUE(calls.insert({row.target, row.function}).second) << row.target << " " << row.function;
    // The action is empty, so the name alone has to lead to one of the known categories.
    EXPECT_TRUE(categories.contains(categorize(row.name, "")));
  }
  std::set<std::string_view> actions;
  for (const ActionComment& row : action_comments()) {
    EXPECT_TRUE(actions.insert(row.action).second) << row.action;
    // This goes through generate_comment and not the table, so it also fails if an earlier rule
    // catches an action before its exact row is reached.
    EXPECT_EQ(generate_comment(row.action), row.comment);
  }
}

}  // namespace
}  // namespace accel::keybinds
