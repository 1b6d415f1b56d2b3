/*
 * Checks how a session table is completed from the systemd user manager, using a fake systemctl
 * that a sandbox puts on PATH. The manager tests script what show-environment prints, build a
 * table with NewEnv, open a Systemd handle on the sandbox's runtime directory and compare the
 * table after Resolve or sessionEnvironment. A handle asks the manager once and keeps the answer,
 * so a changed script needs a new handle. The managerValue tests need no sandbox: one lists words
 * that must stay as printed, the other compares decoded words with the output of a real bash.
 */
#include "nexil/session/resolve.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

// A sandbox whose fake systemctl prints `managerEnv` for show-environment.
class ResolveTest : public testing::Test {
 protected:
  void SetUp() override {
    // getenv may return null, from which a std::string cannot be built, so an unset PATH is kept
    // as an empty one. The copy is needed because the setenv below may invalidate the pointer.
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", box_.env["PATH"].c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // The empty file at systemd/private stands for the manager's socket; without it a handle is not
  // usable and runs nothing. The returned FakeProgram lets a test count the calls and read their
  // arguments.
  testkit::FakeProgram manager(const std::string& managerEnv, bool socket = true) {
    if (socket) testkit::write_file(box_.runtime / "systemd/private", "");
    return box_.fake("systemctl").answer({.out = managerEnv});
  }

  testkit::Sandbox box_;
  std::string oldPath_;
};

TEST_F(ResolveTest, FillsOnlyWhatIsMissingAndMergesPath) {
  // NIRI_SOCKET comes twice and the first one must win. The last line has no equals sign and must
  // not disturb the others.
  auto f = manager("WAYLAND_DISPLAY=wayland-1\nNIRI_SOCKET=/run/niri.sock\nNIRI_SOCKET=/second\n"
                   "LANG=de_DE.UTF-8\nPATH=/a:/b\nnoequals\n");
  Env env = NewEnv({"LANG=C.UTF-8", "PATH=/b:/c"});
  Systemd sd(box_.runtime.string());
  Resolve(env, sd);
  EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), "wayland-1");
  EXPECT_EQ(env.Get("NIRI_SOCKET"), "/run/niri.sock");
  EXPECT_EQ(env.Get("LANG"), "C.UTF-8");
  // PATH is merged although the table has one: the manager's /a and /b come first, then only /c
  // from the table because /b is already there, then the two standard directories.
  EXPECT_EQ(env.Get("PATH"), "/a:/b:/c:/usr/local/bin:/usr/bin");
  ASSERT_EQ(f.calls().size(), 1u);
  EXPECT_EQ(f.calls()[0].argv, (std::vector<std::string>{"systemctl", "--user", "show-environment"}));
  // One probe per handle.
  Env again = NewEnv({});
  // An empty table would need the manager again, so an unchanged count of one call shows that the
  // handle answered from what it had kept.
  Resolve(again, sd);
  EXPECT_EQ(f.calls().size(), 1u);
}

TEST_F(ResolveTest, StaleSessionTrustsTheManagerOnlyForTheSameDisplay) {
  manager("WAYLAND_DISPLAY=wayland-1\nNIRI_SOCKET=/run/niri.sock\nXDG_CURRENT_DESKTOP=niri\n");
  // The desktop is niri but NIRI_SOCKET is missing, which makes this table stale. The displays are
  // equal and the desktop names differ only in case, so the manager's socket may be taken.
  Env same = NewEnv({"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=NIRI"});
  Systemd a(box_.runtime.string());
  EXPECT_EQ(Resolve(same, a).Get("NIRI_SOCKET"), "/run/niri.sock");

  // wayland-2 is not the manager's wayland-1, so its socket belongs to another session and must
  // stay out.
  Env other = NewEnv({"WAYLAND_DISPLAY=wayland-2", "XDG_CURRENT_DESKTOP=niri"});
  Systemd b(box_.runtime.string());
  EXPECT_EQ(Resolve(other, b).Get("NIRI_SOCKET"), "");

  // A complete niri session, or X11 alone, is left as it is.
  auto f = box_.fake("systemctl");
  // Compared as a difference, so calls made for the two handles above cannot upset the check.
  size_t before = f.calls().size();
  Env complete = NewEnv({"WAYLAND_DISPLAY=wayland-9", "NIRI_SOCKET=/mine"});
  Systemd c(box_.runtime.string());
  EXPECT_EQ(Resolve(complete, c).Get("NIRI_SOCKET"), "/mine");
  // DISPLAY alone already counts as a session, so nothing is filled in. This table shares its
  // handle with the complete one, and neither may lead to a systemctl call.
  Env x11 = NewEnv({"DISPLAY=:0"});
  EXPECT_EQ(Resolve(x11, c).Get("WAYLAND_DISPLAY"), "");
  EXPECT_EQ(f.calls().size(), before);
}

TEST_F(ResolveTest, NoManagerSocketRunsNothing) {
  auto f = manager("WAYLAND_DISPLAY=wayland-1\n", /*socket=*/false);
  Env env = NewEnv({});
  Systemd sd(box_.runtime.string());
  Resolve(env, sd);
  EXPECT_FALSE(sd.Usable());
  EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), "");
  EXPECT_TRUE(f.calls().empty());
}

// The socket decides whether a handle is usable, the answer whether it has an environment. The
// fake hangs, so a time limit inside the handle has to end the wait, and both calls together must
// stay under 6 s.
TEST_F(ResolveTest, SlowManagerIsUsableWithoutEnvironment) {
  testkit::write_file(box_.runtime / "systemd/private", "");
  box_.fake("systemctl").answer({.hang = true, .read_stdin = false});
  Systemd sd(box_.runtime.string());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(sd.Usable());
  EXPECT_FALSE(sd.Environment().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
}

TEST_F(ResolveTest, PathMerge) {
  // The standard directories are added only when the manager's decoded PATH is not empty and
  // differs from the table's. Thus /x:/y on both sides stays /x:/y, an empty manager PATH leaves
  // /t alone, and $'/same dir' equals the table's plain /same dir once decoded.
  struct Case {
    std::string manager;               // the manager's PATH as printed
    std::optional<std::string> table;  // the table's PATH
    std::optional<std::string> want;
  } cases[] = {
      {"/a:/b", "/b:/c", "/a:/b:/c:/usr/local/bin:/usr/bin"},
      {"/x:/y", "/x:/y", "/x:/y"},
      // The manager's elements stay as they are, empty ones and repeats
      // included; the table's add only what is new and not empty.
      {"/a::/a:/usr/bin", "/usr/bin:/d::/d", "/a::/a:/usr/bin:/d:/usr/local/bin"},
      {"/m", std::nullopt, "/m:/usr/local/bin:/usr/bin"},
      {"", "/t", "/t"},
      {"$'/my dir:/bin'", "/bin", "/my dir:/bin:/usr/local/bin:/usr/bin"},
      {"$'/same dir'", "/same dir", "/same dir"},
  };
  for (const auto& c : cases) {
    manager("LANG=C\nPATH=" + c.manager + "\n");
    // No value means a table without any PATH entry, which is not the same as an empty PATH. The
    // check below keeps the two apart by asking Has before Get.
    Env env = NewEnv(c.table ? std::vector<std::string>{"PATH=" + *c.table} : std::vector<std::string>{});
    Systemd sd(box_.runtime.string());
    sessionEnvironment(env, sd);
    EXPECT_EQ(env.Has("PATH") ? std::optional(env.Get("PATH")) : std::nullopt, c.want) << c.manager;
  }
}

TEST_F(ResolveTest, TakesTheEighteenSessionNamesOnly) {
  const std::vector<std::string> names = {"WAYLAND_DISPLAY",
                                          "NIRI_SOCKET",
                                          "UMBRIEL_SOCKET",
                                          "KELBO_SOCKET",
                                          "HYPRLAND_INSTANCE_SIGNATURE",
                                          "DISPLAY",
                                          "XDG_SESSION_TYPE",
                                          "XDG_CURRENT_DESKTOP",
                                          "XDG_SESSION_DESKTOP",
                                          "DESKTOP_SESSION",
                                          "XCURSOR_THEME",
                                          "XCURSOR_SIZE",
                                          "LANG",
                                          "LC_ALL",
                                          "XDG_MENU_PREFIX",
                                          "ELECTRON_OZONE_PLATFORM_HINT",
                                          "QT_STYLE_OVERRIDE",
                                          "GDK_BACKEND"};
  // Three names outside the list: two would overwrite the table's own values and SSH_AUTH_SOCK
  // would be new. None of them may cross over.
  std::string printed = "XDG_RUNTIME_DIR=/theirs\nSSH_AUTH_SOCK=/agent\nHOME=/elsewhere\n";
  for (const auto& n : names) printed += n + "=m-" + n + "\n";
  manager(printed);
  // An empty value counts as missing, so GDK_BACKEND becomes m-GDK_BACKEND, while LANG has a value
  // and keeps it.
  Env env = NewEnv({"HOME=/h", "LANG=mine", "GDK_BACKEND=", "XDG_RUNTIME_DIR=/r"});
  Systemd sd(box_.runtime.string());
  sessionEnvironment(env, sd);
  std::vector<std::string> want = {"HOME=/h", "XDG_RUNTIME_DIR=/r"};
  for (const auto& n : names) want.push_back(n + "=" + (n == "LANG" ? "mine" : "m-" + n));
  // List is compared as a whole and in sorted order, so a name too many fails as surely as one too
  // few.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(env.List(), want);

  // An empty value from the manager fills nothing, yet the table's own empty entry must stay in
  // place. The quoted theme must arrive decoded, with its blanks.
  manager("WAYLAND_DISPLAY=\nXCURSOR_THEME=$'Bibata Modern Ice'\n");
  Env fill = NewEnv({"WAYLAND_DISPLAY="});
  Systemd again(box_.runtime.string());
  sessionEnvironment(fill, again);
  EXPECT_EQ(fill.List(), (std::vector<std::string>{"WAYLAND_DISPLAY=", "XCURSOR_THEME=Bibata Modern Ice"}));
}

TEST_F(ResolveTest, WhenTheTableIsStale) {
  const std::string managerNiri =
      "WAYLAND_DISPLAY=wayland-1\nXDG_CURRENT_DESKTOP=niri\nNIRI_SOCKET=/n\nUMBRIEL_SOCKET=/u\n"
      "HYPRLAND_INSTANCE_SIGNATURE=sig\nXCURSOR_SIZE=24\n";
  struct Case {
    std::string name, manager;
    std::vector<std::string> table;
    // No table below sets XCURSOR_SIZE, so finding 24 there afterwards proves that the manager's
    // values were taken.
    bool filled;  // XCURSOR_SIZE taken over
  } cases[] = {
      {"no session at all", managerNiri, {}, true},
      {"X11 alone", managerNiri, {"DISPLAY=:0"}, false},
      {"a desktop without display", managerNiri, {"XDG_CURRENT_DESKTOP=niri"}, false},
      {"niri without its socket", managerNiri, {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri"}, true},
      {"another display", managerNiri, {"WAYLAND_DISPLAY=wayland-2", "XDG_CURRENT_DESKTOP=niri"}, false},
      {"another desktop", managerNiri, {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=GNOME"}, false},
      {"desktop in another case", managerNiri, {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=NIRI"}, true},
      {"no compositor known", managerNiri, {"WAYLAND_DISPLAY=wayland-1"}, true},
      {"complete niri", managerNiri, {"WAYLAND_DISPLAY=wayland-1", "NIRI_SOCKET=/mine"}, false},
      {"hyprland without signature",
       managerNiri,
       {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=niri:Hyprland", "NIRI_SOCKET=/mine"},
       false},
      {"umbriel without socket",
       "WAYLAND_DISPLAY=wayland-1\nXDG_CURRENT_DESKTOP=umbriel\nXCURSOR_SIZE=24\n",
       {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=umbriel"},
       true},
      {"jay is never stale",
       "WAYLAND_DISPLAY=wayland-1\nXDG_CURRENT_DESKTOP=jay\nXCURSOR_SIZE=24\n",
       {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=jay"},
       false},
      {"the display as the manager quotes it",
       "WAYLAND_DISPLAY=$'wayland-1'\nXCURSOR_SIZE=24\n",
       {"WAYLAND_DISPLAY=wayland-1"},
       true},
  };
  for (const auto& c : cases) {
    manager(c.manager);
    Env env = NewEnv(c.table);
    Systemd sd(box_.runtime.string());
    // The addresses are compared because Resolve must return the caller's own table, not a copy.
    EXPECT_EQ(&Resolve(env, sd), &env);
    EXPECT_EQ(env.Get("XCURSOR_SIZE"), c.filled ? "24" : "") << c.name;
    // A missing cursor size alone would not reveal another name that slipped in, so the whole
    // table must equal a freshly built one.
    if (!c.filled) {
      EXPECT_EQ(env.List(), NewEnv(c.table).List()) << c.name;
    }
  }
}

TEST(ManagerValue, KeepsWhatIsNotOneWholeWord) {
  // In $'a\' the backslash escapes the last quote, so the word never closes; in $'a'b' it closes
  // too early. Both therefore stay as printed.
  const std::string kept[] = {
      "plain", "$'open", "$'", "$''x", "x$'a'", "$'a'b'", "$'a\\'", "'single'", "$\"d\"", "$'a'$'b'", "$ 'a'", "",
  };
  for (const auto& k : kept) EXPECT_EQ(managerValue(k), k) << k;
  EXPECT_EQ(managerValue("$''"), "");
  EXPECT_EQ(managerValue("$'it\\'s'"), "it's");
}

// Decoded words against bash's own $'...' (in a UTF-8 locale): the C and
// quote escapes, octal, hexadecimal and Unicode escapes of every length,
// control characters, a decoded NUL, unknown escapes and raw bytes.
TEST(ManagerValue, DecodesAsBashDoes) {
  std::vector<std::string> bodies = {
      "plain",
      "a b\tc",
      "\\a\\b\\e\\E\\f\\n\\r\\t\\v\\\\\\'\\\"\\?",
      "\\101\\0101\\7\\777\\18\\08",
      "\\x41\\x4a4\\x\\xg\\xFF\\xe9",
      "\\u00e9\\u41\\u\\uD800\\u20AC\\u7f\\u80\\u0800",
      "\\U0001F600\\U110000\\U7fffffff\\U80000000\\U\\U1\\U10000g",
      "\\ca\\cZ\\c?\\c\\\\x\\c1\\c[\\c\\'",
      "a\\x00b",
      "x\\c@y",
      "\\u0000z",
      "\\q\\%\\ \\$HOME `x` $(y) \"d\"",
      "\xC3\xA9\\u00e9\xFF\x80",
      "end\\\\",
      "/home/u/my dir:/usr/bin",
  };
  // Random words over the same pieces, in every order.
  const std::string pieces[] = {"a", " ", "\\", "\\\\", "\\'", "\\x", "\\u",  "\\U",  "\\c", "\\0", "7",
                                "f", "F", "g",  "?",    "\\e", "\\n", "\xC3", "\xA9", "\"",  "$"};
  // The fixed seed, used without a library distribution, gives the same words on every run, so a
  // failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string b;
    const int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) b += pieces[rng() % std::size(pieces)];
    // Only whole words: a quote that no backslash escapes would end the
    // word early, and a final lone backslash would escape the closing one.
    bool whole = true;
    // A backslash takes the next byte with it, whatever that is. The pieces hold a quote only
    // behind a backslash, but a lone backslash drawn before that piece gives \\', where the quote
    // is bare and the word is skipped.
    for (std::size_t j = 0; j < b.size() && whole; ++j) {
      if (b[j] == '\\')
        whole = ++j < b.size();
      else
        whole = b[j] != '\'';
    }
    if (!whole) continue;
    bodies.push_back(b);
  }
  std::string script;
  // A bash argument cannot hold a NUL, so a NUL after each word separates them reliably even when
  // a word contains newlines.
  for (const auto& b : bodies) script += "printf '%s\\0' $'" + b + "'\n";
  ASSERT_TRUE(std::filesystem::exists("/bin/bash"));
  testkit::RunOptions opts;
  opts.stdin_text = script;
  const auto r = testkit::run_process("/bin/bash", {"bash"}, {{"LC_ALL", "C.UTF-8"}, {"PATH", "/usr/bin:/bin"}}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> decoded;
  for (std::size_t start = 0, nul; (nul = r.out.find('\0', start)) != std::string::npos; start = nul + 1) {
    decoded.push_back(r.out.substr(start, nul - start));
  }
  // Words and results are paired by position, so a differing count must stop the test before the
  // loop indexes into both.
  ASSERT_EQ(decoded.size(), bodies.size()) << r.err;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(managerValue("$'" + bodies[i] + "'"), decoded[i]) << bodies[i];
  }
}

}  // namespace
}  // namespace nexil::session
