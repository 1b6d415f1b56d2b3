// The niri cheatsheet on small configurations, each document held against
// python3's compact sorted dump of the tree it must be.
#include "accel/niri/keybinds/niri_cheatsheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "accel/niri/keybinds/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::keybinds {
namespace {

using namespace testenv;

// The tree written with B(mods, key, comment) and C(name, *binds).
std::string python_dump(const std::string& tree) {
  // The helpers stand before the tree, so a case is just a Python expression. C wraps its binds in
  // the single group that niri_keybinds writes for each category.
  return python_compact_dump(R"py(
B = lambda mods, key, comment: {'mods': mods, 'key': key, 'comment': comment}
C = lambda name, *binds: {'name': name, 'children': [{'keybinds': list(binds)}]}
)py",
                             tree);
}

Printed cli(const std::vector<std::string>& args) {
  return capture([&] { return run_niri_cli(args); });
}

// The JSON literal of such a path is also a valid Python literal, so it can be pasted into the
// tree.
std::string py_str(const std::string& text) {
  std::string out;
  py::dumps_into(py::Json(text), out);
  return out;
}

constexpr const char* kMain = R"kdl(// the main file
include "extra.kdl"
  include "indented.kdl"
input {
    keyboard { }
}
binds {
    Mod+Shift+Slash { show-hotkey-overlay; }
    Mod+T hotkey-overlay-title="Open a Terminal: kitty" { spawn "kitty"; }
    Mod+Y hotkey-overlay-title=null { spawn "kitty"; }
    Mod+D { spawn "fuzzel"; }
    // Mod+G { spawn "gimp"; }
    XF86AudioRaiseVolume allow-when-locked=true { spawn "wpctl" "set-volume" "@DEFAULT_AUDIO_SINK@" "5%+"; }
    XF86AudioMute { spawn "wpctl" "set-mute" "@DEFAULT_AUDIO_SINK@" "toggle"; }
    XF86MonBrightnessDown { spawn "brightnessctl" "set" "5%-"; }
    XF86Calculator { spawn "gnome-calculator"; }
    Mod+X {
        spawn "a"

        // not part of it
        "b";;
    }
    Super+D { spawn "wofi"; }
    "Mod+K" { spawn "quoted"; }
    Mod+Comma { consume-window-into-column; }
    Mod+1 { focus-workspace 1; }
    Mod+Shift+Ctrl+Right { move-column-to-monitor-right; }
}
foo {
    binds {
        Mod+N { spawn "nested"; }
    }
}
recent-windows {
    binds {
        Alt+Tab { next-window; }
        Mod+T { spawn "not-me"; }
    }
    other {
        binds {
            Mod+M { spawn "deep"; }
        }
    }
}
)kdl";

TEST(NiriCheatsheet, DocumentMatchesPython) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "niri";
  write_file(dir / "config.kdl", kMain);
  // This text lands ahead of the main file's block, so Mod+E is listed first under Applications.
  // Its own include line must stay unresolved.
  write_file(dir / "extra.kdl", "binds{\n    Mod+E { spawn \"nautilus\"; }\n}\ninclude \"never.kdl\"\n");
  // The file does exist, so the absence of Mod+Z shows that included text is not searched again,
  // not that a file was missing.
  write_file(dir / "never.kdl", "binds {\n    Mod+Z { spawn \"never\"; }\n}\n");
  write_file(dir / "indented.kdl", "binds {\n    Mod+I { spawn \"indented\"; }\n}\n");
  const std::string path = (dir / "config.kdl").string();
  // Only the first word is used as the path; the second must change nothing.
  const Printed r = cli({path, "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Super+D stands first under Other although its `wofi` line comes after Mod+X: the later bind
  // took over the place of the first Mod+D.
  EXPECT_EQ(r.out, python_dump(R"({'configPath': )" + py_str(path) + R"(, 'children': [
    C('System', B(['Super', 'Shift'], 'Slash', 'Niri hotkey overlay')),
    C('Window Switcher', B(['Alt'], 'Tab', 'Next window')),
    C('Applications', B(['Super'], 'E', 'File manager'), B(['Super'], 'T', 'Open a Terminal: kitty'),
      B(['Super'], 'Y', 'Terminal')),
    C('Window Management', B(['Super'], 'Comma', 'Consume into column')),
    C('Monitors', B(['Super', 'Shift', 'Ctrl'], 'Right', 'Move to monitor right')),
    C('Workspaces', B(['Super'], '1', 'Focus workspace 1')),
    C('Media', B([], 'Vol+', 'Volume up'), B([], 'Mute', 'Mute audio')),
    C('Brightness', B([], 'Brightness-', 'Brightness down')),
    C('Other', B(['Super'], 'D', 'wofi'), B([], 'Calculator', 'gnome-calculator'), B(['Super'], 'X', 'a')),
]})"));
}

// The includes replaced as Python's re.sub replaces them, each match by
// the file it names or by nothing: on the sample configuration, on small
// texts where the pattern's line ends and white space decide, and on one
// of thousands of includes with a long text after them.
TEST(NiriCheatsheet, IncludesAsPythonsSub) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "niri";
  write_file(dir / "a.kdl", "binds {\n    Mod+A { spawn \"a\"; }\n}\n");
  // With no final line feed, whatever follows the include is joined straight to this text.
  write_file(dir / "b.kdl", "no final line feed");
  // Python's text mode turns both CR LF and a lone CR into LF, so read_config_text has to do the
  // same for the results to agree.
  write_file(dir / "crlf.kdl", "one\r\ntwo\rthree\n");
  write_file(dir / "sub/c.kdl", "c\xc3\xa9\n");
  std::vector<std::pair<std::string, std::string>> cases = {
      {testkit::read_file(testkit::fixture("niri/config.kdl")), testkit::fixture("niri").string()},
  };
  // Among the edges are includes with text before or after them on the line, which stay, and an
  // empty name, which the pattern refuses. U+2028 is white space but starts no new line for `^`,
  // so the include behind it stays too, while U+001C and U+001D at a line's end are taken as white
  // space.
  for (const char* text : {
           "include \"a.kdl\"\n",
           "include \"a.kdl\"",
           "x include \"a.kdl\"\n  include \"a.kdl\"\ninclude\t\"b.kdl\"  \n",
           "include \"b.kdl\"\n\n\n\nafter\ninclude \"crlf.kdl\"\ninclude \"sub/c.kdl\" \n",
           "include \"missing.kdl\"\ninclude \"a.kdl\" // note\ninclude \"a.kdl\"x\ninclude \"\"\n",
           "\xc3\xa9\ninclude \"a.kdl\"\n\xe2\x80\xa8include \"b.kdl\"\r\ninclude \"a.kdl\"\x1c\x1d\n",
       })
    cases.emplace_back(text, dir.string());
  std::string many;
  // Every third line is a comment, which leaves 2000 includes. The 20000 bind lines after them
  // hold no match, so the last search runs through all of them.
  for (int i = 0; i < 3000; ++i) many += i % 3 ? "include \"a.kdl\"\n" : "// line " + std::to_string(i) + "\n";
  for (int i = 0; i < 20000; ++i) many += "    Mod+" + std::to_string(i) + " { spawn \"x\"; }\n";
  cases.emplace_back(many, dir.string());

  std::string input;
  // Hex keeps line feeds and non-ASCII bytes out of the exchange, so one line can carry one case,
  // its text and base parted by a space.
  for (const auto& [text, base] : cases) input += testkit::hex(text) + " " + testkit::hex(base) + "\n";
  // A single Python process resolves all the cases. The `[:-1]` drops the empty piece after the
  // last line feed.
  const auto want = testkit::split_lines(testkit::python(R"py(
import os, re, sys
def resolve(text, base):
    def read(m):
        path = os.path.join(base, m.group(1))
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()
    return re.sub(r'(?m)^include\s+"([^"]+)"\s*$', read, text)
for line in sys.stdin.read().split("\n")[:-1]:
    text, base = (bytes.fromhex(h).decode() for h in line.split(" "))
    print(resolve(text, base).encode().hex())
)py",
                                                         input));
  // Stops here on a wrong count, since `want` is indexed by case below.
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto got = resolve_includes(cases[k].first, cases[k].second);
    ASSERT_TRUE(got.has_value()) << k;
    EXPECT_EQ(testkit::hex(*got), want[k]) << "text " << k << ": " << cases[k].first.substr(0, 200);
  }
}

TEST(NiriCheatsheet, ParseBlock) {
  // The bodies cover an action spread over lines, a semicolon after the closing brace, several
  // semicolons inside it, and an action that is never closed. The semicolon in `};` does no harm
  // because the action pattern ends at the first closing brace.
  const auto binds = parse_block(
      "\n  Mod+X {\n      spawn \"a\"\n      \"b\";\n  }\n"
      "  Mod+Shift+Slash { show-hotkey-overlay; }\n"
      "  Mod+R { set-column-width \"-10%\"; };\n"
      "  Ctrl+Alt+Delete repeat=false   { quit skip-confirmation=true;;; }\n"
      "  Mod+Q {\n"
      "  Mod+W { close-window; }\n");
  // Listed in the order of the body, which parse_block keeps.
  struct Want {
    std::vector<std::string> mods;
    std::string key, action, comment;
  } want[] = {
      {{"Super"}, "X", "spawn \"a\" \"b\"", "a"},
      {{"Super", "Shift"}, "Slash", "show-hotkey-overlay", "Niri hotkey overlay"},
      {{"Super"}, "R", "set-column-width \"-10%\"", "Shrink column 10%"},
      {{"Ctrl", "Alt"}, "Delete", "quit skip-confirmation=true", "quit skip-confirmation=true"},
      // An action left open takes the lines up to a lone "}", other binds too.
      {{"Super"}, "Q", "Mod+W { close-window; }", "Mod+W { close-window; }"},
  };
  // The sizes must agree before the loop, which indexes `want` by the binds found.
  ASSERT_EQ(binds.size(), std::size(want));
  for (std::size_t i = 0; i < binds.size(); ++i) {
    EXPECT_EQ(binds[i].mods, want[i].mods) << i;
    EXPECT_EQ(binds[i].key, want[i].key) << i;
    EXPECT_EQ(binds[i].action, want[i].action) << i;
    EXPECT_EQ(binds[i].comment, want[i].comment) << i;
  }
  // `Up` alone must stay, since Up and Down are rewritten only after the brightness prefix.
  // `xf86Audio` stays because the prefixes are matched with case.
  const struct {
    const char* key;
    const char* shown;
  } keys[] = {
      {"XF86AudioRaiseVolume", "Vol+"},       {"XF86AudioLowerVolume", "Vol-"},   {"XF86AudioMute", "Mute"},
      {"XF86MonBrightnessDown", "Brightness-"}, {"XF86MonBrightnessUp", "Brightness+"}, {"XF86Calculator", "Calculator"},
      {"XF86AudioMicMute", "MicMute"},        {"Up", "Up"},                       {"xf86Audio", "xf86Audio"},
  };
  for (const auto& k : keys) EXPECT_EQ(shorten_key(k.key), k.shown) << k.key;
}

TEST(NiriCheatsheet, BlockScan) {
  // In `"binds" { a }` the quote is neither white space nor a name character, so the name read is
  // empty. For `binds { é` the dropped last character is two bytes long, leaving one space. With
  // `xbinds` and 58 spaces the allowance runs out at the `b`, so the `x` is never seen and the
  // block counts. The U+3000 case holds 29 + 1 + 28 = 58 characters of white space; counted as
  // bytes they would be 60, and the name would be cut.
  const struct {
    std::string text;
    std::vector<std::string> top, recent;
  } cases[] = {
      {"binds{a}", {"a"}, {}},
      {"binds \t\n {a{b}c}binds{d}", {"a{b}c", "d"}, {}},
      {"x { binds { a } }", {}, {}},
      {"recent-windows { binds { a } other { binds { b } } }", {}, {" a "}},
      {"\"binds\" { a }", {}, {}},
      {"my-binds { a }", {}, {}},
      {"binds { never closed", {" never close"}, {}},
      {"binds {", {""}, {}},
      {"binds { é", {" "}, {}},
      {"}} binds { a }", {" a "}, {}},
      // The name is read within the 63 characters before the brace.
      {"binds" + std::string(58, ' ') + "{a}", {"a"}, {}},
      {"binds" + std::string(59, ' ') + "{a}", {}, {}},
      {"xbinds" + std::string(58, ' ') + "{a}", {"a"}, {}},
      {"binds" + std::string(29, ' ') + "\u3000" + std::string(28, ' ') + "{a}", {"a"}, {}},
  };
  for (const auto& c : cases) {
    const auto blocks = find_binds_blocks(c.text);
    EXPECT_EQ(blocks.top_level, c.top) << c.text;
    EXPECT_EQ(blocks.recent_windows, c.recent) << c.text;
  }
}

TEST(NiriCheatsheet, ErrorDocumentsAndExceptions) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "niri";
  write_file(dir / "empty.kdl", "");
  // The only `binds` here is in a comment line, which is blanked before the scan.
  write_file(dir / "none.kdl", "layout { gaps 4; }\n// binds { Mod+T { spawn \"x\"; } }\n");
  write_file(dir / "nested.kdl", "layout { binds { Mod+T { spawn \"x\"; } } }\n");
  write_file(dir / "bare.kdl", "binds {}\n");
  // `binds {}` and its line feed take positions 0 to 8, so the bad byte is at 9, as the expected
  // message says.
  write_file(dir / "bad.kdl", "binds {}\n\xff\n");
  // The message keeps position 9, because the included file is decoded by itself and not as part
  // of the spliced text.
  write_file(dir / "includes-bad.kdl", "include \"bad.kdl\"\n");
  write_file(dir / "includes-missing.kdl", "include \"gone.kdl\"\nbinds { Mod+T { spawn \"foot\"; } }\n");
  // A directory passes the existence check, so it must end in an exception and not in the error
  // document.
  fs::create_directories(dir / "adir");
  const auto at = [&](const char* name) { return (dir / name).string(); };
  const struct {
    std::string path;
    int status;
    std::string out;  // a Python tree, or "" for nothing
    std::string err;
  } cases[] = {
      {at("missing.kdl"), 0, "{'children': [], 'error': " + py_str("Config not found: " + at("missing.kdl")) + "}", ""},
      {at("empty.kdl"), 0, "{'children': [], 'error': 'No binds block found'}", ""},
      {at("none.kdl"), 0, "{'children': [], 'error': 'No binds block found'}", ""},
      {at("nested.kdl"), 0, "{'children': [], 'error': 'No binds block found'}", ""},
      {at("bare.kdl"), 0, "{'children': [], 'configPath': " + py_str(at("bare.kdl")) + "}", ""},
      {at("includes-missing.kdl"), 0,
       "{'children': [C('Applications', B(['Super'], 'T', 'Terminal'))], 'configPath': " +
           py_str(at("includes-missing.kdl")) + "}",
       ""},
      {at("bad.kdl"), 1, "",
       "Traceback (most recent call last):\n  (nexil-accel)\nUnicodeDecodeError: 'utf-8' codec can't decode byte 0xff "
       "in position 9: invalid start byte\n"},
      {at("includes-bad.kdl"), 1, "",
       "Traceback (most recent call last):\n  (nexil-accel)\nUnicodeDecodeError: 'utf-8' codec can't decode byte 0xff "
       "in position 9: invalid start byte\n"},
      {at("adir"), 1, "",
       "Traceback (most recent call last):\n  (nexil-accel)\nIsADirectoryError: [Errno 21] Is a directory: '" +
           at("adir") + "'\n"},
  };
  for (const auto& c : cases) {
    const Printed r = cli({c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    // An empty `out` means that nothing may be printed, so no tree is built for it.
    EXPECT_EQ(r.out, c.out.empty() ? "" : python_dump(c.out)) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
}

TEST(NiriCheatsheet, DefaultPath) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // Both places hold a valid file, so the path shown tells which one was chosen.
  write_file(box.config / "niri/config.kdl", "binds {}\n");
  write_file(box.home / ".config/niri/config.kdl", "binds {}\n");
  // Unset, empty, relative and non-UTF-8 values all fall back to the home directory. `/nowhere/`
  // is accepted although nothing is there, and its final slash must not be doubled.
  const struct {
    const char* xdg;  // null: unset
    std::string want;
  } cases[] = {
      {box.config.c_str(), (box.config / "niri/config.kdl").string()},
      {nullptr, (box.home / ".config/niri/config.kdl").string()},
      {"", (box.home / ".config/niri/config.kdl").string()},
      {"rel/dir", (box.home / ".config/niri/config.kdl").string()},
      {"/nowhere/", "/nowhere/niri/config.kdl"},
      {"/x\xff", (box.home / ".config/niri/config.kdl").string()},
  };
  // Set before the loop because the fallback expands `~`.
  env.set("HOME", box.home.c_str());
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    const Printed r = cli({});
    // The path shows as configPath, or in the message of a missing file.
    const bool shown = r.out.find("\"configPath\":\"" + c.want + "\"") != std::string::npos ||
                       r.out.find("\"Config not found: " + c.want + "\"") != std::string::npos;
    EXPECT_TRUE(shown) << r.out;
  }
}

TEST(NiriCheatsheet, CompactJsonMatchesPython) {
  py::Json tree = py::Json::object();
  // Mixes characters that JSON must escape, such as U+0001 and U+001F, with U+007F, which Python
  // writes as it is.
  tree.set("zeta", py::Json("\"quoted\" \\ back\x01\x1f\x7f\b\f\n\r\t"));
  tree.set("é", py::Json("ünïcode → 😀"));
  tree.set("Z", py::Json::list());
  tree.set("a", py::Json(py::Json::List{py::Json(1), py::Json(2.5), py::Json(true), py::Json(nullptr)}));
  tree.set("\x7f", py::Json::object());
  tree.set("😀", py::Json("x"));
  // U+FFFF must sort before the emoji U+1F600, as code points and UTF-8 bytes do. UTF-16 units
  // would give the opposite order, since the emoji starts with 0xD83D.
  tree.set("\uffff", py::Json("y"));
  std::string ours;
  py::compact_sorted_into(tree, ours);
  // The raw literal leaves the backslash escapes for Python to read. `end=''` is needed because
  // compact_sorted_into adds no line feed; run_niri_cli appends its own.
  const std::string want = testkit::python(R"py(
import json
tree = {'zeta': '"quoted" \\ back\x01\x1f\x7f\b\f\n\r\t', 'é': 'ünïcode → 😀', 'Z': [], 'a': [1, 2.5, True, None],
        '\x7f': {}, '😀': 'x', '\uffff': 'y'}
print(json.dumps(tree, separators=(',', ':'), sort_keys=True, ensure_ascii=False), end='')
)py");
  EXPECT_EQ(ours, want);
}

}  // namespace
}  // namespace accel::keybinds
