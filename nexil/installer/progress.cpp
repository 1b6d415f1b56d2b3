/*
 * Turns the messages of a setup run into stage records and draws those records as text for the
 * terminal loop. Keys, resizes, ticks and runner messages come in through Update, which hands
 * stage news to event; View and fraction then read the same records without changing them. The
 * spinner runs as a chain: Init asks for the first tick, and each accepted tick asks for the next.
 * A DoneMsg settles the stages and makes Update return Quit.
 */
#include "nexil/installer/progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "nexil/installer/run.h"
#include "nexil/text/text.h"
#include "nexil/tui/cut.h"
#include "nexil/ui/style.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/textwidth.h"

namespace nexil::installer {

namespace {

constexpr int kMaxWidth = 92;
constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// Twelve frames a second.
constexpr std::chrono::nanoseconds kSpinEvery{83'333'333};
constexpr std::size_t kTailLines = 3;

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Narrow terminals still get one column wherever a width is worked out.
int atLeastOne(int n) { return std::max(n, 1); }

// With one colour unset the other is returned unmixed; with both unset the result is unset too.
// Otherwise each channel moves the share `at` from a to b: 200 towards 100 at 0.25 gives 175.
ui::Color blend(ui::Color a, ui::Color b, double at) {
  if (!a.set || !b.set) return a.set ? a : b;
  auto mix = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (static_cast<double>(y) - x) * at));
  };
  return ui::Color::RGB(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

// Bubble-style marks a script prints beside its own stage lines; the view
// shows the stages itself.
bool startsWithMark(std::string_view line) {
  // Each mark is three bytes in UTF-8, so within four bytes it can start at byte 0 or 1. "a○"
  // matches, "ab●" does not.
  std::string_view head = line.substr(0, std::min<std::size_t>(4, line.size()));
  for (std::string_view mark : {"●", "◉", "○"})
    if (head.find(mark) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Progress NewProgress(std::string job, std::vector<Stage*> stages, std::function<void()> stop, const ui::Theme& t) {
  Progress p;
  p.t = t;
  p.profile = ui::ProfileFor(STDOUT_FILENO);
  p.job = std::move(job);
  p.stages = std::move(stages);
  p.width = std::min(ui::Width(), kMaxWidth);
  p.stop = std::move(stop);
  p.spinID = tui::NewTickID();
  p.start = p.now();
  return p;
}

// Takes 30 columns off the view: 92 gives 62, while 20 would give -10 and is raised to 1.
int Progress::barWidth() const { return atLeastOne(width - 30); }

tui::Cmd Progress::Init() { return tui::Cmd::After(kSpinEvery, tui::Tick{spinID}); }

tui::Cmd Progress::Update(const tui::Event& e) {
  if (const auto* k = std::get_if<tui::Key>(&e)) {
    // A printable key goes by its text, but a space goes by its name.
    const std::string& name = !k->text.empty() && k->text != " " ? k->text : k->name;
    if (name != "ctrl+c") {
      stopAsk = false;
    } else if (!stopAsk) {
      stopAsk = true;
    } else {
      // stopAsk stays true here, so every further Ctrl+C lands in this branch and starts another
      // stop thread.
      Stopped = true;
      // The stop waits up to 5 s for the script; the view keeps drawing
      // meanwhile.
      if (stop) stopping.emplace_back(stop);
    }
    return tui::Cmd::None();
  }
  if (const auto* r = std::get_if<tui::Resize>(&e)) {
    width = std::min(r->width, kMaxWidth);
    return tui::Cmd::None();
  }
  if (const auto* tick = std::get_if<tui::Tick>(&e)) {
    // A foreign tick must not be answered with a new timer, or a second chain would speed up the
    // spinner.
    if (tick->id != spinID) return tui::Cmd::None();
    spinFrame = (spinFrame + 1) % static_cast<int>(kSpinner.size());
    return tui::Cmd::After(kSpinEvery, tui::Tick{spinID});
  }
  const auto* m = std::get_if<tui::Message>(&e);
  if (m == nullptr) return tui::Cmd::None();
  // A batch of the runner's messages, in the order they came.
  if (const auto* batch = std::any_cast<std::vector<Msg>>(&m->value)) {
    tui::Cmd last = tui::Cmd::None();
    for (const Msg& one : *batch) {
      // Each message goes through Update again, so batched and single messages follow the same
      // path.
      tui::Cmd cmd = Update(tui::Event{tui::Message{std::any(one)}});
      // Messages after the one that quits are not read.
      if (cmd.kind == tui::Cmd::Kind::Quit) return cmd;
      if (cmd.kind != tui::Cmd::Kind::None) last = cmd;
    }
    return last;
  }
  // The runner's messages come as its Msg or as one of its three kinds.
  Msg msg;
  // any_cast matches the exact type held, so a bare EventMsg is not found by asking for Msg; each
  // form needs its own try.
  if (const auto* whole = std::any_cast<Msg>(&m->value)) {
    msg = *whole;
  } else if (const auto* ev = std::any_cast<EventMsg>(&m->value)) {
    msg = *ev;
  } else if (const auto* out = std::any_cast<OutputMsg>(&m->value)) {
    msg = *out;
  } else if (const auto* done = std::any_cast<DoneMsg>(&m->value)) {
    msg = *done;
  } else {
    return tui::Cmd::None();
  }
  if (const auto* ev = std::get_if<EventMsg>(&msg)) {
    event(ev->Kind, ev->Text);
    return tui::Cmd::None();
  }
  if (const auto* out = std::get_if<OutputMsg>(&msg)) {
    std::string line = cleanLine(out->Line);
    // The mark is looked for after cleaning, since colour codes in front of it would fill the
    // first four bytes.
    if (!line.empty() && !startsWithMark(line)) {
      tail.push_back(std::move(line));
      if (tail.size() > kTailLines) tail.erase(tail.begin(), tail.end() - kTailLines);
    }
    return tui::Cmd::None();
  }
  const auto& done = std::get<DoneMsg>(msg);
  // One clock reading serves both Elapsed and the last stage's End, so the two agree.
  const auto at = now();
  Err = done.Err;
  Elapsed = at - start;
  for (int i = 0; i < static_cast<int>(stages.size()); ++i) {
    Stage& s = *stages[i];
    // With cur still -1 no stage matches: a run that fails before its first stage shows them all
    // as skipped, and only Err tells of the failure.
    if (i == cur) {
      s.Status = Err ? Status::Failed : Status::Done;
      s.End = at;
    } else if (s.Status == Status::Pending) {
      s.Status = Status::Skipped;
    }
  }
  tail.clear();
  return tui::Cmd::Quit();
}

void Progress::event(std::string_view kind, std::string_view text) {
  const auto at = now();
  if (kind == "reboot") {
    // Returns before the code below that would start the first stage.
    Reboot.emplace_back(text);
    return;
  }
  if (kind == "stage") {
    auto found = std::find_if(stages.begin(), stages.end(), [&](const Stage* s) { return s->Key == text; });
    if (found == stages.end()) return;
    int idx = static_cast<int>(found - stages.begin());
    // Closing the old stage comes before cur moves. If the script names the current stage again,
    // it is closed here and restarted below with a new Start.
    if (cur >= 0 && stages[cur]->Status == Status::Running) {
      stages[cur]->Status = Status::Done;
      stages[cur]->End = at;
    }
    // Only Pending stages change, so going back to an earlier stage leaves finished ones as they
    // are.
    for (int i = 0; i < idx; ++i)
      if (stages[i]->Status == Status::Pending) stages[i]->Status = Status::Skipped;
    cur = idx;
    stages[idx]->Status = Status::Running;
    stages[idx]->Start = at;
    tail.clear();
    return;
  }
  if (stages.empty()) return;
  // A text that comes before any `stage` event needs a stage to belong to, so the first one starts
  // now.
  if (cur < 0) {
    cur = 0;
    stages[0]->Status = Status::Running;
    stages[0]->Start = at;
  }
  Stage& s = *stages[cur];
  s.Last = std::string(text);
  if (kind == "warn" || kind == "error") s.Warnings.emplace_back(text);
}

double Progress::fraction() const {
  const auto at = now();
  double total = 0, got = 0;
  for (const Stage* s : stages) {
    double e = seconds(s->Expected);
    total += e;
    switch (s->Status) {
      case Status::Running:
        // Expected must be above zero, as it is the divisor. With stages of 10 s and 30 s, the
        // first done and the second 15 s in, the share is (10 + 15) / 40 = 0.625.
        got += e * eased(seconds(at - s->Start) / e);
        break;
      case Status::Done:
      case Status::Failed:
      case Status::Skipped:
        // Skipped and failed stages count in full, so the bar can reach its end without them
        // having run to theirs.
        got += e;
        break;
      case Status::Pending:
        break;
    }
  }
  // Without stages there is nothing to divide by.
  if (total <= 0) return 0;
  return std::clamp(got / total, 0.0, 1.0);
}

std::string Progress::View() const {
  const auto at = now();
  const ui::Style faint = ui::Style{}.Foreground(t.Faint);
  const ui::Style muted = ui::Style{}.Foreground(t.Muted);
  const ui::Style text = ui::Style{}.Foreground(t.Text);
  const ui::Style warning = ui::Style{}.Foreground(t.Warning);
  std::string out = "\n";
  for (int i = 0; i < static_cast<int>(stages.size()); ++i) {
    const Stage& s = *stages[i];
    std::string mark, title, right;
    switch (s.Status) {
      case Status::Pending:
        mark = faint.Render("○", profile);
        title = faint.Render(s.Title, profile);
        break;
      case Status::Running:
        mark = ui::Style{}.Foreground(t.Accent).Render(kSpinner[static_cast<std::size_t>(spinFrame)], profile);
        title = text.Bold().Render(s.Title, profile);
        right = Duration(at - s.Start);
        break;
      case Status::Done:
        mark = s.Warnings.empty() ? ui::Style{}.Foreground(t.Success).Render("✓", profile)
                                  : warning.Render("!", profile);
        title = text.Render(s.Title, profile);
        right = Duration(s.End - s.Start);
        break;
      case Status::Failed:
        mark = ui::Style{}.Foreground(t.Error).Render("✗", profile);
        title = text.Render(s.Title, profile);
        right = Duration(s.End - s.Start);
        break;
      case Status::Skipped:
        // `continue` leaves the loop's turn, not just the switch, so no row is drawn.
        if (HideSkipped) continue;
        mark = faint.Render("–", profile);
        title = faint.Render(s.Title + " (skipped)", profile);
        break;
    }
    // Indent, mark and the space after it take four of the 8 cells; the other four stay free at
    // the right. A long title makes the gap negative, and one space is kept.
    int gap = width - ui::DisplayWidth(title) - ui::DisplayWidth(right) - 8;
    out += "  " + mark + " " + title + std::string(static_cast<std::size_t>(std::max(gap, 1)), ' ') +
           faint.Render(right, profile) + "\n";
    if (s.Status != Status::Running || i != cur) continue;
    // The text sits six columns in and stops two short of the width; the tail's "│ " costs two
    // more.
    if (!s.Last.empty()) out += "      " + muted.Render(tui::Cut(s.Last, atLeastOne(width - 8), "…"), profile) + "\n";
    for (const std::string& line : tail)
      out += "      " + faint.Render("│ " + tui::Cut(line, atLeastOne(width - 10), "…"), profile) + "\n";
  }

  const int w = barWidth();
  const double frac = fraction();
  const int filled = std::clamp(static_cast<int>(std::lround(frac * w)), 0, w);
  std::string bar;
  for (int c = 0; c < w; ++c) {
    if (c < filled) {
      // Runs from 0 at the first cell to 1 at the last; a bar of one cell would divide by zero.
      double pos = w > 1 ? static_cast<double>(c) / (w - 1) : 0;
      bar += ui::Style{}.Foreground(blend(t.Accent, t.Success, pos)).Render("━", profile);
    } else {
      bar += faint.Render("─", profile);
    }
  }
  out += "\n  " + bar + "  " + faint.Render(Duration(at - start), profile) + "\n";

  // Stopped is tested first because stopAsk is still true after the second press.
  if (Stopped) {
    out += "  " + warning.Render("Stopping…", profile) + "\n";
  } else if (stopAsk) {
    out += "  " + warning.Render("Press Ctrl+C again to stop the " + job + ".", profile) + "\n";
  } else if (!Err && Elapsed == std::chrono::nanoseconds::zero()) {
    out += "  " + faint.Render("ctrl+c stop", profile) + "\n";
  }
  return out;
}

double eased(double x) {
  if (x < 0.9) return x;
  // Joins the straight part at 0.9 without a jump, then slows: x = 1.2 gives 0.9 + 0.1 * (1 -
  // e^-1), about 0.963.
  return 0.9 + 0.1 * (1 - std::exp(-(x - 0.9) / 0.3));
}

std::string Duration(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  constexpr long long kSecond = 1'000'000'000;
  long long ns = d.count();
  // Integer division cuts towards zero, so a negative time is negated, rounded and negated back:
  // -1.5 s gives -2. Rounding before the split keeps 59.5 s from showing as "60s".
  long long s = ns >= 0 ? (ns + kSecond / 2) / kSecond : -((-ns + kSecond / 2) / kSecond);
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}h {:02}m", s / 3600, s % 3600 / 60);
}

std::string cleanLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Trailing returns are already gone, so the last one left marks the latest redraw: "50%\r75%\r"
  // yields "75%".
  if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    if (line.front() == '\x1b') {
      line.remove_prefix(ui::FirstUnit(line).size);
      continue;
    }
    // The cast matters where char is signed: bytes of UTF-8 text would be negative and be dropped.
    // Tabs go, 0x7f stays.
    if (static_cast<unsigned char>(line.front()) >= 0x20) out += line.front();
    line.remove_prefix(1);
  }
  // White space in Unicode's sense: the blanks of other scripts and the
  // no-break space a script may pad with count too.
  return std::string(text::trimUnicodeSpace(out));
}

}  // namespace nexil::installer
