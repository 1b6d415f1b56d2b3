/*
 * Builds finished install runs by hand, prints their closing card into a string and compares its
 * text, width, colours and exit code with what is expected; two further tests call the log quoting
 * and the session naming directly. EndedRun supplies the stages and the view that points at them,
 * and the fixture's print hands that view to Summary with a log path. Paths, session files and the
 * session probe are steered through the environment and a sandbox. Such changes last until the
 * test ends, so their order within a test matters.
 */
#include "nexil/installer/summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/hooks.h"
#include "nexil/ui/textwidth.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

constexpr Status P = Status::Pending, R = Status::Running, D = Status::Done, F = Status::Failed,
                 S = Status::Skipped;

// The guided install's five stages, each ended as given, with its warnings.
struct Ended {
  Status status;
  V warnings = {};
};

// A run as the view leaves it once its loop is over.
struct EndedRun {
  // Owns the stages that view.stages points into. The view of a copied run would still point at
  // the source's stages, so pass runs by reference.
  std::vector<Stage> stages;
  Progress view;

  // Takes at most five entries in `ended`, as titles has five rows; a shorter list gives the first
  // stages, so {{D}, {F}} is conflicts and deps.
  EndedRun(std::vector<Ended> ended, bool stopped, std::optional<std::string> err, V reboot = {}) {
    static const char* const titles[][2] = {{"conflicts", "Checking what is here"},
                                            {"deps", "Packages"},
                                            {"system", "System setup"},
                                            {"files", "Shell and configs"},
                                            {"finish", "Finishing up"}};
    // Sized once, before the loop takes addresses: growing the vector later could move the stages
    // and leave the pointers in the view dangling.
    stages.resize(ended.size());
    for (std::size_t i = 0; i < ended.size(); ++i) {
      stages[i].Key = titles[i][0];
      stages[i].Title = titles[i][1];
      stages[i].Expected = 10s;
      stages[i].Status = ended[i].status;
      stages[i].Warnings = ended[i].warnings;
      view.stages.push_back(&stages[i]);
    }
    view.job = "install";
    view.Stopped = stopped;
    view.Err = std::move(err);
    // 754.4 seconds are 12 minutes (720) and 34.4 seconds, which the card shows as "12m 34s".
    view.Elapsed = 754'400ms;
    view.Reboot = std::move(reboot);
  }
};

// Gives a test a sandboxed home and system root with no session running. env_ is declared after
// box_, so it is destroyed first, while the directories its values name are still there.
class SummaryTest : public testing::Test {
 protected:
  SummaryTest() {
    env_.set("HOME", box_.home.c_str());
    env_.set("PATH", box_.env["PATH"].c_str());
    env_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "system").c_str());
    // No compositor session of its own: the shell is not running.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE",
                             "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
      env_.set(name, nullptr);
    }
  }

  // The session files are looked for under the test root, which only a
  // build with the test hooks honours.
  static bool sessionsUnderTestRoot() { return base::kTestHooks; }

  // Writes the same content to each file, so a session can be told only by its file name. Files
  // from an earlier call stay until a test removes them.
  void installSessions(const V& files) {
    for (const auto& f : files) testkit::write_file(box_.root / "system/usr/share/wayland-sessions" / f, "[Desktop Entry]\n");
  }

  // The hyprland session of this process answers its probe.
  void shellRunning() {
    // The variables and the hyprctl that answers belong together. They stay for the rest of the
    // test, so a card for a shell that is not running has to be printed before this.
    env_.set("XDG_CURRENT_DESKTOP", "Hyprland");
    env_.set("HYPRLAND_INSTANCE_SIGNATURE", "abc");
    box_.fake("hyprctl").answer({.out = "[]\n"});
  }

  std::string logIn(const std::string& text) {
    fs::path p = box_.state / "nexil/install/2026-12-28-014502.log";
    testkit::write_file(p, text);
    return p.string();
  }

  struct Printed {
    int code;
    std::string out;
  };
  // Defaults to 80 columns and no escape sequences, so that the expected cards can be plain text.
  static Printed print(const EndedRun& run, const std::string& log, int columns = 80,
                       ui::Profile profile = ui::Profile::NoTTY, const ui::Theme& t = ui::Stock(true)) {
    base::proc::StringWriter out;
    int code = Summary(run.view, log, t, out, columns, profile);
    return {code, out.text()};
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

// The stop flag alone decides here: no stage failed and no error is set, yet the code is 1. The
// log's "all fine" stays off the card of a stopped run.
TEST_F(SummaryTest, StoppedRunSaysSoEvenAfterTheScriptExitedZero) {
  EndedRun run({{D}, {D, {"mirror list is old"}}, {D}, {S}, {S}}, true, std::nullopt);
  auto got = print(run, logIn("all fine\n"));
  EXPECT_EQ(got.code, 1);
  // The literal opens with a line feed and closes with two, so the comparison also covers the
  // blank lines above and below the card.
  EXPECT_EQ(got.out, R"(
  ╭────────────────────────────────────────────────────────────────────────────╮
  │  Install stopped.                                                          │
  │  What already ran stays. Running nexil install again is safe.              │
  │                                                                            │
  │  Worth a look (1)                                                          │
  │  • mirror list is old                                                      │
  │                                                                            │
  │  Full log  ~/.local/state/nexil/install/2026-12-28-014502.log              │
  │  Checkup   nexil doctor                                                    │
  │  The rest  nexil, and type what you want to do                             │
  ╰────────────────────────────────────────────────────────────────────────────╯

)");
}

TEST_F(SummaryTest, FailureBeforeTheFirstStageQuotesTheLog) {
  // An error without a failed stage leaves no stage to name, hence "before it started". Two of the
  // three log lines carry the runner's tag, so one is quoted, without its colour codes.
  EndedRun run({{S}, {S}, {S}, {S}, {S}}, false, "exit status 1");
  auto got = print(run, logIn("[nexil] start: setup install -y\n"
                              "\x1b[31merror:\x1b[0m do not run this as root\n"
                              "[nexil] error: setup exited with status 1\n"));
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.out, R"(
  ╭────────────────────────────────────────────────────────────────────────────╮
  │  The install stopped before it started.                                    │
  │  │ error: do not run this as root                                          │
  │  Running nexil install again is safe once that is sorted.                  │
  │                                                                            │
  │  Full log  ~/.local/state/nexil/install/2026-12-28-014502.log              │
  │  Checkup   nexil doctor                                                    │
  │  The rest  nexil, and type what you want to do                             │
  ╰────────────────────────────────────────────────────────────────────────────╯

)");
}

// The title "Shell and configs" enters the sentence with a small first letter. Warnings of the
// second stage and of the failed fourth one share a single list.
TEST_F(SummaryTest, FailedStageIsNamedWithTheLastMeaningfulLines) {
  EndedRun run({{D}, {D, {"fonts-noto is not in the repositories, so the shell falls back to the system font"}}, {D},
           {F, {"foot.ini kept as it was"}}, {S}},
          false, "exit status 3");
  std::string log;
  // These eight lines and the rsync line make nine worth quoting. The card takes the last six, so
  // parts 1 to 3 drop out; the blank and tagged lines further down do not use up places.
  for (int i = 1; i <= 8; ++i) log += "  copying part " + std::to_string(i) + "\n";
  log += "\x1b[1;31mrsync: write failed: No space left on device\x1b[0m\r\n"
         "\n"
         "[nexil] stage: files\n"
         "   \t\n"
         "[nexil] error: exit status 3\n";
  auto got = print(run, logIn(log));
  EXPECT_EQ(got.code, 1);
  // The text is 72 columns wide, of which a bullet takes 2. The first warning breaks after "back
  // to the", 69 columns in, since "system" would bring it to 76, past the 70 left.
  EXPECT_EQ(got.out, R"(
  ╭────────────────────────────────────────────────────────────────────────────╮
  │  The install stopped at shell and configs.                                 │
  │  │ copying part 4                                                          │
  │  │ copying part 5                                                          │
  │  │ copying part 6                                                          │
  │  │ copying part 7                                                          │
  │  │ copying part 8                                                          │
  │  │ rsync: write failed: No space left on device                            │
  │  Running nexil install again is safe once that is sorted.                  │
  │                                                                            │
  │  Worth a look (2)                                                          │
  │  • fonts-noto is not in the repositories, so the shell falls back to the   │
  │    system font                                                             │
  │  • foot.ini kept as it was                                                 │
  │                                                                            │
  │  Full log  ~/.local/state/nexil/install/2026-12-28-014502.log              │
  │  Checkup   nexil doctor                                                    │
  │  The rest  nexil, and type what you want to do                             │
  ╰────────────────────────────────────────────────────────────────────────────╯

)");
}

TEST_F(SummaryTest, SuccessWithRebootNotesNamesTheInstalledSessions) {
  if (!sessionsUnderTestRoot()) GTEST_SKIP() << "built without the test hooks";
  installSessions({"niri.desktop", "jay.desktop"});
  // Reboot notes stand as bullets under the headline and are not counted as warnings, so "Worth a
  // look" is absent. The second note's first line fills exactly the 70 columns beside a bullet.
  EndedRun run({{D}, {D}, {D}, {D}, {D}}, false, std::nullopt,
          {"The kernel was updated.", "Your user joined the input and video groups, which takes effect at the next login"});
  auto got = print(run, logIn(""));
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, R"(
  ╭────────────────────────────────────────────────────────────────────────────╮
  │  nexil is installed. Restart before using it. Took 12m 34s.                │
  │  • The kernel was updated.                                                 │
  │  • Your user joined the input and video groups, which takes effect at the  │
  │    next login                                                              │
  │  Then pick Niri or Jay at the login screen.                                │
  │                                                                            │
  │  Full log  ~/.local/state/nexil/install/2026-12-28-014502.log              │
  │  Checkup   nexil doctor                                                    │
  │  The rest  nexil, and type what you want to do                             │
  ╰────────────────────────────────────────────────────────────────────────────╯

)");
}

TEST_F(SummaryTest, SuccessWithoutRebootNotesFollowsTheSessionProbe) {
  if (!sessionsUnderTestRoot()) GTEST_SKIP() << "built without the test hooks";
  EndedRun run({{D}, {D}, {D}, {D}, {D}}, false, std::nullopt);
  const std::string card = R"(
  ╭────────────────────────────────────────────────────────────────────────────╮
  │  nexil is installed. Took 12m 34s.                                         │
  │  ADVICE│
  │                                                                            │
  │  Full log  ~/.local/state/nexil/install/2026-12-28-014502.log              │
  │  Checkup   nexil doctor                                                    │
  │  The rest  nexil, and type what you want to do                             │
  ╰────────────────────────────────────────────────────────────────────────────╯

)";
  auto withAdvice = [&](const std::string& advice) {
    std::string want = card;
    // From the text's left edge to the border are 74 columns, 72 of text and 2 of padding, so the
    // 42 characters of the first advice get 32 blanks. Bytes are counted: advice must be ASCII and
    // at most 74 long.
    want.replace(want.find("ADVICE"), 6, advice + std::string(74 - advice.size(), ' '));
    return want;
  };
  // Has to come before shellRunning, whose settings would change this card. No session file is
  // installed, so the name falls back to Niri.
  auto notRunning = print(run, logIn(""));
  EXPECT_EQ(notRunning.code, 0);
  EXPECT_EQ(notRunning.out, withAdvice("Log out and pick Niri at the login screen."));

  shellRunning();
  auto running = print(run, logIn(""));
  EXPECT_EQ(running.code, 0);
  EXPECT_EQ(running.out, withAdvice("The shell is already running on the new files."));
}

// The card's lines from the one that begins with `from` up to the one before
// the one that begins with `to`, without the border and the padding.
V cardLines(const std::string& card, std::string_view from, std::string_view to) {
  V out;
  bool in = false;
  for (const auto& line : testkit::split_lines(card)) {
    std::string_view inner = line;
    if (!inner.starts_with("  │  ")) continue;
    inner.remove_prefix(std::string_view("  │  ").size());
    // Five bytes, as the border sign takes three in UTF-8. The card must be printed without
    // colours, or the prefix test above matches no line.
    inner.remove_suffix(std::string_view("  │").size());
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    // Testing `from` first means that a line beginning with `to` ends the search only once the
    // range has begun. Empty lines inside the range are kept as "".
    if (inner.starts_with(from)) in = true;
    if (in && inner.starts_with(to)) break;
    if (in) out.emplace_back(inner);
  }
  return out;
}

TEST_F(SummaryTest, ShowsFiveWarningsAndCountsTheRest) {
  struct Case {
    int warnings;
    V want;
  };
  // At most five are shown: 5 warnings need no closing line, 6 leave 6 - 5 = 1 and 12 leave 7. The
  // trailing "" is the card's empty line before the log.
  const Case cases[] = {
      {5, {"Worth a look (5)", "• warning 1", "• warning 2", "• warning 3", "• warning 4", "• warning 5", ""}},
      {6,
       {"Worth a look (6)", "• warning 1", "• warning 2", "• warning 3", "• warning 4", "• warning 5",
        "… and 1 more in the log", ""}},
      {12,
       {"Worth a look (12)", "• warning 1", "• warning 2", "• warning 3", "• warning 4", "• warning 5",
        "… and 7 more in the log", ""}},
  };
  for (const auto& c : cases) {
    // Spread over stages, so the order is stage after stage.
    V first, last;
    for (int i = 1; i <= c.warnings; ++i) (i <= 2 ? first : last).push_back("warning " + std::to_string(i));
    EndedRun run({{D, first}, {D}, {D}, {D, last}, {D}}, false, std::nullopt);
    auto got = print(run, logIn(""));
    EXPECT_EQ(got.code, 0) << c.warnings << " warnings after a success";
    EXPECT_EQ(cardLines(got.out, "Worth a look", "Full log"), c.want) << got.out;
  }
}

TEST_F(SummaryTest, LogPathShowsTheHomeAsTilde) {
  struct Case {
    std::string home;
    std::string log;
    std::string want;
  };
  const std::string home = box_.home.string();
  // The home is replaced only as a whole directory: its sibling home + "-other" begins with the
  // same letters and stays in full. An empty HOME shortens nothing.
  const Case cases[] = {
      {home, home + "/.local/state/nexil/install/a.log", "Full log  ~/.local/state/nexil/install/a.log"},
      {home, "/var/tmp/nexil/install/a.log", "Full log  /var/tmp/nexil/install/a.log"},
      {home, home + "-other/a.log", "Full log  " + home + "-other/a.log"},
      {"", home + "/a.log", "Full log  " + home + "/a.log"},
  };
  for (const auto& c : cases) {
    env_.set("HOME", c.home.c_str());
    EndedRun run({{D}, {D}, {D}, {D}, {D}}, false, std::nullopt);
    EXPECT_EQ(cardLines(print(run, c.log).out, "Full log", "Checkup"), V{c.want}) << c.log;
  }
}

TEST_F(SummaryTest, CardFitsTheTerminalUpToNinetySixColumns) {
  struct Case {
    int columns;
    int cardWidth;  // every line of the card, margin included
  };
  // Margin, borders and padding take 2 + 2 + 4 = 8 columns and the text keeps at least one, so a
  // terminal of 5 columns still gets a card of 9. From 96 columns on the card stops growing.
  const Case cases[] = {{80, 80}, {96, 96}, {97, 96}, {120, 96}, {30, 30}, {5, 9}};
  // Words far longer than the text must be broken inside, or their lines would push the border
  // out.
  EndedRun run({{D}, {D, {std::string(200, 'w') + " and a tail of words that wrap"}}, {D}, {D}, {D}}, false,
          std::nullopt, {"Restart: " + std::string(300, 'r')});
  for (const auto& c : cases) {
    auto got = print(run, "/var/tmp/x.log", c.columns);
    V lines = testkit::split_lines(got.out);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lines.back(), "");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(ui::DisplayWidth(lines[i]), c.cardWidth) << c.columns << " columns, line " << i << ": " << lines[i];
    }
  }
}

TEST_F(SummaryTest, BorderColourFollowsTheOutcome) {
  const ui::Theme t = ui::Stock(true);
  // Margin, colour sequence and corner, the start of the card's top line. ColorSGR gives the
  // parameters alone, so the escape and the closing m are added here.
  auto border = [](ui::Color c) { return "  \x1b[" + ui::ColorSGR(c, false, ui::Profile::TrueColor) + "m╭"; };
  struct Case {
    const char* what;
    EndedRun run;
    ui::Color colour;
    int code;
  };
  // A stop outranks a failed stage and an error. Without a stop, either of those is enough for a
  // failure, while warnings leave a success as it is.
  Case cases[] = {
      {"stopped after exit 0", EndedRun({{D}, {S}}, true, std::nullopt), t.Warning, 1},
      {"stopped with an error", EndedRun({{F}, {S}}, true, "signal: interrupt"), t.Warning, 1},
      {"failed stage", EndedRun({{D}, {F}}, false, "exit status 2"), t.Error, 1},
      {"failed before any stage", EndedRun({{S}, {S}}, false, "exit status 2"), t.Error, 1},
      {"failed stage without error", EndedRun({{F}, {D}}, false, std::nullopt), t.Error, 1},
      {"success", EndedRun({{D}, {D}}, false, std::nullopt), t.Success, 0},
      {"success with warnings", EndedRun({{D, {"w"}}, {D}}, false, std::nullopt), t.Success, 0},
  };
  for (auto& c : cases) {
    auto got = print(c.run, "/var/tmp/x.log", 80, ui::Profile::TrueColor, t);
    EXPECT_EQ(got.code, c.code) << c.what;
    EXPECT_TRUE(got.out.starts_with("\n" + border(c.colour))) << c.what << ": " << got.out;
  }
}

TEST_F(SummaryTest, StylesTheTextInTheThemeColours) {
  const ui::Theme t = ui::Stock(false);
  EndedRun run({{D, {"check this"}}, {D}}, false, std::nullopt);
  auto fg = [](ui::Color c) { return "\x1b[" + ui::ColorSGR(c, false, ui::Profile::TrueColor) + "m"; };
  auto got = print(run, "/var/tmp/x.log", 80, ui::Profile::TrueColor, t);
  // The m before "nexil" ends the escape sequence and is not text; the 1 in front makes the
  // headline bold. Sequence and text are joined directly, so a style that starts elsewhere is not
  // found.
  for (const std::string& piece : {"\x1b[1;" + ui::ColorSGR(t.Text, false, ui::Profile::TrueColor) + "mnexil is installed.",
                                   fg(t.Muted) + "Took 12m 34s.", fg(t.Warning) + "Worth a look (1)",
                                   fg(t.Muted) + "• ", fg(t.Muted) + "check this", fg(t.Faint) + "Full log  ",
                                   fg(t.Muted) + "/var/tmp/x.log", fg(t.Faint) + "Checkup   "}) {
    EXPECT_NE(got.out.find(piece), std::string::npos) << piece;
  }
  // NO_COLOR keeps the bold and drops every colour.
  auto plain = print(run, "/var/tmp/x.log", 80, ui::Profile::Ascii, t);
  EXPECT_NE(plain.out.find("\x1b[1mnexil is installed.\x1b[0m"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("38;"), std::string::npos) << plain.out;
}

TEST(LastLines, QuotesTheLastMeaningfulOutputLines) {
  struct Case {
    const char* what;
    std::string log;
    int n;
    V want;
  };
  // Exactly 1 MiB, the length at which a line is cut: with "yz" behind it the line comes back as
  // two entries.
  const std::string big(1 << 20, 'x');
  // The tag includes its blank, so "[nexil]" and "[nexil]x" count as output, and it is looked for
  // once escapes and leading blanks are gone. The no-break space, written as its two UTF-8 bytes,
  // is trimmed like a blank. A hyperlink loses its sequences and keeps its text.
  const Case cases[] = {
      {"fewer than asked", "one\ntwo\n", 6, {"one", "two"}},
      {"the last ones in file order", "1\n2\n3\n4\n", 2, {"3", "4"}},
      {"event and blank lines skipped", "out 1\n[nexil] stage: files\nout 2\n\n  \t \n[nexil] error: x\n\n", 6,
       {"out 1", "out 2"}},
      {"an event tag after escapes and blanks", "  \x1b[2m[nexil] done\x1b[0m\nkept\n", 6, {"kept"}},
      {"\"[nexil]\" alone is output", "[nexil]\n[nexil]x\n", 6, {"[nexil]", "[nexil]x"}},
      {"escape sequences removed", "\x1b[1;31mred\x1b[0m \x1b]8;;http://x\x07link\x1b]8;;\x07\n", 6, {"red link"}},
      {"blanks trimmed, inner kept", " \t a  b \r\n\xc2\xa0nbsp\xc2\xa0\n", 6, {"a  b", "nbsp"}},
      {"no final line feed", "a\nlast", 6, {"a", "last"}},
      {"a line over 1 MiB in pieces", big + "yz\nend\n", 3, {big, "yz", "end"}},
      {"empty file", "", 6, {}},
      {"nothing asked", "a\n", 0, {}},
  };
  testkit::Sandbox box;
  for (const auto& c : cases) {
    fs::path p = box.root / "run.log";
    testkit::write_file(p, c.log);
    EXPECT_EQ(lastLines(p.string(), c.n), c.want) << c.what;
  }
  EXPECT_EQ(lastLines((box.root / "missing.log").string(), 6), V{});
  // On Linux a directory can be opened for reading and fails at the read, unlike the missing file
  // above, which fails to open.
  EXPECT_EQ(lastLines(box.root.string(), 6), V{}) << "a directory";
}

TEST_F(SummaryTest, LoginSessionsNamesTheInstalledOnesInTableOrder) {
  if (!sessionsUnderTestRoot()) GTEST_SKIP() << "built without the test hooks";
  struct Case {
    V files;
    std::string want;
  };
  // The order stays Niri, Umbriel, Hyprland, Jay however the files are listed, with "or" before
  // the last name. A session outside that set, such as sway, is left out.
  const Case cases[] = {
      {{}, "Niri"},
      {{"hyprland.desktop"}, "Hyprland"},
      {{"jay.desktop", "niri.desktop"}, "Niri or Jay"},
      {{"jay.desktop", "hyprland.desktop", "umbriel.desktop", "niri.desktop"}, "Niri, Umbriel, Hyprland or Jay"},
      {{"sway.desktop", "jay.desktop"}, "Jay"},
  };
  for (const auto& c : cases) {
    // Files of the case before would otherwise add their sessions to this one.
    fs::remove_all(box_.root / "system");
    installSessions(c.files);
    EXPECT_EQ(loginSessions(), c.want);
  }
}

}  // namespace
}  // namespace nexil::installer
