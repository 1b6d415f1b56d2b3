// The progress view as a model, without a terminal: the messages it is
// fed, the stages it changes, and the text it draws, on a clock the test
// holds.
#include "nexil/installer/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nexil/installer/run.h"
#include "nexil/tui/keys.h"
#include "nexil/ui/theme.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

using namespace std::chrono_literals;
using S = Status;

// A view over the install stage table on a clock that moves only when told.
struct View {
  std::vector<Stage> stages;
  std::vector<Stage*> refs;
  // Starts away from the clock's zero, so a Start that was never set differs from one set now.
  Clock::time_point at = Clock::time_point{} + 1000s;
  std::atomic<int> stops{0};
  // Declared last and so destroyed first: its stop threads are joined while the `stops` they count
  // into still exists.
  Progress p;

  explicit View(int width = 80) {
    for (const StageRow& r : kStages) stages.push_back({std::string(r.key), std::string(r.title), r.expected});
    // The pointers are taken only after the table is complete, because a later push_back could
    // move the stages and leave them dangling.
    for (Stage& s : stages) refs.push_back(&s);
    p = NewProgress("install", refs, [this] { ++stops; }, ui::Stock(true));
    // NewProgress took its start from the real clock. Both now and start are replaced, or elapsed
    // times would mix two clocks.
    p.now = [this] { return at; };
    p.start = at;
    // Profile and width were read from wherever the test runs; fixing both here makes the drawn
    // text the same everywhere.
    p.profile = ui::Profile::NoTTY;
    p.Update(tui::Resize{width, 40});
  }
  void ev(std::string_view kind, std::string_view text) { p.Update(tui::Message{Msg{EventMsg{std::string(kind), std::string(text)}}}); }
  void out(std::string line) { p.Update(tui::Message{Msg{OutputMsg{std::move(line)}}}); }
  // Returns the command, since the end of the run shows in it as Quit.
  tui::Cmd done(std::optional<std::string> err) { return p.Update(tui::Message{Msg{DoneMsg{std::move(err)}}}); }
  void key(std::string name, std::string text = "") { p.Update(tui::Key{std::move(name), std::move(text), false}); }
  std::vector<S> statuses() const {
    std::vector<S> v;
    for (const Stage& s : stages) v.push_back(s.Status);
    return v;
  }
};

TEST(Progress, StageTransitions) {
  using E = std::pair<std::string, std::string>;
  struct Case {
    const char* what;
    std::vector<E> events;
    std::vector<S> want;
    int cur;
  };
  const S P = S::Pending, R = S::Running, D = S::Done, K = S::Skipped;
  // Statuses are in table order: conflicts, deps, system, files, finish. Going from conflicts to
  // system closes index 0, skips the pending index 1 and sets cur to 2.
  const Case cases[] = {
      {"an unknown key changes nothing", {{"stage", "nope"}}, {P, P, P, P, P}, -1},
      {"an empty key changes nothing", {{"stage", ""}}, {P, P, P, P, P}, -1},
      {"a later stage skips the ones between",
       {{"stage", "conflicts"}, {"stage", "system"}},
       {D, K, R, P, P},
       2},
      {"an earlier stage runs again, the ones between keep theirs",
       {{"stage", "conflicts"}, {"stage", "system"}, {"stage", "deps"}},
       {D, R, D, P, P},
       1},
      {"an event before any stage starts the first", {{"warn", "low disk"}}, {R, P, P, P, P}, 0},
      {"a reboot note starts nothing", {{"reboot", "new kernel"}}, {P, P, P, P, P}, -1},
  };
  for (const Case& c : cases) {
    // A new view for each case, as events change the stages in place.
    View v;
    for (const auto& [kind, text] : c.events) v.ev(kind, text);
    EXPECT_EQ(v.statuses(), c.want) << c.what;
    EXPECT_EQ(v.p.cur, c.cur) << c.what;
  }

  // Texts: the latest line of the current stage; warn and error are kept.
  View v;
  // No stage has begun, so this starts the first one and its warning belongs there.
  v.ev("warn", "low disk");
  v.ev("stage", "deps");
  v.ev("info", "fetching");
  v.ev("error", "mirror down");
  // An empty text still counts: it is kept as a warning and replaces "mirror down" as the latest
  // text.
  v.ev("warn", "");
  v.ev("reboot", "new kernel");
  EXPECT_EQ(v.stages[0].Warnings, (std::vector<std::string>{"low disk"}));
  // Also shows that the reboot note after it did not touch Last.
  EXPECT_EQ(v.stages[1].Last, "");
  EXPECT_EQ(v.stages[1].Warnings, (std::vector<std::string>{"mirror down", ""}));
  EXPECT_EQ(v.p.Reboot, (std::vector<std::string>{"new kernel"}));
}

TEST(Progress, TheEndOfTheRun) {
  struct Case {
    const char* what;
    std::vector<std::string> stagesSeen;
    std::optional<std::string> err;
    std::vector<S> want;
  };
  const S D = S::Done, F = S::Failed, K = S::Skipped;
  const Case cases[] = {
      {"no event, no error: all skipped", {}, std::nullopt, {K, K, K, K, K}},
      {"no event, an error: none failed", {}, "exit status 1", {K, K, K, K, K}},
      {"the current stage fails with the error", {"conflicts", "files"}, "exit status 4", {D, K, K, F, K}},
      {"and is done without one", {"conflicts", "deps", "finish"}, std::nullopt, {D, D, K, K, D}},
  };
  for (const Case& c : cases) {
    View v;
    for (const std::string& key : c.stagesSeen) {
      v.ev("stage", key);
      // Every stage seen lasts 3 s, so two stages make Elapsed 6 s, and none leaves it at zero.
      v.at += 3s;
    }
    // Gives the tail something to lose when the run ends.
    v.out("still here");
    tui::Cmd cmd = v.done(c.err);
    EXPECT_EQ(cmd.kind, tui::Cmd::Kind::Quit) << c.what;
    EXPECT_EQ(v.statuses(), c.want) << c.what;
    EXPECT_EQ(v.p.Err, c.err) << c.what;
    EXPECT_EQ(v.p.Elapsed, std::chrono::seconds(3 * c.stagesSeen.size())) << c.what;
    EXPECT_TRUE(v.p.tail.empty()) << c.what;
    // Without a stage cur is -1 and would be no valid index.
    if (!c.stagesSeen.empty()) {
      const Stage& last = v.stages[static_cast<std::size_t>(v.p.cur)];
      EXPECT_EQ(last.End - last.Start, 3s) << c.what;
    }
  }
}

TEST(Progress, TailCleaning) {
  struct Case {
    std::string line;
    std::string shown;  // empty: not added
  };
  // Blanks are trimmed after escapes are removed, so blanks between two colour codes leave
  // nothing. A mark after two spaces is found because the trim brings it to the front. The literal
  // split after \x01 keeps the c from being read as another hex digit.
  const Case cases[] = {
      {"50%\r75%\r", "75%"},
      {"\r\r", ""},
      {"\x1b[31m  \x1b[0m \t", ""},
      {"\x1b[1mbold\x1b[0m and \x1b]0;title\a plain", "bold and  plain"},
      {"a\tb\x01" "c\x7f", "abc\x7f"},
      {"  padded  ", "padded"},
      {"\u00a0\u3000wide and no-break\u2003\u00a0", "wide and no-break"},
      {"ends in é", "ends in é"},
      {"● a stage line of the script", ""},
      {"  ◉ indented mark", ""},
      {"a○", ""},
      {"ab● past the first four bytes", "ab● past the first four bytes"},
      {"下载 ●", "下载 ●"},
  };
  for (const Case& c : cases) {
    View v;
    v.ev("stage", "deps");
    v.out(c.line);
    std::vector<std::string> want;
    // An empty result must leave the tail empty rather than add a blank line.
    if (!c.shown.empty()) want.push_back(c.shown);
    EXPECT_EQ(v.p.tail, want) << testing::PrintToString(c.line);
  }

  View v;
  v.ev("stage", "deps");
  for (const char* l : {"1", "2", "3", "4"}) v.out(l);
  // The runner's kinds may also come alone rather than as its Msg.
  v.p.Update(tui::Message{OutputMsg{"5"}});
  // Three lines are kept, so "4" pushed out "1" and "5" pushed out "2".
  EXPECT_EQ(v.p.tail, (std::vector<std::string>{"3", "4", "5"}));
  // Output belongs to the stage that printed it, so a new stage starts with an empty tail.
  v.ev("stage", "system");
  EXPECT_TRUE(v.p.tail.empty());
}

TEST(Progress, ABatchReadsAsItsMessagesInOrder) {
  View v;
  tui::Cmd cmd = v.p.Update(tui::Message{std::vector<Msg>{
      EventMsg{"stage", "deps"}, OutputMsg{"a"}, OutputMsg{"b"}, EventMsg{"stage", "system"}, OutputMsg{"c"}}});
  // None of these messages asks for a command, so the batch asks for none either.
  EXPECT_EQ(cmd.kind, tui::Cmd::Kind::None);
  // The change to system cleared a and b; c came after it.
  EXPECT_EQ(v.p.tail, std::vector<std::string>{"c"});
  EXPECT_EQ(v.statuses()[1], S::Done);  // deps
  EXPECT_EQ(v.statuses()[2], S::Running);  // system
  // The end of the run inside a batch ends the view.
  cmd = v.p.Update(tui::Message{std::vector<Msg>{OutputMsg{"d"}, DoneMsg{}}});
  EXPECT_EQ(cmd.kind, tui::Cmd::Kind::Quit);
  EXPECT_EQ(v.statuses()[2], S::Done);
}

TEST(Progress, FractionAndEased) {
  EXPECT_DOUBLE_EQ(eased(0.5), 0.5);
  EXPECT_DOUBLE_EQ(eased(0.9), 0.9);
  // Past 0.9 the value lags behind x, here by the factor 1 - e^-1.
  EXPECT_NEAR(eased(1.2), 0.963, 0.0005);
  EXPECT_LT(eased(5), 1.0);
  EXPECT_GT(eased(5), eased(2));

  View v;
  EXPECT_DOUBLE_EQ(v.p.fraction(), 0);
  // The expected seconds of the five stages, 645 in all.
  const double total = 2 + 540 + 10 + 90 + 3;
  v.ev("stage", "conflicts");
  v.at += 1s;
  // One second of the two expected is half the stage, worth 2 * 0.5 = 1 second of the total.
  EXPECT_DOUBLE_EQ(v.p.fraction(), 1 / total);
  v.ev("stage", "deps");  // conflicts done: its whole share
  v.at += 270s;
  // Conflicts counts its full 2 s though it ran for only one; deps is at 270 of 540.
  EXPECT_DOUBLE_EQ(v.p.fraction(), (2 + 270) / total);
  v.at += 378s;  // 648 s of 540: 1.2 of its time
  EXPECT_NEAR(v.p.fraction(), (2 + 540 * eased(1.2)) / total, 1e-12);
  v.ev("stage", "finish");  // system and files skipped: theirs too
  // Finish has just begun and adds nothing yet, which leaves 642 of 645. The overrun of deps no
  // longer matters once it is done.
  EXPECT_DOUBLE_EQ(v.p.fraction(), (2 + 540 + 10 + 90) / total);
  v.done(std::nullopt);
  EXPECT_DOUBLE_EQ(v.p.fraction(), 1);
}

TEST(Progress, Duration) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // The pairs sit on either side of a rounding or unit change: 59.4 s stays in seconds while 59.5
  // s becomes a minute, and 3599.5 s turns into a full hour. From an hour on the seconds are cut,
  // so 7322 s shows as 2h 02m.
  const Case cases[] = {
      {0s, "0s"},
      {499ms, "0s"},
      {500ms, "1s"},
      {59400ms, "59s"},
      {59500ms, "1m 00s"},
      {61s, "1m 01s"},
      {3599s, "59m 59s"},
      {3599500ms, "1h 00m"},
      {3600s, "1h 00m"},
      {7322s, "2h 02m"},
      {-1500ms, "-2s"},
  };
  for (const Case& c : cases) EXPECT_EQ(Duration(c.d), c.text) << c.d.count();
}

TEST(Progress, Widths) {
  struct Case {
    int terminal, width, bar;
  };
  // The width is capped at 92 before the bar loses its 30 columns, so 200 gives 62 and not 170.
  // For 20 and 1 the result would be negative, and the bar keeps one cell.
  for (const Case& c : {Case{80, 80, 50}, Case{200, 92, 62}, Case{20, 20, 1}, Case{1, 1, 1}}) {
    View v(c.terminal);
    EXPECT_EQ(v.p.width, c.width) << c.terminal;
    EXPECT_EQ(v.p.barWidth(), c.bar) << c.terminal;
  }

  // Narrow: a title and its time keep one space between them, and the
  // cuts still leave a column and the ellipsis.
  View v(20);
  v.ev("stage", "conflicts");
  v.ev("info", "looking at the packages already here");
  v.out("a long line of the script's own output");
  v.at += 5s;
  const std::string view = v.p.View();
  // The title's 21 cells and the time's 2 leave 20 - 21 - 2 - 8 = -11, so the gap falls back to
  // one space.
  EXPECT_NE(view.find("  ⠋ Checking what is here 5s\n"), std::string::npos) << view;
  // 20 - 8 leaves 12 cells: eleven of text and the ellipsis.
  EXPECT_NE(view.find("\n      looking at …\n"), std::string::npos) << view;
  // 20 - 10 leaves 10 cells after the bar sign: nine of text and the ellipsis.
  EXPECT_NE(view.find("\n      │ a long li…\n"), std::string::npos) << view;

  // Three columns make both cuts negative. They are raised to one cell, which the ellipsis fills.
  View tiny(3);
  // Starts the first stage as well; the tail is drawn only under a running stage.
  tiny.ev("info", "text");
  tiny.out("output");
  const std::string t = tiny.p.View();
  EXPECT_NE(t.find("\n      …\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n      │ …\n"), std::string::npos) << t;
}

TEST(Progress, TwoCtrlCInARowStop) {
  View v;
  v.key("ctrl+c");
  EXPECT_TRUE(v.p.stopAsk);
  EXPECT_NE(v.p.View().find("  Press Ctrl+C again to stop the install.\n"), std::string::npos);
  v.key("x", "x");
  EXPECT_FALSE(v.p.stopAsk);
  EXPECT_NE(v.p.View().find("  ctrl+c stop\n"), std::string::npos);
  v.key("ctrl+c");
  // The key between cleared the prompt, so this press counts as a first one again.
  EXPECT_FALSE(v.p.Stopped);
  // A space is named by its keystroke, not its text: it clears the prompt.
  v.key("space", " ");
  EXPECT_FALSE(v.p.stopAsk);
  v.key("ctrl+c");
  v.key("ctrl+c");
  EXPECT_TRUE(v.p.Stopped);
  // The prompt flag stays set, yet the view has to show the stopping line instead.
  EXPECT_TRUE(v.p.stopAsk);
  EXPECT_NE(v.p.View().find("  Stopping…\n"), std::string::npos);
  // The stop runs on its own thread, so the count is certain only after the join.
  for (auto& t : v.p.stopping) t.join();
  EXPECT_EQ(v.stops, 1);
  // Each further press starts the stop again.
  v.key("ctrl+c");
  // The thread of the first stop is still in the list but already joined, and joining it twice
  // would throw.
  for (auto& t : v.p.stopping)
    if (t.joinable()) t.join();
  EXPECT_EQ(v.stops, 2);
}

TEST(Progress, TheSpinnerTicksTwelveTimesASecond) {
  View v;
  tui::Cmd first = v.p.Init();
  ASSERT_EQ(first.kind, tui::Cmd::Kind::After);
  EXPECT_EQ(first.delay, 83'333'333ns);
  v.ev("stage", "deps");
  EXPECT_NE(v.p.View().find("⠋ Packages"), std::string::npos);
  // Hands the tick back by hand in place of the loop's timer, which moves the spinner by one
  // frame.
  tui::Cmd next = v.p.Update(first.tick);
  EXPECT_EQ(next.kind, tui::Cmd::Kind::After);
  // The same id has to come back, or the next tick would be taken for a foreign one and the
  // spinner would stand still.
  EXPECT_EQ(next.tick, first.tick);
  EXPECT_NE(v.p.View().find("⠙ Packages"), std::string::npos);
  // Another timer's tick is not the spinner's.
  EXPECT_EQ(v.p.Update(tui::Tick{first.tick.id + 1000}).kind, tui::Cmd::Kind::None);
  EXPECT_NE(v.p.View().find("⠙ Packages"), std::string::npos);
}

// The view at one moment of a run, through the whole table of marks.
std::string scene(ui::Profile profile, int width, bool ended) {
  View v(width);
  // Replaces the NoTTY profile set by the constructor, so that styles can appear in the result.
  v.p.profile = profile;
  v.ev("stage", "conflicts");
  v.at += 2s;
  v.ev("stage", "system");  // deps skipped
  v.ev("warn", "a service could not start");
  v.at += 12s;
  v.ev("stage", "files");
  v.ev("info", "copying the shell's files into the runtime directory, then checking every one of them");
  // Dropped from the tail: once the colour codes are gone the line starts with a mark.
  v.out("\x1b[32m●\x1b[0m Shell and configs");
  v.out("sent 1,204 bytes  received 88 bytes");
  // Shows as "100%". With the line before and the one after it, the tail holds exactly three.
  v.out("50%\r75%\r100%\r");
  v.out("a rather long line of rsync output that goes on past the width of the view");
  v.at += 45s;
  if (ended) {
    v.done("exit status 3");
    // The failed stage keeps its 45 s, because its End is set. The total beside the bar follows
    // the clock and reaches 2 + 12 + 45 + 1 = 60 s, shown as "1m 00s".
    v.at += 1s;
  } else {
    // One press only, so the view shows the prompt and the run goes on.
    v.key("ctrl+c");
  }
  return v.p.View();
}

void checkGolden(const std::string& name, const std::string& got) {
  const auto path = testkit::source_dir() / "nexil/installer/testdata" / name;
  // In update mode the file is written first and then read back below, so the comparison holds for
  // what was just drawn.
  if (std::getenv("NEXIL_UPDATE_GOLDENS") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << got;
  }
  // Binary mode on both sides keeps line ends from being translated.
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE returns from the function on failure, which is possible only because checkGolden
  // returns void.
  ASSERT_TRUE(in) << "missing golden " << path << " (NEXIL_UPDATE_GOLDENS=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

TEST(Progress, Goldens) {
  struct Case {
    const char* name;
    ui::Profile profile;
    int width;
    bool ended;
  };
  // Width 200 is drawn at 92 columns, the view's limit. Width 20 takes the narrow path, with
  // one-space gaps and a bar of one cell.
  const Case cases[] = {
      {"progress-stock-80.txt", ui::Profile::TrueColor, 80, false},
      {"progress-stock-200-failed.txt", ui::Profile::TrueColor, 200, true},
      {"progress-nocolor-80.txt", ui::Profile::Ascii, 80, false},
      {"progress-nocolor-20-failed.txt", ui::Profile::Ascii, 20, true},
  };
  for (const Case& c : cases) checkGolden(c.name, scene(c.profile, c.width, c.ended));
}

}  // namespace
}  // namespace nexil::installer
