/*
 * Turns the command table and the installed shell registry into one list of entries, and ranks
 * that list against a typed query. Both front ends build the list with `entries` and filter it
 * with `search`: `runMenu` hands it to an interactive `Menu`, `runFind` prints the matches as
 * plain lines. The menu carries nothing out while it is on screen; `Update` stores the choice in
 * `run` or `explain` and quits. `runMenu` reads those fields once the event loop has ended, then
 * shows the help or replaces the process.
 */
#include "nexil/launcher/launcher.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>

#include "nexil/cli/table.h"
#include "nexil/help/families.h"
#include "nexil/help/help.h"
#include "nexil/installer/interactive.h"
#include "base/proc.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"
#include "nexil/tui/cut.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/log.h"
#include "nexil/ui/style.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/textwidth.h"

// Handed to `execve`, so the chosen command starts with this process's environment.
extern char** environ;

namespace nexil::launcher {

namespace {

// Words a question is phrased with that say nothing about what is wanted.
constexpr std::array<std::string_view, 12> kStopWords = {"a",  "an",  "the", "how", "do", "i",
                                                         "to", "can", "my",  "is",  "it", "what"};

constexpr std::string_view kNothing = "Nothing here does that. Try another word.";

struct Utf8Char {
  utf8proc_int32_t cp = -1;  // -1: a byte that is not UTF-8
  std::size_t len = 1;
};

// Needs `i < s.size()`. A failed decode returns the defaults, cp -1 and len 1, so a caller adding
// `len` moves on by one byte and its loop still ends on malformed input.
Utf8Char nextChar(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return {};
  return {cp, static_cast<std::size_t>(n)};
}

// Lower case of every character; bytes that are not UTF-8 stay as they are.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = nextChar(s, i);
    if (c.cp < 0) {
      out += s[i++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_tolower(c.cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    i += c.len;
  }
  return out;
}

bool isSpace(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Splits at runs of white space, Unicode spaces included, and never yields an empty word. Bytes
// that are not UTF-8 count as part of a word.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = nextChar(s, i);
    if (c.cp >= 0 && isSpace(c.cp)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // gathered.
      cur.clear();
    } else {
      cur.append(s.substr(i, c.len));
    }
    i += c.len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Bytes of non-ASCII letters are not alphanumeric here, so they end a word in `containsWord`.
bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

ui::Style fg(ui::Color c) { return ui::Style{}.Foreground(c); }

// The explanation under the list: cut to two lines' worth, then the first
// line as far as whole words go and the rest on the second, cut with "…"
// when it still does not fit.
std::array<std::string, 2> explanationLines(const std::string& text, int width) {
  std::string cut = tui::Cut(text, 2 * width, "…");
  std::vector<std::string> wrapped = ui::WrapLine(cut, width);
  std::array<std::string, 2> out;
  if (wrapped.empty()) return out;
  out[0] = wrapped[0];
  // The first line is where the text begins; the second takes what follows.
  std::string_view rest = std::string_view(cut).substr(cut.starts_with(out[0]) ? out[0].size() : 0);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  out[1] = tui::Cut(rest, width, "…");
  return out;
}

// This program's own file, as the system started it.
std::expected<std::string, std::string> ownExecutable() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected("find the nexil executable: " + base::proc::ErrnoText(errno));
  // `readlink` writes no terminating null; the returned count is the only mark of where the path
  // ends.
  buf.resize(static_cast<std::size_t>(n));
  // Linux adds this suffix to the link once the running file has been unlinked, as when a new
  // build replaces it. Without the suffix the path names whatever now stands in that place.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

}  // namespace

MenuAsk menuOpens(Args args) {
  if (!installer::Interactive({}) || !shell::Getenv("ACCESSIBLE").empty()) return {};
  // Comes before the checks below because `back()` and `args[0]` need at least one argument.
  if (args.empty()) return {true, ""};
  if (args.back() == "-h" || args.back() == "--help") return {};
  const std::string& first = args[0];
  if (first == "find") return {true, text::joinWords(args.subspan(1))};
  if (first.rfind("-", 0) == 0 || first.rfind("__", 0) == 0 || cli::Find(first)) return {};
  // Loaded only for a first word no earlier test has settled. Without a registry there is no
  // telling whether the word is a shell target, so the menu stays closed.
  auto reg = ipc::LoadInstalled(shell::Getenv);
  if (!reg) return {};
  if (reg->Resolve(first)) return {};
  return {true, text::joinWords(args)};
}

std::vector<Entry> entries(const ipc::Registry* registry) {
  std::vector<Entry> out;
  for (const cli::Group& g : cli::Groups()) {
    for (const std::string& name : g.Names) {
      const cli::Command* row = cli::Find(name);
      if (row == nullptr || name == "find" || cli::IsHiddenName(name)) continue;
      Entry e;
      e.words = {name};
      e.desc = row->Desc;
      e.group = g.Title;
      e.also = row->Also;
      // Subcommands get no entry of their own; their names and descriptions go into the search
      // text, so a query for one finds its parent command.
      for (const cli::Sub& s : row->Subs) e.also += " " + s.Name + " " + s.Desc;
      e.needs = !row->Subs.empty() && !row->Asks;
      out.push_back(std::move(e));
    }
  }
  if (registry == nullptr) return out;
  for (const ipc::Target& target : registry->Targets) {
    // A command hides a shell target of the same name, since `nexil <name>` can mean only one of
    // them.
    if (cli::Find(target.Name) != nullptr) continue;
    for (const ipc::Function& fn : target.Functions) {
      Entry e;
      e.words = {target.Name, fn.Name};
      e.desc =
          target.Family == "shared" ? fn.Description : std::string(help::familyTitle(target.Family)) + ": " + fn.Description;
      e.also = target.Description;
      e.needs = !fn.Args.empty();
      e.action = true;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Only `text` is lowered, so `word` must already be lower case, as `search` passes it. A hit
// inside a longer word doesn't end the search: for "open" in "reopen open" the hit at 2 follows an
// "e" and is passed over, the one at 7 counts.
bool containsWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  std::string hay = lower(text);
  for (std::size_t at = hay.find(word); at != std::string::npos; at = hay.find(word, at + 1)) {
    bool before = at > 0 && asciiAlnum(hay[at - 1]);
    std::size_t end = at + word.size();
    bool after = end < hay.size() && asciiAlnum(hay[end]);
    if (!before && !after) return true;
  }
  return false;
}

// Takes the best single match, not a sum, then adjusts it by the entry's last word. For "vol", an
// action `volume get` scores 8 for the prefix and ends at 7, while `volume toggle` ends at 9. The
// weakest match is 2 and the largest deduction 1, so a match never drops to 0, which `search`
// reads as no match.
int closeness(std::string_view word, const Entry& e) {
  int c = 0;
  for (const std::string& w : e.words) {
    std::string lw = lower(w);
    if (lw == word) {
      c = std::max(c, 12);
    } else if (lw.starts_with(word)) {
      c = std::max(c, 8);
    } else if (lw.find(word) != std::string::npos) {
      c = std::max(c, 5);
    }
  }
  if (containsWord(e.desc, word)) c = std::max(c, 4);
  if (containsWord(e.also, word)) c = std::max(c, 2);
  if (c == 0) return 0;
  const std::string& last = e.words.empty() ? std::string() : e.words.back();
  // Asking for something rather than putting it away; commands before
  // the shell's own functions.
  if (last == "get" || last == "hide" || last == "close" || last == "status") return c - 1;
  if (last == "open" || last == "toggle") return c + 1;
  return e.action ? c : c + 2;
}

std::vector<Entry> search(const std::vector<Entry>& all, std::string_view query) {
  std::vector<std::string> words = fields(lower(query));
  std::vector<std::string> kept;
  for (const auto& w : words) {
    if (std::find(kStopWords.begin(), kStopWords.end(), w) == kStopWords.end()) kept.push_back(w);
  }
  // A query made only of stop words, such as "how do i", is searched with those words after all.
  // `kept` is still empty below only when the query held no words.
  if (kept.empty()) kept = std::move(words);

  std::vector<Entry> out;
  if (kept.empty()) {
    for (const Entry& e : all) {
      if (!e.action) out.push_back(e);
    }
    return out;
  }
  std::vector<Hit> hits;
  int most = 0;
  for (const Entry& e : all) {
    Hit h{e, 0, 0};
    for (const auto& w : kept) {
      int c = closeness(w, e);
      if (c <= 0) continue;
      h.words++;
      h.score += c;
    }
    if (h.words == 0) continue;
    most = std::max(most, h.words);
    hits.push_back(std::move(h));
  }
  // Matching more words outranks any score: if one entry fits three query words, those fitting two
  // are dropped however closely they fit.
  std::erase_if(hits, [&](const Hit& h) { return h.words < most; });
  // Stable, so entries with equal scores keep the order `entries` gave them, commands before shell
  // actions.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  for (Hit& h : hits) out.push_back(std::move(h.entry));
  return out;
}

Menu newMenu(std::vector<Entry> all, const std::string& query, const ui::Theme& t) {
  Menu m;
  m.t = t;
  m.all = std::move(all);
  m.input.Prompt = "❯ ";
  m.input.Placeholder = "type what you want to do";
  m.input.PromptStyle = fg(t.Accent).Bold();
  m.input.TextStyle = fg(t.Text);
  m.input.PlaceholderStyle = fg(t.Faint);
  m.input.CursorStyle = fg(t.Accent);
  m.width = ui::Width();
  m.input.SetWidth(std::max(24, m.width - 8));
  m.input.SetValue(query);
  m.input.CursorEnd();
  m.input.Focus();
  m.found = search(m.all, query);
  m.height = 24;
  m.profile = ui::ProfileFor(STDOUT_FILENO);
  return m;
}

// Leaves ten rows for what surrounds the list: 24 rows give a page of 14. Very short terminals
// still get 3.
int Menu::pageSize() const { return std::max(3, height - 10); }

tui::Cmd Menu::Init() { return input.Blink(); }

tui::Cmd Menu::Update(const tui::Event& e) {
  if (const auto* r = std::get_if<tui::Resize>(&e)) {
    width = r->width;
    height = r->height;
    input.SetWidth(std::max(24, width - 8));
    return tui::Cmd::None();
  }
  // Keys handled here return early; the others, typed letters among them, fall through to the
  // input.
  if (const auto* k = std::get_if<tui::Key>(&e)) {
    // A paste is text for the input, whatever it says.
    std::string key = k->paste ? "" : (k->text.empty() || k->text == " ") ? k->name : k->text;
    // -1 when nothing was found. The outer `max` in the moves below then keeps `at` at 0, and
    // Enter does nothing because 0 > -1.
    int last = static_cast<int>(found.size()) - 1;
    if (key == "up" || key == "ctrl+p" || key == "shift+tab") {
      at = std::max(0, at - 1);
      return tui::Cmd::None();
    }
    if (key == "down" || key == "ctrl+n") {
      at = std::max(0, std::min(last, at + 1));
      return tui::Cmd::None();
    }
    if (key == "pgup") {
      at = std::max(0, at - pageSize());
      return tui::Cmd::None();
    }
    if (key == "pgdown") {
      at = std::max(0, std::min(last, at + pageSize()));
      return tui::Cmd::None();
    }
    if (key == "enter" || key == "tab") {
      if (at < 0 || at > last) return tui::Cmd::None();
      const Entry& chosen = found[static_cast<std::size_t>(at)];
      if (key == "tab" || chosen.needs) {
        explain = chosen;
      } else {
        run = chosen;
      }
      return tui::Cmd::Quit();
    }
    if (key == "esc" || key == "ctrl+c") return tui::Cmd::Quit();
  }
  // Comparing the text before and after means that events which leave it alone, such as a cursor
  // movement, don't throw the selection back to the top.
  std::string before = input.Value();
  tui::Cmd next = input.Update(e);
  if (input.Value() != before) {
    // Searches `all`, not the current `found`, so deleting letters brings entries back.
    found = search(all, input.Value());
    at = 0;
    top = 0;
  }
  return next;
}

std::string Menu::View() const {
  const ui::Profile p = profile;
  std::string out = ui::HeaderText("nexil", "everything it can do", t, p);
  out += "\n  " + input.View(p) + "\n\n";

  int widest = 0;
  for (const Entry& e : found) widest = std::max(widest, ui::DisplayWidth(joined(e.words)));
  // The name column takes at most two fifths of the width. At 80 columns that is 32, which leaves
  // 40 for descriptions; if the longest name is 20 wide, they get 52.
  const int col = std::min(widest, std::max(12, width * 2 / 5));
  const int descWidth = std::max(8, width - col - 8);
  // A blank input lists only commands, in group order, so each heading appears once above its own
  // entries. Ranked results mix the groups and go without.
  const bool headings = text::trimSpace(input.Value()).empty();

  std::vector<std::string> lines;
  int selectedLine = 0;
  const std::string* heading = nullptr;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Entry& e = found[i];
    if (headings && (heading == nullptr || e.group != *heading)) {
      if (heading != nullptr) lines.emplace_back();
      heading = &e.group;
      lines.push_back("    " + fg(t.Muted).Bold().Render(e.group, p));
    }
    bool selected = static_cast<int>(i) == at;
    if (selected) selectedLine = static_cast<int>(lines.size());
    std::string name = tui::Pad(tui::Cut(joined(e.words), col, "…"), col);
    std::string line = "  ";
    line += selected ? fg(t.Accent).Bold().Render("▸ ", p) : "  ";
    line += (selected ? fg(t.Accent).Bold() : fg(t.Text)).Render(name, p);
    line += "  ";
    line += fg(selected ? t.Text : t.Faint).Render(tui::Cut(e.desc, descWidth, "…"), p);
    lines.push_back(std::move(line));
  }
  if (found.empty()) lines.push_back("    " + fg(t.Muted).Render(kNothing, p));

  // Keep the selected line in sight, scrolling no further than needed.
  const int v = pageSize();
  const int s = selectedLine;
  const int n = static_cast<int>(lines.size());
  if (s <= 1) top = 0;
  top = std::min(top, s);
  top = std::max(top, s - v + 1);
  top = std::max(top, 0);
  top = std::min(top, n - v);
  top = std::max(top, 0);
  for (int i = top; i < std::min(n, top + v); ++i) {
    if (i > top) out += '\n';
    out += lines[static_cast<std::size_t>(i)];
  }
  out += "\n\n";

  const Entry* selected =
      at >= 0 && at < static_cast<int>(found.size()) ? &found[static_cast<std::size_t>(at)] : nullptr;
  std::array<std::string, 2> explanation;
  if (selected != nullptr) {
    explanation = explanationLines("nexil " + joined(selected->words) + ": " + selected->desc, std::max(8, width - 8));
  }
  // Both rows are written even when empty, so the hint below doesn't jump as the selection
  // changes.
  for (std::size_t i = 0; i < explanation.size(); ++i) {
    if (i > 0) out += '\n';
    if (!explanation[i].empty()) out += "    " + fg(t.Muted).Render(explanation[i], p);
  }

  std::string hint = "↑↓ move · ";
  hint += selected != nullptr && selected->needs ? "enter how to use it" : "enter run";
  hint += " · tab more about it · esc leave";
  out += "\n    " + fg(t.Faint).Render(tui::Cut(hint, std::max(8, width - 6), "…"), p);
  return out;
}

int runMenu(const std::string& query) {
  ui::Theme theme = ui::Current();
  auto registry = ipc::LoadInstalled(shell::Getenv);
  Menu m = newMenu(entries(registry ? &*registry : nullptr), query, theme);
  if (auto ran = tui::Run(m); !ran) {
    ui::Log("nexil").Error(ran.error());
    return 1;
  }
  // At most one of `explain` and `run` is set; leaving with esc sets neither and exits with 0.
  if (m.explain) {
    return help::runHelp(m.explain->words).value_or(0);
  }
  if (!m.run) return 0;

  const std::vector<std::string>& words = m.run->words;
  ui::Profile p = ui::ProfileFor(STDOUT_FILENO);
  base::proc::Stdout().write("  " + fg(theme.Faint).Render("$ ", p) + fg(theme.Accent).Render("nexil " + joined(words), p) +
                       "\n");
  auto exe = ownExecutable();
  if (!exe) {
    ui::Log("nexil").Error(exe.error());
    return 1;
  }
  std::vector<std::string> store = {*exe};
  store.insert(store.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // These pointers reach into the strings of `store`, so it must be complete by now and stay
  // unchanged until `execve`; growing it could move them.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Signals set to be ignored stay ignored across `execve`, so they have to be reset before it.
  base::proc::ResetSignalsForExec();
  execve(exe->c_str(), argv.data(), environ);
  // Reached only if `execve` failed. `errno` is copied at once, as the calls that follow may
  // overwrite it.
  int e = errno;
  // This process lives on to report the failure; with SIGPIPE ignored, writing to a closed pipe
  // returns an error instead of killing it.
  signal(SIGPIPE, SIG_IGN);
  ui::Log("nexil").Error(fmt::format("run {}: {}", *exe, base::proc::ErrnoText(e)));
  return 1;
}

int printFound(const std::vector<Entry>& all, const std::string& query, base::proc::Writer& out) {
  std::vector<Entry> list = search(all, query);
  for (const Entry& e : list) out.write(fmt::format("nexil {}\t{}\n", joined(e.words), e.desc));
  return list.empty() ? 1 : 0;
}

// Without a registry it still searches the commands, leaving out the shell's functions.
int runFind(const std::string& query) {
  auto registry = ipc::LoadInstalled(shell::Getenv);
  return printFound(entries(registry ? &*registry : nullptr), query, base::proc::Stdout());
}

}  // namespace nexil::launcher
