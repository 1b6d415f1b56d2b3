// The human-readable report of a doctor run: a header, a spinner on the
// current line while a check runs, one block per finished step and a
// summary card.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/writer.h"
#include "nexil/doctor/records.h"
#include "nexil/ui/color.h"
#include "nexil/ui/style.h"
#include "nexil/ui/theme.h"

namespace nexil::doctor {

class printer {
 public:
  // `live` lets the spinner draw; colours are written as `profile` shows
  // them.
  printer(base::proc::Writer& w, int total, ui::Profile profile, bool live);
  ~printer();
  printer(const printer&) = delete;
  printer& operator=(const printer&) = delete;

  // The title block for fix or check mode.
  void header(bool fix);
  // Starts the spinner for step `n` with its table title, when live.
  void spin(int n, std::string_view title);
  // Stops the spinner and returns once its line is erased; nothing when
  // none runs.
  void stop();
  // One finished step: a single line, or its heading and a tree of lines.
  void step(const StepResult& result);
  void summary(const Report& report);

  bool live() const { return live_; }

 private:
  std::string num(int n) const;
  std::string markOf(const std::map<std::string, std::string>& marks, const std::string& key) const;
  std::string render(const ui::Style& style, std::string_view text) const { return style.Render(text, profile_); }

  base::proc::Writer& w_;
  int total_;
  bool live_;
  ui::Profile profile_;
  ui::Style title_, text_, muted_, faint_, hint_;
  ui::Color numColour_;
  std::map<std::string, std::string> mark_, lineMark_;
  ui::Theme theme_;

  std::thread spinner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopSpin_ = false;
};

// The printer for the rows of a table of `total` steps on `w`: live only
// when `w` is this process's standard output, that is a terminal, and TERM
// is not "dumb"; coloured as standard output or error shows colours, and
// plain on any other writer.
std::unique_ptr<printer> newPrinter(base::proc::Writer& w, int total);

// A step title as a heading: "Checking the compositor" gives "The
// compositor"; a title that would come out empty is given back as it is.
std::string heading(std::string_view title);
// The text a line is shown with.
std::string lineText(const Line& line);

}  // namespace nexil::doctor
