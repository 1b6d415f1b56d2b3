// The Hyprland cheatsheet: the fixture's section tree held against
// python3's compact sorted dump of the tree it must be, one bind line at
// a time, and the command's paths and failures.
#include "accel/niri/keybinds/hyprland_cheatsheet.h"

#include <gtest/gtest.h>

#include <string>

#include "accel/niri/keybinds/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::keybinds {
namespace {

using namespace testenv;

// The tree written with B(comment, dispatcher, key, mods, params) and
// N(name, children, keybinds).
std::string python_dump(const std::string& tree) {
  // The first argument defines the helpers B and N in Python, and the tree is an expression that
  // uses them. python3 does the serialising, so key order, separators and the treatment of
  // non-ASCII text are not copied by hand into the test.
  return python_compact_dump(R"py(
B = lambda comment, dispatcher, key, mods, params: {
    'comment': comment, 'dispatcher': dispatcher, 'key': key, 'mods': mods, 'params': params}
N = lambda name, children, keybinds: {'name': name, 'children': children, 'keybinds': keybinds}
)py",
                             tree);
}

// Runs the command inside the test process and collects its status, output and error text, so that
// a case can check all three.
Printed cli(const std::vector<std::string>& args) {
  return capture([&] { return run_hyprland_cli(args); });
}

// The whole path from file to printed JSON is compared in one piece, so a bind filed under the
// wrong section fails as surely as a wrong comment.
TEST(HyprlandCheatsheet, FixtureTreeMatchesPython) {
  const Printed r = cli({"--path", testkit::fixture("hypr/keybinds.conf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // In N the subsections come before the binds, each list in its own order; how the two were mixed
  // in the file does not show in the tree. Some rows keep odd results on purpose: 'Exec' with a
  // capital gets an empty comment, the parameter 'left' gives "null" because only 'l' is a
  // direction, and 'ab, c' shows parameters joined without their first comma.
  EXPECT_EQ(r.out, python_dump(R"tree(N('', [
  N('Apps', [
    N('Screenshots', [], [
      B('Execute: grim', 'exec', 'Print', [], 'grim'),
      B('Région → clipboard', 'exec', 'S', ['SUPER', 'SHIFT'], 'grim -g "$(slurp)"'),
      B('Screenshot the screen', '', 'Print', ['Ctrl'], ''),
    ]),
  ], [
    B('Execute: kitty', 'exec', 'Return', ['SUPER'], 'kitty'),
    B('Files', 'exec', 'E', ['SUPER'], 'dolphin'),
    B('', 'exec', 'B', ['SUPER'], 'firefox'),
    B('Execute: ab, c', 'exec', 'X', ['SUPER'], 'ab, c'),
    B('Execute: notify-send "ab"', 'exec', 'T', ['SUPER'], 'notify-send "ab"'),
    B('Execute: nexil notify', 'exec', 'N', ['SUPER', 'SHIFT'], 'nexil notify'),
    B('Volume up', 'exec', 'XF86AudioRaiseVolume', [], 'wpctl set-volume @DEFAULT_AUDIO_SINK@ 5%+'),
  ]),
  N('Windows', [
    N('Workspaces', [
      N('Deep', [], [B('', 'Exec', 'D', [], 'x')]),
    ], [
      B('Focus workspace 1', 'workspace', '1', ['SUPER'], '1'),
      B('Workspace: focus left', 'workspace', 'W', ['SUPER'], '-1'),
      B('Workspace: focus right', 'workspace', 'W', ['SUPER', 'SHIFT'], '+1'),
      B('Window: move to workspace 3', 'movetoworkspacesilent', '3', ['SUPER', 'SHIFT'], '3'),
      B('Window: move to workspace 3 (non-silent)', 'movetoworkspace', '3', ['SUPER', 'ALT'], '3'),
      B('Window: move to right workspace (non-silent)', 'movetoworkspace', 'right', ['SUPER', 'ALT'], '+1'),
      B('Window: move to left workspace', 'movetoworkspacesilent', 'right', ['SUPER', 'CTRL'], '-1'),
      B('Workspace: toggle special', 'togglespecialworkspace', 'S', ['SUPER'], ''),
    ]),
  ], [
    B('Close window', 'killactive', 'Q', ['SUPER'], ''),
    B('Toggle maximization', 'fullscreen', 'F', ['SUPER'], '1'),
    B('Toggle fullscreen', 'fullscreen', 'M', ['SUPER'], '0'),
    B('Float/unfloat window', 'togglefloating', 'V', ['SUPER'], ''),
    B('Window: pin (show on all workspaces)', 'pin', 'P', ['SUPER'], ''),
    B('Window: move focus left', 'movefocus', 'left', ['SUPER'], 'l'),
    B('Window: move focus null', 'movefocus', 'right', ['SUPER'], 'left'),
    B('Window: move in left direction', 'movewindow', 'left', ['SUPER', 'SHIFT'], 'l'),
    B('Move window', 'movewindow', 'W', ['SUPER', 'ALT'], ''),
    B('Window: swap in right direction', 'swapwindow', 'left', ['SUPER', 'CTRL'], 'r'),
    B('Window split ratio -0.1', 'splitratio', 'minus', ['SUPER'], '-0.1'),
    B('Move window', 'movewindow', 'mouse:272', ['SUPER'], ''),
    B('Resize window by 10 0', 'resizeactive', 'R', ['SUPER'], '10 0'),
  ]),
  N('Empty', [], []),
], [
  B('Cheatsheet', 'exec', 'Slash', ['SUPER'], 'nexil cheatsheet'),
  B('Toggle overview', '', 'Super_L', ['Super'], ''),
]))tree"));
}

// Calls hypr_bind directly, so that each rule of the line format has its own small input, and a
// refused line is told apart from a hidden one.
TEST(HyprlandCheatsheet, BindLines) {
  // The modifiers show the rule of two characters: "S H IFT" leaves only "IFT", and "É" is dropped
  // although it takes two bytes, while "ÉÉ" stays. "[hidden]" counts only at the start of the
  // comment, so "hidden [hidden]" is an ordinary one. The last row has three empty fields, which
  // is enough to be a bind.
  const struct {
    const char* line;
    const char* want;  // compact JSON, "" for a hidden bind
  } cases[] = {
      {"bind = SUPER, Q, exec, kitty",
       R"({"comment":"Execute: kitty","dispatcher":"exec","key":"Q","mods":["SUPER"],"params":"kitty"})"},
      {"bind = SUPER, Q, exec, kitty # Terminal",
       R"({"comment":"Terminal","dispatcher":"exec","key":"Q","mods":["SUPER"],"params":"kitty"})"},
      {"bind = SUPER, Q, exec, kitty #",
       R"({"comment":"","dispatcher":"exec","key":"Q","mods":["SUPER"],"params":"kitty"})"},
      {"bind = SUPER, L, exec, hyprlock # [hidden] lock", ""},
      {"bind = SUPER, L, exec, hyprlock #[hidden]", ""},
      {"bind = SUPER, L, exec, hyprlock # hidden [hidden]",
       R"({"comment":"hidden [hidden]","dispatcher":"exec","key":"L","mods":["SUPER"],"params":"hyprlock"})"},
      {"bind = SUPER+SHIFT, S, exec, a = b # c # d",
       R"({"comment":"c # d","dispatcher":"exec","key":"S","mods":["SUPER","SHIFT"],"params":"a = b"})"},
      {"bind=SUPER + SHIFT,A,movefocus,",
       R"({"comment":"Window: move focus null","dispatcher":"movefocus","key":"A","mods":["SUPER","SHIFT"],"params":""})"},
      {"bind = S H IFT, A, fullscreen, 2",
       R"({"comment":"Toggle fullscreen on Hyprland's side","dispatcher":"fullscreen","key":"A","mods":["IFT"],"params":"2"})"},
      {"bind = É+ÉÉ, A, fullscreen, 3",
       R"({"comment":"Toggle null","dispatcher":"fullscreen","key":"A","mods":["ÉÉ"],"params":"3"})"},
      {"bind = , A, movewindow, d, e",
       R"({"comment":"Window: move in null direction","dispatcher":"movewindow","key":"A","mods":[],"params":"de"})"},
      {"bind = ,,", R"({"comment":"","dispatcher":"","key":"","mods":[],"params":""})"},
  };
  for (const auto& c : cases) {
    auto bind = hypr_bind(c.line);
    // ASSERT ends the test here, because reading the bind of a refused line below would be
    // undefined.
    ASSERT_TRUE(bind.has_value()) << c.line;
    std::string out;
    // A hidden bind is a success without a value; the text then stays empty and matches the "" of
    // its row.
    if (*bind) py::compact_sorted_into(**bind, out);
    EXPECT_EQ(out, c.want) << c.line;
  }
  // The comment is cut off before the fields are counted, so the commas in "# hidden, x, y" add
  // nothing and the count stays at 2. The last row shows that a line too short is refused even
  // when it is marked hidden.
  const struct {
    const char* line;
    const char* message;
  } refused[] = {
      {"bind SUPER, Q, exec", "not enough values to unpack (expected 2, got 1)"},
      {"bind = SUPER Q exec kitty", "not enough values to unpack (expected at least 3, got 1)"},
      {"bind = SUPER, Q # hidden, x, y", "not enough values to unpack (expected at least 3, got 2)"},
      {"bind = SUPER, Q # [hidden]", "not enough values to unpack (expected at least 3, got 2)"},
  };
  for (const auto& c : refused) {
    auto bind = hypr_bind(c.line);
    // The error may only be read when there is no bind, so this too has to stop the test.
    ASSERT_FALSE(bind.has_value()) << c.line;
    EXPECT_EQ(bind.error().type, "ValueError");
    // The texts are those of Python's own unpacking errors and are compared in full, counts
    // included.
    EXPECT_EQ(bind.error().message, c.message);
  }
}

// Runs the command on small files in a sandbox: first the ways to name a path, then the files that
// cannot be shown, and last a home that is not absolute.
TEST(HyprlandCheatsheet, PathsAndFailures) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // The default path starts with "~", so HOME has to point into the sandbox before a case without
  // arguments runs; otherwise the user's own configuration would be read.
  env.set("HOME", box.home.c_str());
  write_file(box.home / ".config/hypr/hyprland.conf", "bind = SUPER, Q, killactive,\n");
  write_file(box.root / "a.conf", "#! A\nbind = , A, exec, a\n");
  write_file(box.root / "error-first.conf", "error\nbind = , A, exec, a\n");
  write_file(box.root / "empty.conf", "");
  // One newline is one empty line and gives an empty tree, whereas the file above has no line at
  // all and ends in an IndexError.
  write_file(box.root / "blank.conf", "\n");
  write_file(box.root / "no-eq.conf", "#! A\nbind SUPER\n");
  write_file(box.root / "few.conf", "bindm = SUPER, mouse:272\n");
  // "#! A" and its newline take five bytes, so the bad byte stands at position 5, the number the
  // expected message names.
  write_file(box.root / "bad.conf", "#! A\n\xff\n");
  const std::string root = box.root.string();
  // The exact line for the file in the home: keys sorted, no blanks between tokens, and a newline
  // at the end. The text a below is the same for a.conf, where the bind sits in the child section
  // "A" and the root has none.
  const std::string q = R"({"children":[],"keybinds":[{"comment":"Close window","dispatcher":"killactive","key":"Q",)"
                        R"("mods":["SUPER"],"params":""}],"name":""})"
                        "\n";
  const std::string a = R"({"children":[{"children":[],"keybinds":[{"comment":"Execute: a","dispatcher":"exec",)"
                        R"("key":"A","mods":[],"params":"a"}],"name":"A"}],"keybinds":[],"name":""})"
                        "\n";
  // Lets the cases spell the sandbox as "$NX_ROOT" and "${NX_ROOT}", which the command has to
  // expand itself, as no shell is involved.
  env.set("NX_ROOT", root.c_str());
  // There are two kinds of failure. A path that cannot be opened for reading prints "error" and
  // still exits with 0, as does "--path" without a value. A file that is opened but cannot be used
  // exits with 1, prints nothing on the output, and leaves a traceback. With two paths given the
  // last one counts, so the missing file wins over a.conf.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 0, q, ""},
      {{"--other", "x"}, 0, q, ""},
      {{"--path", root + "/a.conf"}, 0, a, ""},
      {{"--path=" + root + "/a.conf"}, 0, a, ""},
      {{"--path", root + "/a.conf", "--path=" + root + "/missing.conf"}, 0, "\"error\"\n", ""},
      {{"--path", "$NX_ROOT/a.conf"}, 0, a, ""},
      {{"--path", "${NX_ROOT}/a.conf"}, 0, a, ""},
      {{"--path", "~/.config/hypr/hyprland.conf"}, 0, q, ""},
      {{"--path", "$NX_UNSET_VAR/a.conf"}, 0, "\"error\"\n", ""},
      {{"--path"}, 0, "\"error\"\n", ""},
      {{"--path", root + "/error-first.conf"}, 0, "\"error\"\n", ""},
      {{"--path", root + "/blank.conf"}, 0, R"({"children":[],"keybinds":[],"name":""})" "\n", ""},
      {{"--path", root + "/empty.conf"}, 1, "", traceback("IndexError: list index out of range")},
      {{"--path", root + "/no-eq.conf"}, 1, "", traceback("ValueError: not enough values to unpack (expected 2, got 1)")},
      {{"--path", root + "/few.conf"}, 1, "",
       traceback("ValueError: not enough values to unpack (expected at least 3, got 2)")},
      {{"--path", root + "/bad.conf"}, 1, "",
       traceback("UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 5: invalid start byte")},
      {{"--path", root}, 1, "", traceback("IsADirectoryError: [Errno 21] Is a directory: '" + root + "'")},
  };
  for (const auto& c : cases) {
    const Printed r = cli(c.args);
    // The last argument is usually the path and names the case in a failure; back() must not be
    // called on the empty list of the first case.
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // A relative HOME is no home: the file below the working directory of
  // that name is not the one read.
  write_file(box.root / "rel/.config/hypr/hyprland.conf", "#! A\nbind = , A, exec, a\n");
  // The working directory belongs to the whole process, so it is kept here and put back at the
  // end. The check in between is an EXPECT, which does not leave the test early and skip that
  // step.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(box.root);
  // From the sandbox root, "rel" would lead to the file just written if the command took it as a
  // home.
  env.set("HOME", "rel");
  // Points to a folder in which this test creates nothing, so no configuration is found by that
  // way either.
  env.set("NEXIL_TEST_PASSWORD_HOME", (box.root / "pw").c_str());
  // Had the relative home been used, this would print the tree of section "A" instead.
  EXPECT_EQ(cli({}).out, "\"error\"\n");
  std::filesystem::current_path(was);
}

}  // namespace
}  // namespace accel::keybinds
