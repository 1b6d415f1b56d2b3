// The live view of a setup-script run: one line per stage with a spinner or
// a mark and its time, the running stage's latest event and last output
// lines, an overall bar whose estimate eases off when a stage overruns, the
// elapsed time and a stop hint. Two Ctrl+C presses in a row stop the run.
// It is a model of the terminal loop; the runner reaches it only through
// messages.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nexil/tui/program.h"
#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

using Clock = std::chrono::steady_clock;

enum class Status : int {
  Pending = 0,
  Running = 1,
  Done = 2,
  Failed = 3,
  Skipped = 4,
};

// One stage of a run. The caller makes and keeps the records; the view
// changes them in place and the summary reads them once the loop is over.
struct Stage {
  std::string Key;    // what `stage` events name
  std::string Title;  // what is shown
  std::chrono::nanoseconds Expected{0};  // positive
  Clock::time_point Start{};
  Clock::time_point End{};
  installer::Status Status = installer::Status::Pending;
  std::string Last;  // the latest event text while the stage was current
  std::vector<std::string> Warnings;  // `warn` and `error` texts, in order
};

class Progress : public tui::Model {
 public:
  ui::Theme t;
  ui::Profile profile = ui::Profile::NoTTY;  // what the terminal shows of the styles
  std::string job;
  std::vector<Stage*> stages;
  int cur = -1;  // the current stage; -1 before any began
  std::vector<std::string> tail;  // the last cleaned output lines of the current stage
  Clock::time_point start{};
  int spinFrame = 0;
  std::uint64_t spinID = 0;
  int width = 0;  // at most 92
  std::function<void()> stop;
  bool stopAsk = false;
  std::optional<std::string> Err;  // the run's result, once it ended
  bool Stopped = false;
  std::chrono::nanoseconds Elapsed{0};  // zero while the run goes on
  std::vector<std::string> Reboot;
  bool HideSkipped = false;
  std::function<Clock::time_point()> now = Clock::now;
  // Stop functions started by the second Ctrl+C; each is joined when the
  // view goes, so no stop outlives what it stops.
  std::vector<std::jthread> stopping;

  tui::Cmd Init() override;
  // Besides keys, sizes and ticks: the runner's messages, each as a
  // tui::Message holding a Msg (or one EventMsg, OutputMsg or DoneMsg).
  tui::Cmd Update(const tui::Event& e) override;
  std::string View() const override;

  void event(std::string_view kind, std::string_view text);
  // The estimated share of the work done, 0 to 1.
  double fraction() const;
  // The bar's width in cells.
  int barWidth() const;
};

// The view for `job` over `stages`, as wide as the terminal but at most 92
// columns, drawing for standard output's profile.
Progress NewProgress(std::string job, std::vector<Stage*> stages, std::function<void()> stop, const ui::Theme& t);

// x below 0.9; above it, creeping towards 1 without reaching it.
double eased(double x);

// "59s", "1m 00s", "2h 02m": rounded to whole seconds, halves away from zero.
std::string Duration(std::chrono::nanoseconds d);

// An output line as the tail shows it: the latest carriage-return redraw,
// without escape sequences, control characters or surrounding blanks.
std::string cleanLine(std::string_view line);

}  // namespace nexil::installer
