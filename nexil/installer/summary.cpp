/*
 * Composes the card shown when an install ends and returns the exit status that goes with it.
 * Summary writes the headline for the outcome into the shared text `b`; print then appends
 * warnings and pointers to the log, draws the border and writes it all out, so it has to come
 * last. A failed install also quotes the end of its log, and a successful one names the login
 * sessions found on the system.
 */
#include "nexil/installer/summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>

#include "base/path.h"
#include "nexil/installer/internal/lines.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"
#include "nexil/session/probe.h"
#include "nexil/text/text.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/textwidth.h"

// Declared at global scope to name the C library's variable; inside the namespace it would be a
// different one.
extern char** environ;

namespace nexil::installer {

namespace {

constexpr std::size_t kMaxLine = 1 << 20;
constexpr int kShownWarnings = 5;

struct LoginSession {
  std::string_view name;
  std::string_view file;
};

// The order here is the order in which loginSessions names them.
constexpr LoginSession kLoginSessions[] = {
    {"Niri", "niri.desktop"},
    {"Umbriel", "umbriel.desktop"},
    {"Hyprland", "hyprland.desktop"},
    {"Jay", "jay.desktop"},
};

// Each round drops u.size bytes, so the loop ends only because a unit of non-empty text has a size
// above zero.
std::string withoutEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    ui::TextUnit u = ui::FirstUnit(s);
    if (!u.escape) out.append(s.substr(0, u.size));
    s.remove_prefix(u.size);
  }
  return out;
}

// Whether the compositor of the session nexil runs in answers: when it does,
// the shell restarted on the new files already.
bool sessionAnswers() {
  std::vector<std::string> entries;
  // environ itself can be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  session::Env env = session::NewEnv(entries);
  return session::Probe(env).has_value();
}

// Leaves 8 columns beside the text and stops growing at 88: 80 columns give 72, 96 and more give
// 88, and a terminal of 8 or fewer still gives 1.
int textWidth(int columns) { return std::max(1, columns <= 96 ? columns - 8 : 88); }

}  // namespace

summary::summary(const Progress& p, const ui::Theme& theme, int columns, ui::Profile prof)
    : t(theme),
      profile(prof),
      muted(ui::Style{}.Foreground(theme.Muted)),
      faint(ui::Style{}.Foreground(theme.Faint)),
      bold(ui::Style{}.Bold().Foreground(theme.Text)),
      width(textWidth(columns)) {
  // With several failed stages the last one is kept. `failed` points at a stage that `p` refers
  // to, so the stage must outlive this object.
  for (const Stage* s : p.stages) {
    warnings.insert(warnings.end(), s->Warnings.begin(), s->Warnings.end());
    if (s->Status == Status::Failed) failed = s;
  }
}

std::string summary::bullet(std::string_view text) const {
  const std::string mark = muted.Render("• ", profile);
  // The mark takes two columns, so text wraps at width - 2 and later lines are indented by two
  // spaces to line up with the first.
  const std::string block = muted.Width(std::max(1, width - 2)).Render(text, profile);
  std::string out;
  std::vector<std::string> lines = text::splitLines(block);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? mark : std::string(2, ' ');
    out += lines[i];
    out += '\n';
  }
  return out;
}

int summary::print(const Progress& p, std::string_view logPath, base::proc::Writer& out) {
  const int n = static_cast<int>(warnings.size());
  if (n > 0) {
    b += "\n" + ui::Style{}.Foreground(t.Warning).Render("Worth a look (" + std::to_string(n) + ")", profile) + "\n";
    // With 7 warnings the heading says 7, five are listed, and the line after them reads "… and 2
    // more in the log".
    for (int i = 0; i < std::min(n, kShownWarnings); ++i) b += bullet(warnings[static_cast<std::size_t>(i)]);
    if (n > kShownWarnings) {
      b += faint.Render("… and " + std::to_string(n - kShownWarnings) + " more in the log", profile) + "\n";
    }
  }
  b += "\n" + faint.Render("Full log  ", profile) + muted.Render(base::home_shortened(logPath), profile) + "\n";
  b += faint.Render("Checkup   ", profile) + muted.Render("nexil doctor", profile) + "\n";
  b += faint.Render("The rest  ", profile) + muted.Render("nexil, and type what you want to do", profile);

  // An error can be set without any failed stage, when the install broke before one began; either
  // counts as a failure.
  const bool broke = failed != nullptr || p.Err.has_value();
  // A stop takes precedence over a failure, as it does for the headline in Summary, so colour and
  // words agree.
  const ui::Color border = p.Stopped ? t.Warning : broke ? t.Error : t.Success;
  out.write("\n");
  out.write(ui::CardText(border, ui::Style{}.Width(width).Render(b, profile), profile));
  out.write("\n");
  return p.Stopped || broke ? 1 : 0;
}

int Summary(const Progress& p, const std::string& logPath, const ui::Theme& t, base::proc::Writer& out, int columns,
            ui::Profile profile) {
  summary s(p, t, columns, profile);
  auto line = [&](const std::string& text) { s.b += text + "\n"; };
  // Tested first because a stopped install may hold a failed stage or an error as well.
  if (p.Stopped) {
    line(s.bold.Render("Install stopped.", profile));
    line(s.muted.Render("What already ran stays. Running nexil install again is safe.", profile));
  } else if (s.failed == nullptr && !p.Err.has_value()) {
    const std::string took = s.muted.Render("Took " + Duration(p.Elapsed) + ".", profile);
    // A pending restart skips the check for a running session: the advice is to restart either
    // way.
    if (!p.Reboot.empty()) {
      line(s.bold.Render("nexil is installed. Restart before using it.", profile) + " " + took);
      for (const auto& note : p.Reboot) s.b += s.bullet(note);
      line(s.muted.Render("Then pick " + loginSessions() + " at the login screen.", profile));
    } else {
      line(s.bold.Render("nexil is installed.", profile) + " " + took);
      line(sessionAnswers() ? s.muted.Render("The shell is already running on the new files.", profile)
                            : s.muted.Render("Log out and pick " + loginSessions() + " at the login screen.", profile));
    }
  } else {
    const std::string where = s.failed ? "at " + text::lowerASCII(s.failed->Title) : "before it started";
    line(s.bold.Render("The install stopped " + where + ".", profile));
    for (const auto& l : lastLines(logPath, 6)) line(s.faint.Render("│ " + l, profile));
    line(s.muted.Render("Running nexil install again is safe once that is sorted.", profile));
  }
  return s.print(p, logPath, out);
}

int Summary(const Progress& p, const std::string& logPath, const ui::Theme& t) {
  return Summary(p, logPath, t, base::proc::Stdout(), ui::Width(), ui::ProfileFor(STDOUT_FILENO));
}

std::vector<std::string> lastLines(const std::string& path, int n) {
  std::vector<std::string> none;
  if (n <= 0) return none;
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer. A log that
  // cannot be opened gives no lines, and the card goes out without them.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return none;

  std::deque<std::string> kept;
  auto take = [&](std::string_view raw) {
    std::string clean = withoutEscapes(raw);
    // Unicode white space counts: the script's tools may print a no-break
    // space from a localised message as much as a blank.
    std::string_view line = text::trimUnicodeSpace(clean);
    if (line.empty() || line.starts_with("[nexil] ")) return;
    // Stores a copy, since `line` is a view into `clean`, which ends with this call. Dropping the
    // front keeps the newest n, oldest first: a, b, c with n = 2 leaves b, c.
    kept.emplace_back(line);
    if (kept.size() > static_cast<std::size_t>(n)) kept.pop_front();
  };

  // A line longer than the limit counts as pieces of it, as the runner
  // logged it.
  detail::LineSplitter lines(kMaxLine, detail::LineSplitter::Overlong::Pieces);
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; the lines gathered so far are still
    // returned.
    if (got <= 0) break;
    lines.feed(std::string_view(buf, static_cast<std::size_t>(got)), take);
  }
  ::close(fd);
  // Has to follow the last read, so that text after the final newline is not lost.
  lines.finish(take);
  return {kept.begin(), kept.end()};
}

// Joins the names as prose: "Niri", "Niri or Jay", "Niri, Umbriel or Jay". When none is installed
// it still returns "Niri", so the sentence around it stays whole and back() never meets an empty
// list.
std::string loginSessions() {
  std::vector<std::string_view> found;
  for (const auto& s : kLoginSessions) {
    struct stat st {};
    std::string path = session::systemPath("/usr/share/wayland-sessions/" + std::string(s.file));
    if (::stat(path.c_str(), &st) == 0) found.push_back(s.name);
  }
  if (found.empty()) return "Niri";
  std::string out;
  for (std::size_t i = 0; i + 1 < found.size(); ++i) {
    if (i > 0) out += ", ";
    out += found[i];
  }
  if (found.size() > 1) out += " or ";
  out += found.back();
  return out;
}

}  // namespace nexil::installer
