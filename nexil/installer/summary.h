// The card a guided install ends with, once its progress view has quit: how
// the run ended, what to do next, the warnings worth a look, where the full
// log is and the commands to go on with. Its border colour and the exit
// code follow the outcome.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/installer/progress.h"
#include "nexil/ui/color.h"
#include "nexil/ui/style.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

// Prints the card for the ended run on standard output, laid out for its
// terminal; 0 when the install succeeded, 1 when it was stopped or failed.
int Summary(const Progress& p, const std::string& logPath, const ui::Theme& t);
// The same on `out`, for a terminal `columns` wide showing `profile`.
int Summary(const Progress& p, const std::string& logPath, const ui::Theme& t, base::proc::Writer& out, int columns,
            ui::Profile profile);

// The card being built.
class summary {
 public:
  summary(const Progress& p, const ui::Theme& t, int columns, ui::Profile profile);

  // "• " beside the text wrapped one bullet narrower than the card, so its
  // wrapped lines stay indented under the first; ends with a line feed.
  std::string bullet(std::string_view text) const;
  // Adds the warnings, the log and the commands to go on with, writes the
  // card to `out` and returns the exit code.
  int print(const Progress& p, std::string_view logPath, base::proc::Writer& out);

  ui::Theme t;
  ui::Profile profile;
  ui::Style muted, faint, bold;
  int width;                          // of the card's text
  std::vector<std::string> warnings;  // every stage's, stage after stage
  const Stage* failed = nullptr;      // the last stage that failed
  std::string b;                      // the text so far
};

// The last `n` lines of the file worth quoting: escape sequences removed,
// blanks trimmed, empty lines and the runner's own "[nexil] " lines left
// out. None when the file cannot be read.
std::vector<std::string> lastLines(const std::string& path, int n);

// The compositor sessions the login screen offers, as "Niri", "Niri or Jay"
// or "Niri, Hyprland or Jay"; "Niri" when none is installed.
std::string loginSessions();

}  // namespace nexil::installer
