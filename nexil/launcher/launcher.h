// The launcher: run alone on a terminal, nexil lists what it can do, the
// list narrows to the commands and shell actions that fit the words typed,
// and Enter runs the chosen one as `nexil <words>` (or explains it, when it
// needs more than its words).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/ipc/registry.h"
#include "base/writer.h"
#include "nexil/tui/program.h"
#include "nexil/tui/textinput.h"
#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::launcher {

// The words of a command line after the program's name.
using Args = std::span<const std::string>;

struct MenuAsk {
  bool open = false;
  std::string query;
};

// Only on an interactive terminal with ACCESSIBLE empty: no arguments, the
// word `find`, or words that are neither options, helpers, commands nor
// shell targets.
MenuAsk menuOpens(Args args);

// One line of the launcher.
struct Entry {
  std::vector<std::string> words;  // after `nexil`: a command, or a target and a function
  std::string desc;
  std::string group;    // the help group's title; empty for a shell action
  std::string also;     // more text to find it by
  bool needs = false;   // cannot run as it is: Enter explains it
  bool action = false;  // a function of the running shell

  bool operator==(const Entry&) const = default;
};

// A search result: how many query words matched and how closely.
struct Hit {
  Entry entry;
  int words = 0;
  int score = 0;
};

// The help groups' commands, then (with a registry) every function of the
// shell's targets that are not commands.
std::vector<Entry> entries(const ipc::Registry* registry);
// The entries that fit the query, best first; for an empty query every
// command in order.
std::vector<Entry> search(const std::vector<Entry>& all, std::string_view query);
// How closely one lower-case query word fits an entry; 0 for not at all.
int closeness(std::string_view word, const Entry& e);
// Whether `word` stands in `text` as a whole word (ASCII letters and digits
// around it end it), ignoring case.
bool containsWord(std::string_view text, std::string_view word);

// The launcher's model, driven by the event loop.
class Menu : public tui::Model {
 public:
  ui::Theme t;
  std::vector<Entry> all;
  std::vector<Entry> found;  // the entries that fit the input, as shown
  tui::TextInput input;
  int at = 0;           // the selected entry of `found`
  mutable int top = 0;  // the first list line shown; the view keeps the selection in sight
  int width = 0;
  int height = 24;
  std::optional<Entry> run;                  // chosen to run
  std::optional<Entry> explain;              // chosen to explain
  ui::Profile profile = ui::Profile::NoTTY;  // what the screen shows of the styles

  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Event& e) override;
  std::string View() const override;

  // Lines the list shows at once, and the step of pgup and pgdown.
  int pageSize() const;
};

Menu newMenu(std::vector<Entry> all, const std::string& query, const ui::Theme& t);

// Shows the launcher and carries out the choice; the exit status. A chosen
// entry replaces this process with `nexil <words>`.
int runMenu(const std::string& query);

// `nexil find <words>` off a terminal: the matches, one "nexil <words>\t<desc>"
// line each; 1 when nothing matched.
int runFind(const std::string& query);
int printFound(const std::vector<Entry>& all, const std::string& query, base::proc::Writer& out);

}  // namespace nexil::launcher
