// The cursor sync against the real desktop programs where they can run
// in a sandbox (gsettings on its keyfile backend, coreutils' timeout),
// the stand-in user manager, and a recording bus activation tool.
#include "accel/niri/niriconfig/cursor_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fakes/systemctl_manager.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;

// The sandbox, gsettings on its keyfile backend.
struct Env : Editor {
  // These repeat the paths that the sync builds from the home directory, so moving either place in
  // the code fails the tests.
  fs::path envd = box.home / ".config" / "environment.d";
  fs::path icons = box.home / ".local" / "share" / "icons" / "default";

  // The keyfile backend keeps the settings in a plain file instead of the dconf database, so real
  // values can be written and read back in the sandbox.
  Env() { env.set("GSETTINGS_BACKEND", "keyfile"); }
  // Puts one real program into the sandbox's bin. Each test links just the ones it wants found,
  // since a missing program is a case of its own.
  void link_real(const std::string& name) { fs::create_symlink("/usr/bin/" + name, box.bin / name); }
  // What the settings hold now, read back by gsettings itself.
  std::string gsetting(const std::string& key) const {
    // Works on a copy of the box's variables and names the backend again, so that this read looks
    // where the sync's own gsettings wrote. The full path below makes it independent of what the
    // test linked.
    auto vars = box.env;
    vars["GSETTINGS_BACKEND"] = "keyfile";
    const auto r =
        testkit::run_process("/usr/bin/gsettings", {"gsettings", "get", "org.gnome.desktop.interface", key}, vars, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

TEST(CursorEnv, EnvironmentLinesMatchTheFormerScript) {
  // The rewrite of step 3 and 4 in Python, over texts with every kind of
  // line end and white space str.splitlines and str.strip know.
  const struct {
    std::string old;
    std::optional<std::string> theme, size;
  } cases[] = {
      {"", "Adwaita", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"A=1\n  XCURSOR_THEME=old\n\nB=2", "Bibata", "32"},
      {"XCURSOR_SIZE=24\nXCURSOR_SIZE=30\n", std::nullopt, "48"},
      {"XCURSOR_THEME=a\r\nXCURSOR_THEME=b\rC=3\n", "new", std::nullopt},
      {"\x1cXCURSOR_THEME=x\u0085Y=1\u2028XCURSOR_SIZE=2\u3000\n", "t", "9"},
      {"#XCURSOR_THEME=kept\nXCURSOR_THEMES=x\n \tXCURSOR_SIZE=1 \n", "T", "2"},
      {"XCURSOR_THEME=a\n", std::nullopt, "24"},
      {"\n\n", "T", std::nullopt},
  };
  // Each case travels as one line of three hex fields, because the texts hold the very line breaks
  // that would split the input. A value gets a + in front before it is encoded, which keeps a
  // given but empty one apart from an absent one, sent as -. An empty old text leaves an empty
  // first field, which split(" ") keeps.
  std::string input;
  for (const auto& c : cases) {
    input += testkit::hex(c.old) + " " + (c.theme ? testkit::hex("+" + *c.theme) : "-") + " " +
             (c.size ? testkit::hex("+" + *c.size) : "-") + "\n";
  }
  const auto want = testkit::split_lines(testkit::python(R"(
import sys
def arg(h):
    return None if h == "-" else bytes.fromhex(h).decode()[1:]
for line in sys.stdin.read().splitlines():
    old, theme, size = line.split(" ")
    old, theme, size = bytes.fromhex(old).decode(), arg(theme), arg(size)
    lines, tw, sw = [], False, False
    for l in old.splitlines():
        s = l.strip()
        if theme is not None and s.startswith("XCURSOR_THEME="):
            lines.append(f"XCURSOR_THEME={theme}"); tw = True
        elif size is not None and s.startswith("XCURSOR_SIZE="):
            lines.append(f"XCURSOR_SIZE={size}"); sw = True
        else:
            lines.append(l)
    if theme is not None and not tw: lines.append(f"XCURSOR_THEME={theme}")
    if size is not None and not sw: lines.append(f"XCURSOR_SIZE={size}")
    print(("\n".join(lines) + "\n").encode().hex())
)",
                                                         input));
  // Guards the indexing below in case the script printed too few lines. For one result traced
  // through, take the sixth case: U+001C, U+0085 and U+2028 all end lines for Python, so the text
  // splits into an empty line, XCURSOR_THEME=x, Y=1 and XCURSOR_SIZE=2 with a trailing U+3000.
  // With t and 9 this becomes an empty line, XCURSOR_THEME=t, Y=1 and XCURSOR_SIZE=9, all joined
  // by \n.
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& c = cases[i];
    // Compared as hex, so that a difference in white space or control characters can be seen in
    // the failure message.
    EXPECT_EQ(testkit::hex(detail::cursor_env_text(c.old, c.theme, c.size)), want[i]) << i;
  }
}

// One file changes in each case and the other keeps its bytes or stays absent. In the second case
// nexil.conf holds only a size and lacks a final newline; that is enough to choose it, the size
// line stays, and the theme is appended on a line of its own.
TEST(CursorEnv, ChoosesTheFileThatCarriesTheCursor) {
  const struct {
    const char* what;
    std::optional<std::string> nexil, cursor;  // existing files
    std::string want_nexil, want_cursor;       // afterwards; "" = absent
  } cases[] = {
      {"nothing there", std::nullopt, std::nullopt, "", "XCURSOR_THEME=Adwaita\n"},
      {"ours carries the size", "PATH=x\nXCURSOR_SIZE=24", "XCURSOR_THEME=other\n",
       "PATH=x\nXCURSOR_SIZE=24\nXCURSOR_THEME=Adwaita\n", "XCURSOR_THEME=other\n"},
      {"ours without the cursor", "GTK_THEME=x\n", "Q=1\nXCURSOR_THEME=old\n", "GTK_THEME=x\n",
       "Q=1\nXCURSOR_THEME=Adwaita\n"},
      {"the name is enough anywhere", "# XCURSOR_THEME= was here\n", std::nullopt,
       "# XCURSOR_THEME= was here\nXCURSOR_THEME=Adwaita\n", ""},
  };
  for (const auto& c : cases) {
    Env e;
    fs::create_directories(e.envd);
    if (c.nexil) write_file(e.envd / "nexil.conf", *c.nexil);
    if (c.cursor) write_file(e.envd / "cursor.conf", *c.cursor);
    ASSERT_TRUE(sync_cursor_env("Adwaita", std::nullopt)) << c.what;
    // Empty can stand for absent because a file written by the sync holds at least one newline.
    auto now = [&](const char* name) { return fs::exists(e.envd / name) ? read_file(e.envd / name) : ""; };
    EXPECT_EQ(now("nexil.conf"), c.want_nexil) << c.what;
    EXPECT_EQ(now("cursor.conf"), c.want_cursor) << c.what;
  }
}

// Without values there are no pairs, so publish returns before it even probes the manager. The
// environment file is still rewritten: from nothing it becomes a lone newline, and an existing
// text only gains the final newline it lacked.
TEST(CursorEnv, NothingGivenRewritesTheFileAndRunsNothing) {
  Env e;
  auto gs = e.box.fake("gsettings");
  auto bus = e.box.fake("dbus-update-activation-environment");
  ASSERT_TRUE(sync_cursor_env(std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(e.envd / "cursor.conf"), "\n");
  write_file(e.envd / "cursor.conf", "A=1\n\nB=2");
  ASSERT_TRUE(sync_cursor_env(std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(e.envd / "cursor.conf"), "A=1\n\nB=2\n");
  // Both programs could have been found, so an empty list means that neither was tried.
  EXPECT_TRUE(gs.calls().empty());
  EXPECT_TRUE(bus.calls().empty());
  EXPECT_FALSE(fs::exists(e.icons));
}

TEST(CursorEnv, GnomeSettingsAndTheUserManagerReceiveTheValues) {
  Env e;
  e.link_real("gsettings");
  e.link_real("timeout");
  fakesystemctl::Manager manager(e.box);
  // KEEP shows that variables not named in the call survive, and the old theme shows that a named
  // one is overwritten.
  manager.setEnvironment({{"KEEP", "1"}, {"XCURSOR_THEME", "old"}});
  auto bus = e.box.fake("dbus-update-activation-environment");

  ASSERT_TRUE(sync_cursor_env("Bibata-Modern", "32"));
  // gsettings prints a string value in single quotes and an integer without them.
  EXPECT_EQ(e.gsetting("cursor-theme"), "'Bibata-Modern'\n");
  EXPECT_EQ(e.gsetting("cursor-size"), "32\n");
  const auto env = manager.environment();
  EXPECT_EQ(env.at("XCURSOR_THEME"), "Bibata-Modern");
  EXPECT_EQ(env.at("XCURSOR_SIZE"), "32");
  EXPECT_EQ(env.at("KEEP"), "1");
  // The probe must come before the change, and both pairs go in a single call. The bus tool is
  // present as well, yet gets nothing once the manager has answered.
  const std::vector<std::string> verbs = {"show-environment", "set-environment"};
  EXPECT_EQ(manager.verbs(), verbs);
  EXPECT_EQ(manager.calls().back().argv,
            (std::vector<std::string>{"systemctl", "--user", "set-environment", "XCURSOR_THEME=Bibata-Modern",
                                      "XCURSOR_SIZE=32"}));
  EXPECT_TRUE(bus.calls().empty());
}

TEST(CursorEnv, TheBusTakesThePairsWhenTheManagerCannot) {
  const struct {
    const char* what;
    bool socket, timeout;
    std::optional<int> probe_exit;  // the scripted show-environment answer
  } cases[] = {
      {"no socket", false, true, std::nullopt},
      {"no timeout program", true, false, std::nullopt},
      {"the probe fails", true, true, 1},
  };
  // Each case breaks a different check of manager_reachable: the socket, the search for timeout,
  // and the exit status of the probe. Only the last gets as far as asking the manager, so only it
  // scripts an answer.
  for (const auto& c : cases) {
    Env e;
    if (c.timeout) e.link_real("timeout");
    fakesystemctl::Manager manager(e.box, {.socket = c.socket});
    if (c.probe_exit) manager.script("show-environment", {.exit_code = *c.probe_exit, .err = "Failed to connect"});
    auto bus = e.box.fake("dbus-update-activation-environment");
    ASSERT_TRUE(sync_cursor_env(std::nullopt, "24")) << c.what;
    const auto calls = bus.calls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"dbus-update-activation-environment", "XCURSOR_SIZE=24"}))
        << c.what;
    // A failed probe may itself stand among the verbs, so the test rules out set-environment and
    // not every call.
    for (const auto& verb : manager.verbs()) EXPECT_NE(verb, "set-environment") << c.what;
    EXPECT_FALSE(manager.environment().contains("XCURSOR_SIZE")) << c.what;
  }
  // Neither way there: nothing is published, and that is no failure.
  Env e;
  EXPECT_TRUE(sync_cursor_env("T", "24"));
  EXPECT_EQ(read_file(e.envd / "cursor.conf"), "XCURSOR_THEME=T\nXCURSOR_SIZE=24\n");
}

TEST(CursorEnv, IconThemeWrittenOnlyWhenItChanges) {
  const std::string adwaita = "[Icon Theme]\nName=Default\nComment=Default cursor theme\nInherits=Adwaita\n";
  Env e;
  ASSERT_TRUE(sync_cursor_env("Adwaita", std::nullopt));
  ASSERT_EQ(read_file(e.icons / "index.theme"), adwaita);
  // The contents would be equal after a needless rewrite too; the inode number tells a file left
  // alone from a new one put in its place.
  struct stat before{};
  ASSERT_EQ(::stat((e.icons / "index.theme").c_str(), &before), 0);
  // Adding a size changes the environment file but not index.theme, whose text depends on the
  // theme alone.
  ASSERT_TRUE(sync_cursor_env("Adwaita", "24"));
  struct stat after{};
  ASSERT_EQ(::stat((e.icons / "index.theme").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an equal index.theme was replaced";

  // Both values still reach the environment file; only the icon theme step is skipped, so
  // index.theme keeps inheriting from Adwaita.
  for (const char* skipped : {"", "default"}) {
    ASSERT_TRUE(sync_cursor_env(skipped, std::nullopt));
    EXPECT_EQ(read_file(e.icons / "index.theme"), adwaita) << skipped;
  }
  ASSERT_TRUE(sync_cursor_env("Bibata", std::nullopt));
  EXPECT_EQ(read_file(e.icons / "index.theme"), "[Icon Theme]\nName=Default\nComment=Default cursor theme\nInherits=Bibata\n");
}

TEST(CursorEnv, FailuresEndTheSyncWhereThePartsSay) {
  {
    // An unreadable index.theme (here a directory) is passed over.
    Env e;
    fs::create_directories(e.icons / "index.theme");
    EXPECT_TRUE(sync_cursor_env("Adwaita", std::nullopt));
  }
  {
    // One that is no text ends it, after the environment file was written.
    Env e;
    fs::create_directories(e.icons);
    write_file(e.icons / "index.theme", "\xff");
    auto r = sync_cursor_env("Adwaita", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()),
              "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte");
    EXPECT_EQ(read_file(e.envd / "cursor.conf"), "XCURSOR_THEME=Adwaita\n");
  }
  {
    Env e;
    // A directory of that name exists, so choose_env_file tries to read it and the sync ends
    // there, before its first write.
    fs::create_directories(e.envd / "cursor.conf");
    auto r = sync_cursor_env("Adwaita", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()),
              "IsADirectoryError: [Errno 21] Is a directory: '" + (e.envd / "cursor.conf").string() + "'");
  }
  {
    Env e;
    fs::remove_all(e.box.config);
    // With a plain file where the parent of environment.d belongs, makedirs fails as the first
    // step after the check of the values. gsettings is there to be found, so its empty list of
    // calls shows that the sync stopped.
    write_file(e.box.config, "not a directory");
    auto gs = e.box.fake("gsettings");
    auto r = sync_cursor_env("Adwaita", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), "NotADirectoryError: [Errno 20] Not a directory: '" + e.envd.string() + "'");
    EXPECT_TRUE(gs.calls().empty());
  }
}

TEST(CursorEnv, ValuesThatAreNotOneLineAreRefused) {
  const struct {
    std::optional<std::string> theme, size;
    std::string why;
  } cases[] = {
      {"Adwaita\nLD_PRELOAD=/tmp/x.so", std::nullopt, "cursor theme may not hold a line break"},
      {"Adwaita\u2028X=1", std::nullopt, "cursor theme may not hold a line break"},
      {"Adwaita\r", std::nullopt, "cursor theme may not hold a line break"},
      {std::nullopt, "24\u2029", "cursor size may not hold a line break"},
      {"ok", "24\x1b", "cursor size may not hold a control character (U+001B)"},
      {"a\tb", std::nullopt, "cursor theme may not hold a control character (U+0009)"},
  };
  // U+2028 and U+2029 count as line breaks like \r and \n, since cursor_env_text would split the
  // stored line at them on the next sync. Other control characters, even a tab, are refused with
  // their code point in the message.
  for (const auto& c : cases) {
    Env e;
    auto gs = e.box.fake("gsettings");
    // The same reason is wanted from both functions: bare from the refusal, and as the text of a
    // ValueError from the sync.
    EXPECT_EQ(cursor_refusal(c.theme, c.size), c.why);
    auto r = sync_cursor_env(c.theme, c.size);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(text_of(r.error()), "ValueError: " + c.why);
    // The check runs before makedirs, so not even the directory may appear.
    EXPECT_FALSE(fs::exists(e.envd));
    EXPECT_TRUE(gs.calls().empty());
  }
  // Their own syntax: quotes, backslashes, braces and semicolons pass.
  EXPECT_EQ(cursor_refusal("Th\"e\\me{;}", "24"), std::nullopt);
}

// Only a theme is given, so gsettings is started once and the sync waits through one limit of 10
// seconds; a size would add a second wait. The lower bound of 9 leaves some slack for the clock,
// and the upper one of 20 rules out two full waits.
TEST(CursorEnv, AProgramThatNeverAnswersIsKilledAtItsLimit) {
  Env e;
  auto gs = e.box.fake("gsettings");
  gs.answer({.hang = true});
  auto bus = e.box.fake("dbus-update-activation-environment");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sync_cursor_env("Adwaita", std::nullopt));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(20));
  // The sync went on past it.
  EXPECT_EQ(bus.calls().size(), 1u);
  EXPECT_TRUE(fs::exists(e.icons / "index.theme"));
}

}  // namespace
}  // namespace accel::niriconfig
