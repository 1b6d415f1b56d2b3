/*
 * Draws a doctor run on a writer: a header, one numbered row or small tree for a step, and a
 * closing card with the counts. While a step is being worked on, a background thread can animate a
 * spinner on the current line. That thread shares the writer, a mutex, a condition variable and a
 * stop flag with the printer. The header, step and summary write without taking the mutex, so a
 * running spinner has to be stopped before they are called.
 */
#include "nexil/doctor/printer.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/ui/blocks.h"

namespace nexil::doctor {

namespace {

constexpr std::string_view kFrames[] = {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"};
// Eight frames at 80 ms make one turn of the spinner last 640 ms.
constexpr auto kTick = std::chrono::milliseconds(80);

// Decimal width of a count: 9 gives 1, 10 gives 2, and zero or a negative number gives 1.
int digits(int n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The pieces are views into the given text, which must outlive them. There is at least one piece,
// even for empty text, and a trailing newline adds an empty last one.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

printer::printer(base::proc::Writer& w, int total, ui::Profile profile, bool live)
    : w_(w), total_(total), live_(live), profile_(profile), theme_(ui::Current()) {
  numColour_ = theme_.Faint;
  title_ = ui::Style{}.Foreground(theme_.Text);
  text_ = ui::Style{}.Foreground(theme_.Muted);
  muted_ = ui::Style{}.Foreground(theme_.Muted);
  faint_ = ui::Style{}.Foreground(theme_.Faint);
  hint_ = ui::Style{}.Foreground(theme_.Faint).Italic();
  std::string pass = render(ui::Style{}.Foreground(theme_.Success), "✓");
  std::string warn = render(ui::Style{}.Foreground(theme_.Warning), "!");
  std::string fail = render(ui::Style{}.Foreground(theme_.Error), "✗");
  std::string skip = render(muted_, "→");
  // Steps and lines have separate tables because their keys differ: skip belongs to a step, warn
  // and info to a line. The marks are rendered once here and reused for the rows.
  mark_ = {{"pass", pass}, {"fixed", pass}, {"fixable", warn}, {"fail", fail}, {"skip", skip}};
  lineMark_ = {{"pass", pass}, {"fixed", pass}, {"fixable", warn}, {"warn", warn}, {"fail", fail}, {"info", skip}};
}

// Destroying a std::thread that is still joinable ends the program, so the spinner is joined
// first.
printer::~printer() { stop(); }

// Pads on the left to the width of the total, so the columns line up: with a total of 12, step 3
// becomes " 3".
std::string printer::num(int n) const {
  std::string text = std::to_string(n);
  int width = digits(total_);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return render(ui::Style{}.Foreground(numColour_), text);
}

// An unknown key gives an empty mark, not an error.
std::string printer::markOf(const std::map<std::string, std::string>& marks, const std::string& key) const {
  auto it = marks.find(key);
  return it == marks.end() ? std::string() : it->second;
}

void printer::header(bool fix) {
  w_.write(ui::HeaderText("nexil doctor",
                          fix ? "checking your install, fixing what it can" : "checking your install", theme_,
                          profile_));
  w_.write("\n");
}

void printer::spin(int n, std::string_view title) {
  if (!live_) return;
  // Assigning to a std::thread that is still joinable would end the program, so the previous
  // spinner must be joined before a new one starts.
  stop();
  std::string_view bare = title;
  if (bare.ends_with("...")) bare.remove_suffix(3);
  std::string frameStart = "\r  " + num(n) + "  ";
  std::string label = "  " + render(faint_, std::string(bare) + "…");
  ui::Style accent = ui::Style{}.Foreground(theme_.Accent);
  // The frames are rendered before the thread starts and moved into it, so it needs neither the
  // theme nor the caller's title.
  std::vector<std::string> frames;
  for (std::string_view f : kFrames) frames.push_back(frameStart + render(accent, f) + label);
  {
    std::lock_guard lock(mu_);
    // Left true by an earlier stop, the flag would end the new spinner after its first frame.
    stopSpin_ = false;
  }
  spinner_ = std::thread([this, frames = std::move(frames)] {
    std::unique_lock lock(mu_);
    // Deadlines advance by a fixed tick from the start, so the time spent writing does not add up
    // to a slower animation.
    auto next = std::chrono::steady_clock::now() + kTick;
    for (std::size_t counter = 0;; ++counter) {
      w_.write(frames[counter % frames.size()]);
      // The wait releases the mutex while it sleeps. It returns true once the flag is set, and
      // false at the deadline, when the next frame is due.
      if (cv_.wait_until(lock, next, [this] { return stopSpin_; })) break;
      next += kTick;
    }
    // Returns to the first column and erases the line, so the step's row starts on an empty one.
    // This happens before the join in stop returns.
    w_.write("\r\x1b[2K");
  });
}

// Does nothing without a running spinner, so repeated calls are harmless. Once it returns, the
// thread writes nothing more.
void printer::stop() {
  if (!spinner_.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its sleep. The lock is dropped before the join because the thread needs it to finish.
    std::lock_guard lock(mu_);
    stopSpin_ = true;
  }
  cv_.notify_one();
  spinner_.join();
}

void printer::step(const StepResult& result) {
  std::string prefix = "  " + num(result.N) + "  " + markOf(mark_, result.Status) + "  ";
  // A single line takes the place of the title on the step's own row. A lone hint does not: it
  // hangs below the heading as a branch.
  if (result.Lines.size() == 1 && result.Lines[0].Level != "hint") {
    w_.write(prefix + render(title_, lineText(result.Lines[0])) + "\n");
    return;
  }
  w_.write(prefix + render(title_, heading(result.Title)) + "\n");
  if (result.Lines.empty()) return;  // a tree of nothing draws no row
  // The branches start under the mark.
  std::string indent(static_cast<std::size_t>(digits(total_)) + 4, ' ');
  std::string tree;
  for (std::size_t i = 0; i < result.Lines.size(); ++i) {
    const Line& line = result.Lines[i];
    bool last = i + 1 == result.Lines.size();
    std::string child = line.Level == "hint"
                            ? " " + render(hint_, line.Text)
                            : " " + markOf(lineMark_, line.Level) + " " + render(text_, lineText(line));
    std::vector<std::string_view> parts = splitLines(child);
    for (std::size_t j = 0; j < parts.size(); ++j) {
      // Text holding newlines spans several rows. Its first row gets the branch; the later ones
      // get a bar, or blanks under the last line, where nothing follows to connect to.
      std::string branch = j == 0 ? (last ? "╰──" : "├──") : (last ? "   " : "│  ");
      if (!tree.empty()) tree += '\n';
      tree += render(faint_, branch);
      tree += parts[j];
    }
  }
  for (std::string_view row : splitLines(tree)) w_.write(indent + std::string(row) + "\n");
}

void printer::summary(const Report& report) {
  const Summary& s = report.Summary;
  bool check = report.Mode == "check";
  auto piece = [this](int count, std::string_view word, ui::Color colour) {
    std::string text = std::to_string(count) + " " + std::string(word);
    return count > 0 ? render(ui::Style{}.Bold().Foreground(colour), text) : render(faint_, text);
  };
  std::string sep = render(faint_, "  ·  ");
  // The middle count depends on the mode: a check reports what could be fixed, a fixing run what
  // was.
  std::string counts = piece(s.Passed, "passed", theme_.Success) + sep +
                       (check ? piece(s.Fixable, "fixable", theme_.Warning) : piece(s.Fixed, "fixed", theme_.Success)) +
                       sep + piece(s.Failed, "failed", theme_.Error);
  std::string message;
  ui::Color colour;
  // Failures decide the colour first. A check with 1 failed and 2 fixable gets the error colour
  // and both sentences, on separate lines.
  if (s.Failed > 0) {
    message = "Some issues need a hand: the lines marked ✗ say what.";
    colour = theme_.Error;
  } else if (s.Fixable <= 0 && s.Fixed <= 0) {
    message = "Everything looks good.";
    colour = theme_.Success;
  } else if (s.Fixable <= 0) {
    message = "Fixed it all. If something still looks wrong: nexil restart";
    colour = theme_.Success;
  } else {
    colour = theme_.Warning;
  }
  if (check && s.Fixable > 0) {
    if (!message.empty()) message += "\n";
    message += "Run nexil doctor without --check and it fixes what is marked !.";
  }
  w_.write("\n");
  w_.write(ui::CardText(colour, counts + "\n" + render(ui::Style{}.Foreground(colour), message), profile_));
}

std::unique_ptr<printer> newPrinter(base::proc::Writer& w, int total) {
  // The stream is recognised by the writer's address; a writer that is neither stdout nor stderr
  // gets the profile for no terminal.
  bool stdoutWriter = &w == &base::proc::Stdout();
  ui::Profile profile = stdoutWriter                     ? ui::ProfileFor(STDOUT_FILENO)
                        : &w == &base::proc::Stderr() ? ui::ProfileFor(STDERR_FILENO)
                                                      : ui::Profile::NoTTY;
  const char* term = std::getenv("TERM");
  // An unset TERM does not prevent the spinner; the value dumb does.
  bool live = stdoutWriter && isTerminal(STDOUT_FILENO) && !(term && std::string_view(term) == "dumb");
  return std::make_unique<printer>(w, total, profile, live);
}

// "Checking disk space..." becomes "Disk space". If nothing is left, as with "Checking ...", the
// title is returned unchanged. Just an ASCII first letter is raised.
std::string heading(std::string_view title) {
  std::string_view t = title;
  if (t.starts_with("Checking ")) t.remove_prefix(9);
  if (t.ends_with("...")) t.remove_suffix(3);
  if (t.empty()) return std::string(title);
  std::string out(t);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string lineText(const Line& line) {
  if (line.Level == "fixed") return "Fixed: " + line.Text;
  if (line.Level == "fixable") return line.Text + " (nexil doctor fixes it)";
  return line.Text;
}

}  // namespace nexil::doctor
