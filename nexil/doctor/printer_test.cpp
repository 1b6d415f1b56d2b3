/*
 * Holds the doctor report to the text it should draw, to the exact byte wherever colours and
 * timing allow. In the in-memory tests a helper builds a StepResult or Summary, a short-lived
 * printer writes it to a StringWriter, and the result is compared with a literal or a rebuilt
 * card. The spinner draws from its own thread, so its tests stop it, or wait for text on a screen,
 * before they judge the output. The tmux fixture runs a separate driver program in a terminal pane
 * and lets it go on past the spinner by creating a go file.
 */
#include "nexil/doctor/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "nexil/ui/color.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/tmux_pane.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Line line(const char* level, std::string text, std::string fix = {}) {
  return Line{.Level = level, .Text = std::move(text), .Fix = std::move(fix), .mend = {}};
}

// The ID can be one constant because the expected texts carry only the number, the title or lines,
// and the marks.
StepResult result(int n, const char* title, const char* status, std::vector<Line> lines) {
  return StepResult{.N = n, .ID = "id", .Title = title, .Status = status, .Lines = std::move(lines), .Missing = {}};
}

class DoctorPrinter : public testing::Test {
 protected:
  void SetUp() override { env_.set("NEXIL_CHARM_COLORS", "1"); }

  // NoTTY keeps colour sequences out of the text, and a printer that is not live starts no
  // spinner, so the writer holds the finished step as soon as the statement ends.
  std::string printed(const StepResult& r) {
    base::proc::StringWriter w;
    printer(w, 26, ui::Profile::NoTTY, false).step(r);
    return w.text();
  }

  // Steps stays empty while the counts are set, so the card has to take its numbers from the
  // Summary and not by counting steps.
  std::string summarised(const char* mode, Summary s, ui::Profile profile = ui::Profile::NoTTY) {
    base::proc::StringWriter w;
    Report report{.Schema = 1, .Mode = mode, .OS = "", .Runtime = "", .Repo = "", .Steps = {}, .Summary = s};
    printer(w, 26, profile, false).summary(report);
    return w.text();
  }

  testkit::ScopedEnv env_;
};

TEST(DoctorPrinterText, HeadingsAndLineTexts) {
  // The leading "Checking " and trailing dots go and the first letter is raised. "Checking ..."
  // would have nothing left after that, so it must come back whole, dots included.
  const std::pair<const char*, const char*> headings[] = {
      {"Checking the compositor", "The compositor"},
      {"Checking fonts", "Fonts"},
      {"Checking Quickshell/Qt ABI", "Quickshell/Qt ABI"},
      {"Checking wallpapers...", "Wallpapers"},
      {"Checking ", "Checking "},
      {"Checking ...", "Checking ..."},
      {"", ""},
      {"already plain", "Already plain"},
  };
  for (const auto& [title, want] : headings) EXPECT_EQ(heading(title), want) << title;

  // Only "fixed" and "fixable" add words to the text. A fixable line shows what is wrong now, and
  // its Fix text stays out of the report.
  EXPECT_EQ(lineText(line("fixed", "Launcher installed")), "Fixed: Launcher installed");
  EXPECT_EQ(lineText(line("fixable", "Launcher missing", "Launcher installed")),
            "Launcher missing (nexil doctor fixes it)");
  for (const char* level : {"pass", "fail", "warn", "info", "hint"})
    EXPECT_EQ(lineText(line(level, "as it is")), "as it is") << level;
}

TEST_F(DoctorPrinter, StepsAsOneLineOrAsATreeUnderTheMark) {
  struct Case {
    const char* name;
    StepResult r;
    std::string want;
  };
  // A step with a single line is shown as that line, after the status mark and without its title;
  // a lone hint is the exception and still gets a heading and a tree. Numbers are right-aligned in
  // four columns. An unknown status leaves its mark empty but keeps the spaces around it, hence
  // four spaces after the 9. In a text of two lines the shorter one is padded to the longer:
  // "first" gets one space to match "second".
  const Case cases[] = {
      {"one pass line", result(4, "Checking critical files", "pass", {line("pass", "Critical files present")}),
       "   4  ✓  Critical files present\n"},
      {"one fixed line", result(6, "Checking launcher", "fixed", {line("fixed", "Launcher installed")}),
       "   6  ✓  Fixed: Launcher installed\n"},
      {"one fixable line", result(12, "Checking the compositor", "fixable", {line("fixable", "niri not set up", "x")}),
       "  12  !  niri not set up (nexil doctor fixes it)\n"},
      {"one info line, skipped", result(7, "Checking user config", "skip", {line("info", "Not built")}),
       "   7  →  Not built\n"},
      {"two fail lines", result(4, "Checking critical files", "fail", {line("fail", "a missing"), line("fail", "b missing")}),
       "   4  ✗  Critical files\n"
       "      ├── ✗ a missing\n"
       "      ╰── ✗ b missing\n"},
      {"every kind of line", result(19, "Checking Qt theming", "fixable",
                                    {line("pass", "p"), line("warn", "w"), line("info", "i"), line("fixable", "f", "F"),
                                     line("fixed", "d"), line("hint", "run this"), line("fail", "x")}),
       "  19  !  Qt theming\n"
       "      ├── ✓ p\n"
       "      ├── ! w\n"
       "      ├── → i\n"
       "      ├── ! f (nexil doctor fixes it)\n"
       "      ├── ✓ Fixed: d\n"
       "      ├── run this\n"
       "      ╰── ✗ x\n"},
      {"hint only", result(2, "Checking fonts", "pass", {line("hint", "fc-cache -f")}),
       "   2  ✓  Fonts\n"
       "      ╰── fc-cache -f\n"},
      {"no lines", result(26, "Checking session services", "pass", {}), "  26  ✓  Session services\n"},
      {"unknown status and a text of two lines",
       result(9, "Checking version tracking", "odd", {line("fail", "first\nsecond"), line("warn", "w")}),
       "   9    Version tracking\n"
       "      ├── ✗ first \n"
       "      │  second\n"
       "      ╰── ! w\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.r), c.want) << c.name;
}

TEST_F(DoctorPrinter, TheHeaderForEachMode) {
  for (bool fix : {true, false}) {
    base::proc::StringWriter w;
    printer(w, 26, ui::Profile::NoTTY, false).header(fix);
    EXPECT_EQ(w.text(), fix ? "\n   nexil doctor   checking your install, fixing what it can\n\n"
                            : "\n   nexil doctor   checking your install\n\n");
  }
}

// The card as drawn without colours: an empty line, then the lines in a
// rounded box two columns in, padded two columns on each side.
std::string card(const std::vector<std::string>& lines) {
  // Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "✗" takes
  // three bytes but one column, so size() would make the padding too short.
  auto width = [](const std::string& t) {
    return static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::size_t inner = 0;
  for (const std::string& l : lines) inner = std::max(inner, width(l));
  std::string bar;
  // The 4 is the two columns of padding on each side. "3 passed  ·  0 fixable  ·  0 failed" is 35
  // columns wide, so its bar has 39 dashes, and "Everything looks good." with 22 columns is filled
  // up with 13 spaces. The dash is several bytes long, so it has to be appended as a string.
  for (std::size_t i = 0; i < inner + 4; ++i) bar += "─";
  std::string out = "\n  ╭" + bar + "╮\n";
  // inner is the widest line, so the subtraction cannot wrap below zero.
  for (const std::string& l : lines) out += "  │  " + l + std::string(inner - width(l), ' ') + "  │\n";
  return out + "  ╰" + bar + "╯\n";
}

TEST_F(DoctorPrinter, TheSummaryCardSaysWhatIsLeft) {
  const std::string again = "Run nexil doctor without --check and it fixes what is marked !.";
  struct Case {
    const char* name;
    const char* mode;
    Summary s;
    std::vector<std::string> want;
  };
  // The middle count depends on the mode: "fixable" when checking, "fixed" when fixing. The advice
  // to run again without --check belongs to check mode only, and follows the sentence about
  // failures when there are both. Fixable lines left over in fix mode are not counted on the card,
  // and its second line is then blank.
  const Case cases[] = {
      {"all good", "check", {.Passed = 3}, {"3 passed  ·  0 fixable  ·  0 failed", "Everything looks good."}},
      {"all good in fix mode", "fix", {.Passed = 3}, {"3 passed  ·  0 fixed  ·  0 failed", "Everything looks good."}},
      {"fixed it all", "fix", {.Passed = 5, .Fixed = 2},
       {"5 passed  ·  2 fixed  ·  0 failed", "Fixed it all. If something still looks wrong: nexil restart"}},
      {"failures and fixable lines in check mode", "check", {.Passed = 1, .Fixable = 2, .Failed = 1},
       {"1 passed  ·  2 fixable  ·  1 failed", "Some issues need a hand: the lines marked ✗ say what.", again}},
      {"only fixable lines in check mode", "check", {.Fixable = 1}, {"0 passed  ·  1 fixable  ·  0 failed", again}},
      {"fixable lines left in fix mode", "fix", {.Fixable = 1}, {"0 passed  ·  0 fixed  ·  0 failed", ""}},
      {"failures in fix mode", "fix", {.Passed = 1, .Fixed = 1, .Failed = 3},
       {"1 passed  ·  1 fixed  ·  3 failed", "Some issues need a hand: the lines marked ✗ say what."}},
  };
  for (const Case& c : cases) EXPECT_EQ(summarised(c.mode, c.s), card(c.want)) << c.name;
}

TEST_F(DoctorPrinter, CountsAboveZeroAreBoldInTheirColourAndTheCardTakesTheVerdictsColour) {
  const ui::Profile p = ui::Profile::TrueColor;
  const ui::Theme t = ui::Current();
  // The expected pieces go through the same Style and the current theme, so a change of theme
  // colours does not break the test, while a count drawn in the wrong role does.
  auto bold = [&](ui::Color c, const char* text) { return ui::Style{}.Bold().Foreground(c).Render(text, p); };
  auto faint = [&](const char* text) { return ui::Style{}.Foreground(t.Faint).Render(text, p); };
  // The colour sequence must stand directly before the corner, which ties it to the border and not
  // to some text inside the card.
  auto border = [&](ui::Color c) { return "\x1b[" + ui::ColorSGR(c, false, p) + "m╭"; };
  struct Case {
    const char* mode;
    Summary s;
    std::vector<std::string> shown, hidden;
    ui::Color colour;
  };
  // A failure outranks what was fixed, so two fixed and one failed give an Error border. A count
  // of zero is faint whatever it counts, as are the separators.
  const Case cases[] = {
      {"check", {.Passed = 2, .Fixable = 1},
       {bold(t.Success, "2 passed"), bold(t.Warning, "1 fixable"), faint("0 failed"), faint("  ·  ")},
       {"fixed"}, t.Warning},
      {"fix", {.Fixed = 2, .Failed = 1},
       {faint("0 passed"), bold(t.Success, "2 fixed"), bold(t.Error, "1 failed")}, {"fixable"}, t.Error},
      {"fix", {.Fixed = 2}, {bold(t.Success, "2 fixed"), faint("0 failed")}, {"fixable"}, t.Success},
  };
  for (const Case& c : cases) {
    std::string got = summarised(c.mode, c.s, p);
    for (const std::string& want : c.shown) EXPECT_NE(got.find(want), std::string::npos) << want << " in\n" << got;
    for (const std::string& not_there : c.hidden) EXPECT_EQ(got.find(not_there), std::string::npos) << got;
    EXPECT_NE(got.find(border(c.colour)), std::string::npos) << got;
  }
}

// The spinner's whole output between spin and stop: its frames in order
// from the first, on one line it then erases.
TEST_F(DoctorPrinter, TheSpinnerRedrawsItsLineUntilStoppedThenErasesIt) {
  base::proc::StringWriter w;
  {
    printer p(w, 26, ui::Profile::NoTTY, true);
    p.spin(3, "Checking repo checkout");
    std::this_thread::sleep_for(300ms);
    p.stop();
    // Read only after stop has returned, when the spinner thread no longer writes to w. The second
    // stop must then add nothing, and the 100 ms pause is longer than one 80 ms tick, so a thread
    // still running would show itself.
    std::string once = w.text();
    p.stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.text(), once) << "nothing is written once stop returns";
  }
  const std::string& got = w.text();
  // This has to be fatal: the loop below subtracts the 5 bytes of the erasing sequence from the
  // size, which would wrap around on shorter output.
  ASSERT_TRUE(got.ends_with("\r\x1b[2K")) << got;
  const char* frames[] = {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"};
  // The number of frames depends on timing, so the expected text is grown frame by frame to the
  // length that was drawn. The full comparison then checks the order, the start at the first frame
  // and that the line is erased just once, even after a second stop and the destructor.
  std::string want;
  std::size_t drawn = 0;
  while (want.size() < got.size() - 5) want += std::string("\r   3  ") + frames[drawn++ % 8] + "  Checking repo checkout…";
  EXPECT_EQ(got, want + "\r\x1b[2K");
  EXPECT_GE(drawn, 3u) << "80 ms ticks over 300 ms";
  // 300 ms holds three full ticks of 80 ms; the upper bound leaves room for a sleep that overruns
  // on a busy machine.
  EXPECT_LE(drawn, 10u) << "not faster than its ticker";
}

// Runs `body` with this process's standard output on `fd`.
template <typename F>
void withStdoutOn(int fd, F body) {
  // The duplicate keeps the real standard output open while descriptor 1 points elsewhere, so it
  // can be put back afterwards.
  int saved = ::dup(1);
  ::dup2(fd, 1);
  body();
  ::dup2(saved, 1);
  ::close(saved);
}

TEST_F(DoctorPrinter, LiveOnlyOnItsOwnTerminalStandardOutput) {
  testkit::Sandbox box;
  // The terminal side can be opened only after grantpt and unlockpt. The master stays open until
  // the end, since closing it would hang up the terminal under test. O_NOCTTY keeps either end
  // from becoming the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int file = ::open((box.root / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  base::proc::StringWriter memory;
  struct Case {
    const char* name;
    int fd;
    const char* term;  // nullptr: unset
    base::proc::Writer* w;
    bool live;
  };
  // Each case that is not live breaks one condition. For standard error and the memory writer
  // descriptor 1 is still a good terminal, so only the identity of the writer can turn the spinner
  // off. An unset TERM does not count as dumb.
  const Case cases[] = {
      {"a terminal", tty, "xterm-256color", &base::proc::Stdout(), true},
      {"a terminal without TERM", tty, nullptr, &base::proc::Stdout(), true},
      {"a dumb terminal", tty, "dumb", &base::proc::Stdout(), false},
      {"standard error", tty, "xterm-256color", &base::proc::Stderr(), false},
      {"another writer", tty, "xterm-256color", &memory, false},
      {"/dev/null", null, "xterm-256color", &base::proc::Stdout(), false},
      {"a file", file, "xterm-256color", &base::proc::Stdout(), false},
      {"a pipe", pipe[1], "xterm-256color", &base::proc::Stdout(), false},
  };
  for (const Case& c : cases) {
    env_.set("TERM", c.term);
    // The printer has to be made inside the body, because descriptor 1 is the terminal or file of
    // the case only there.
    withStdoutOn(c.fd, [&] { EXPECT_EQ(newPrinter(*c.w, 26)->live(), c.live) << c.name; });
  }
  // Not live, spin and stop draw nothing.
  printer quiet(memory, 26, ui::Profile::NoTTY, false);
  quiet.spin(1, "Checking dependencies");
  std::this_thread::sleep_for(100ms);
  quiet.stop();
  EXPECT_EQ(memory.text(), "");
  for (int fd : {tty, master, null, file, pipe[0], pipe[1]}) ::close(fd);
}

// The driver's printer in a real terminal pane.
class DoctorPrinterTmux : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a machine without tmux gets this
  // one message.
  void SetUp() override {
    ASSERT_TRUE(testkit::TmuxPane::path()) << "tmux is not installed (scripts/install-deps installs it)";
  }

  void start(const char* where, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = box_.env;
    env["NEXIL_CHARM_COLORS"] = "1";
    // Applied last, so a case can replace a value of the sandbox, such as TERM.
    for (const auto& [k, v] : extra) env[k] = v;
    testkit::Result r = pane_.start({driver(), where, go_.string()}, env);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static std::string driver() {
    return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "doctor-printer-driver").string();
  }
  static bool anyFrame(const std::string& screen) {
    for (const char* f : {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"})
      if (screen.find(f) != std::string::npos) return true;
    return false;
  }
  // The frame on the spinner's line, or empty.
  static std::string frameOn(const std::string& screen) {
    std::size_t at = screen.find("  Checking repo checkout…");
    // A frame is one braille character of three UTF-8 bytes, just before the two spaces where the
    // match begins. Without the check on 3 the subtraction could wrap.
    if (at == std::string::npos || at < 3) return {};
    return screen.substr(at - 3, 3);
  }

  // The order of these members matters: go_ and pane_ are built from box_, and being destroyed in
  // reverse order the pane goes before its sandbox.
  testkit::Sandbox box_;
  fs::path go_ = box_.root / "go";
  testkit::TmuxPane pane_{box_.root / "pane", box_.env, 90, 30};
};

TEST_F(DoctorPrinterTmux, TheSpinnerAnimatesThenLeavesNoFrameBehind) {
  start("out");
  std::string first = pane_.waitFor({"Checking repo checkout…"});
  ASSERT_NE(frameOn(first), "") << first;
  std::set<std::string> seen = {frameOn(first)};
  // Sampling every 60 ms is quicker than the 80 ms tick, and the set drops repeats. Up to 20 tries
  // allow for a slow machine.
  for (int i = 0; i < 20 && seen.size() < 3; ++i) {
    std::this_thread::sleep_for(60ms);
    seen.insert(frameOn(pane_.screen()));
  }
  EXPECT_GE(seen.size(), 3u) << "the frame changes as the ticker runs";
  testkit::write_file(go_, "");
  std::string done = pane_.waitFor({"driver done"});
  EXPECT_EQ(pane_.waitStatus(), 0);
  EXPECT_FALSE(anyFrame(done)) << done;
  EXPECT_EQ(done.find("Checking repo checkout…"), std::string::npos) << done;
  // The leading newline shows that the step starts in the first column, with nothing of the
  // spinner before it.
  EXPECT_NE(done.find("\n   3  ✓  Repo checkout found\n"), std::string::npos) << done;
}

TEST_F(DoctorPrinterTmux, NoSpinnerOnStandardErrorOrADumbTerminal) {
  struct Case {
    const char* where;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {{"err", {}}, {"out", {{"TERM", "dumb"}}}};
  for (const Case& c : cases) {
    // A go file left by the previous case would let the driver run on at once, and the wait below
    // would prove nothing.
    fs::remove(go_);
    start(c.where, c.env);
    // Waiting for the header makes sure the driver is running before the 300 ms begin, time enough
    // for several frames if a spinner were drawn.
    std::string header = pane_.waitFor({"checking your install"});
    std::this_thread::sleep_for(300ms);
    std::string screen = pane_.screen();
    EXPECT_FALSE(anyFrame(screen)) << c.where << "\n" << screen;
    EXPECT_EQ(screen.find("Checking repo checkout…"), std::string::npos) << screen;
    testkit::write_file(go_, "");
    std::string done = pane_.waitFor({"driver done"});
    EXPECT_NE(done.find("3  ✓  Repo checkout found"), std::string::npos) << done;
    EXPECT_EQ(pane_.waitStatus(), 0);
    pane_.stop();
  }
}

// A pipe never sees a frame or the erasing sequence.
TEST_F(DoctorPrinterTmux, APipeGetsOnlyTheReport) {
  // Created before the run, as nobody could create it while the test waits for the process to end.
  testkit::write_file(go_, "");
  testkit::Result r = testkit::run_process(driver(), {driver(), "out", go_.string()}, box_.env, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(anyFrame(r.out)) << r.out;
  // Frames and the erasing sequence both begin with a carriage return, so its absence rules out
  // both.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find("   3  ✓  Repo checkout found\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace nexil::doctor
