/*
 * Turns one node of the command tree into terminal text. Each part of the page is first built as a
 * line of coloured spans, whose width can be measured before any escape sequence exists; the
 * painter then renders the spans for the terminal's profile, and the page object collects the
 * finished lines. Usage, aliases and examples go through blocks, commands and flags through rows
 * that share one description column. The colour scheme is chosen separately, from the generated
 * palette or from fixed colours, and is passed in by the caller.
 */
#include "nexil/help/page.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"
#include "nexil/ui/style.h"
#include "nexil/ui/textwidth.h"

namespace nexil::help {

namespace {

ui::Color hex(std::string_view s) { return ui::Color::Hex(s).value_or(ui::Color::None()); }

// A stretch of text in one style. The text stays raw here; control characters are replaced when it
// is measured and again when it is painted, so both steps see the same characters.
struct Span {
  std::string text;
  ui::Color fg;
  bool bold = false;
};
using Line = std::vector<Span>;

// Texts from the shell's registry reach the terminal only as text: a
// control character (an escape sequence's start, a carriage return) is
// shown as U+FFFD instead of acting on the terminal.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Going byte by byte keeps UTF-8 intact, because the bytes of a multi-byte character are all
    // 0x80 or above. The cast matters where char is signed: without it those bytes would be
    // negative and count as below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      out += base::utf8::kReplacement;
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps a reference to the scheme, so the scheme must outlive the painter.
class Painter {
 public:
  Painter(const ColorScheme& scheme, ui::Profile profile) : scheme_(scheme), profile_(profile) {}

  const ColorScheme& scheme() const { return scheme_; }
  // Backgrounds only where colours show; elsewhere a block is plain text.
  bool colours() const { return profile_ >= ui::Profile::ANSI; }

  std::string paint(const Line& line, ui::Color bg = ui::Color::None()) const {
    std::string out;
    for (const Span& s : line) {
      out += ui::Style{}.Foreground(s.fg).Background(bg).Bold(s.bold).Render(visible(s.text), profile_);
    }
    return out;
  }
  std::string paint(std::string_view text, ui::Color fg, bool bold = false) const {
    return paint(Line{{std::string(text), fg, bold}});
  }

 private:
  const ColorScheme& scheme_;
  ui::Profile profile_;
};

int widthOf(const Line& line) {
  int w = 0;
  for (const Span& s : line) w += ui::DisplayWidth(visible(s.text));
  return w;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters alone; bytes of other characters pass through as they are.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Blank-separated words, a quoted stretch kept as one word.
std::vector<std::string> tokens(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t start = i;
    if (line[i] == '"' || line[i] == '\'') {
      // A quote opens a stretch only at the start of a word. `-f "x y"` gives `-f` and `"x y"`,
      // with the quotes kept so that exampleLine can recognise them. Without a closing quote the
      // word runs to the end of the line, and text right after the closing quote still belongs to
      // the word.
      size_t close = line.find(line[i], i + 1);
      i = close == std::string_view::npos ? line.size() : close + 1;
    }
    while (i < line.size() && line[i] != ' ') ++i;
    out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

bool hasVisibleChildren(const HelpNode& n) {
  return std::any_of(n.children.begin(), n.children.end(), [](const HelpNode& c) { return !c.hidden; });
}

// A node's use words: its name as a command, placeholders as arguments.
Line useLine(const HelpNode& n, const ColorScheme& s) {
  Line line;
  std::vector<std::string> words = tokens(n.use);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) line.push_back({" ", s.Base});
    line.push_back({words[i], i == 0 ? s.Command : s.Argument});
  }
  return line;
}

// The path must hold at least one node, as front() and back() are read unchecked. For the path
// tool, sub the line becomes `tool sub [command] [--flags]`. Nodes in the middle give their name
// alone, and only the last one shows its placeholders.
Line usage(const HelpPath& path, const ColorScheme& s) {
  Line line{{path.nodes.front()->name(), s.Program}};
  // A node with a usage text of its own replaces everything after the program name, including the
  // names of the nodes between and the [command] hint.
  if (const std::string& own = path.nodes.back()->usage; !own.empty()) {
    for (const std::string& w : tokens(own)) {
      line.push_back({" ", s.Base});
      line.push_back({w, s.Argument});
    }
    line.push_back({" [--flags]", s.DimmedArgument});
    return line;
  }
  for (size_t i = 1; i < path.nodes.size(); ++i) {
    line.push_back({" ", s.Base});
    if (i + 1 < path.nodes.size()) {
      line.push_back({path.nodes[i]->name(), s.Command});
    } else {
      Line use = useLine(*path.nodes[i], s);
      line.insert(line.end(), use.begin(), use.end());
    }
  }
  if (hasVisibleChildren(*path.nodes.back())) line.push_back({" [command]", s.DimmedArgument});
  line.push_back({" [--flags]", s.DimmedArgument});
  return line;
}

// An example line: comments whole; a nexil call word by word, following the
// tree for as long as its words name commands.
Line exampleLine(const std::string& text, const HelpNode& root, const ColorScheme& s) {
  if (text.starts_with("#")) return {{text, s.Comment}};
  std::vector<std::string> words = tokens(text);
  // Lines that call another program are kept character for character. A call of this program is
  // put together again with one blank between words, so runs of blanks shrink to one.
  if (words.empty() || words[0] != root.name()) return {{text, s.Base}};
  Line line{{words[0], s.Program}};
  const HelpNode* at = &root;
  for (size_t i = 1; i < words.size(); ++i) {
    line.push_back({" ", s.Base});
    const std::string& w = words[i];
    const HelpNode* next = nullptr;
    if (at) {
      for (const HelpNode& c : at->children) {
        if (c.answersTo(w)) {
          next = &c;
          break;
        }
      }
    }
    // The first word that names no command ends the walk for good, since a null `at` finds no
    // child for later words. In `tool sub go -f "x y"`, `sub` and `go` are commands, `-f` drops
    // `at` to null and is a flag, and `"x y"` is a quoted string.
    at = next;
    if (next) {
      line.push_back({w, s.Command});
    } else if (w.starts_with("-")) {
      line.push_back({w, s.Flag});
    } else if (w.starts_with("\"") || w.starts_with("'")) {
      line.push_back({w, s.QuotedString});
    } else {
      line.push_back({w, s.Argument});
    }
  }
  return line;
}

Line flagName(const HelpFlag& f, const ColorScheme& s) {
  Line line;
  if (f.shorthand) {
    line.push_back({"-", s.Dash});
    line.push_back({std::string(1, f.shorthand), s.Flag});
    line.push_back({" ", s.Base});
  } else {
    // Three blanks are as wide as `-f `, so the long names line up whether or not a flag has a
    // letter.
    line.push_back({"   ", s.Base});
  }
  line.push_back({"--", s.Dash});
  line.push_back({f.name, s.Flag});
  if (f.text) line.push_back({" string", s.DimmedArgument});
  return line;
}

struct Row {
  Line name;
  std::string desc;
  ui::Color descColor;
};

struct Section {
  std::string title;
  std::vector<Row> rows;
};

// Collects the page in one string. It holds the painter by reference, so the painter must live at
// least as long.
class Page {
 public:
  Page(const Painter& p, int width) : p_(p), width_(width) {}

  void title(std::string_view t) { out_ += "\n  " + p_.paint(upper(t), p_.scheme().Title, true) + "\n\n"; }

  void text(std::string_view body, ui::Color fg) {
    for (const std::string& l : text::splitLines(body)) {
      // The width shrinks by 2 for the indent. An empty line comes back from wrap as one empty
      // piece and so stays a blank line in the output.
      for (const std::string& w : wrap(l, width_ - 2)) out_ += trimmedLine("  " + p_.paint(w, fg));
    }
  }

  // Lines on a shaded block where colours show, else indented plain text.
  void block(const std::vector<Line>& body) {
    if (!p_.colours()) {
      for (const Line& l : body) out_ += trimmedLine("    " + p_.paint(l));
      return;
    }
    // The block is a rectangle: each line gets two blanks before it and is filled up to the widest
    // line plus two after it. With a widest line of 10, a line of 7 gets 3 + 2 blanks on the
    // right, which makes 14 columns, the same as the blank lines above and below.
    int w = 0;
    for (const Line& l : body) w = std::max(w, widthOf(l));
    ui::Color bg = p_.scheme().Codeblock;
    Line blank{{std::string(static_cast<size_t>(w) + 4, ' '), p_.scheme().Base}};
    out_ += "  " + p_.paint(blank, bg) + "\n";
    for (const Line& l : body) {
      Line padded{{"  ", p_.scheme().Base}};
      padded.insert(padded.end(), l.begin(), l.end());
      padded.push_back({std::string(static_cast<size_t>(w - widthOf(l)) + 2, ' '), p_.scheme().Base});
      out_ += "  " + p_.paint(padded, bg) + "\n";
    }
    out_ += "  " + p_.paint(blank, bg) + "\n";
  }

  void rows(const std::vector<Row>& rows, int column) {
    // `column` counts from the end of the 4-blank indent to the description. With a width of 50
    // and a column of 13, 33 columns are left for the text. Below 20 the description is not
    // wrapped and may run past the width, as very narrow columns would be hard to read.
    int avail = width_ - 4 - column;
    for (const Row& r : rows) {
      std::string line = "    " + p_.paint(r.name);
      std::vector<std::string> desc = avail >= 20 ? wrap(r.desc, avail) : std::vector<std::string>{r.desc};
      for (size_t i = 0; i < desc.size(); ++i) {
        // The first line carries the name already and needs only the rest of the column; a
        // continuation starts at the left edge, so it adds the 4 of the indent. A name of 10 with
        // a column of 13 gets 3 blanks, and the next line gets 17.
        int pad = i == 0 ? column - widthOf(r.name) : column + 4;
        if (i > 0) line.clear();
        if (!desc[i].empty())
          line += std::string(static_cast<size_t>(std::max(pad, 1)), ' ') + p_.paint(desc[i], r.descColor);
        out_ += trimmedLine(line);
      }
    }
  }

  // Callable on an rvalue only, because it moves the collected text out of the page.
  std::string text() && { return std::move(out_) + "\n"; }

 private:
  static std::vector<std::string> wrap(const std::string& s, int limit) {
    if (s.empty() || limit < 1) return {s};
    return ui::WrapLine(s, limit);
  }
  // Plain output carries no trailing blanks.
  static std::string trimmedLine(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
  }

  const Painter& p_;
  int width_;
  std::string out_;
};

}  // namespace

std::optional<ui::GeneratedPalette> helpPalette() {
  auto [palette, full] = ui::Generated();
  // The variable refuses the palette by being non-empty, whatever it holds.
  if (!full || !shell::Getenv("NEXIL_CHARM_COLORS").empty()) return std::nullopt;
  return palette;
}

ColorScheme defaultColorScheme(const LightDark& choose) {
  // The stock terminal colours of the program, with a teal for flags, a
  // pink for commands and green for quoted text.
  ui::Color text = choose(hex("#3A3943"), hex("#DFDBDD"));
  ui::Color muted = choose(hex("#605F6B"), hex("#858392"));
  ui::Color faint = choose(hex("#858392"), hex("#605F6B"));
  ui::Color accent = hex("#6B50FF");
  ui::Color error = choose(hex("#FF388B"), hex("#FF577D"));
  return ColorScheme{
      .Base = text,
      .Title = accent,
      .Description = muted,
      .Codeblock = choose(hex("#F1EFEF"), hex("#2D2C35")),
      .Program = accent,
      .DimmedArgument = faint,
      .Comment = faint,
      .Flag = choose(hex("#0A8A8A"), hex("#4FD6BE")),
      .FlagDefault = faint,
      .Command = choose(hex("#C0368A"), hex("#FF6DAA")),
      .QuotedString = choose(hex("#0CB37F"), hex("#12C78F")),
      .Argument = text,
      .Help = muted,
      .Dash = faint,
      .ErrorHeaderText = hex("#FFFAF1"),
      .ErrorHeaderBackground = error,
      .ErrorDetails = error,
  };
}

ColorScheme colorScheme(const LightDark& choose, const ui::GeneratedPalette* palette) {
  // With a palette `choose` is not called at all, so the background need not be known in that
  // case.
  if (!palette) return defaultColorScheme(choose);
  const ui::GeneratedPalette& p = *palette;
  return ColorScheme{
      .Base = p.OnSurface,
      .Title = p.Primary,
      .Description = p.OnSurfaceVariant,
      .Codeblock = p.SurfaceContainer,
      .Program = p.Primary,
      .DimmedArgument = p.Outline,
      .Comment = p.Outline,
      .Flag = p.Terminal[14],
      .FlagDefault = p.Outline,
      .Command = p.Terminal[13],
      .QuotedString = p.Terminal[10],
      .Argument = p.OnSurface,
      .Help = p.OnSurfaceVariant,
      .Dash = p.OutlineVariant,
      .ErrorHeaderText = p.OnError,
      .ErrorHeaderBackground = p.Error,
      .ErrorDetails = p.Error,
  };
}

std::string helpPage(const HelpPath& path, const ColorScheme& s, ui::Profile profile, int width) {
  Painter painter(s, profile);
  Page page(painter, width);
  const HelpNode& node = *path.nodes.back();
  const HelpNode& root = *path.nodes.front();

  page.text("", s.Base);
  page.text(node.longText.empty() ? node.shortText : node.longText, s.Base);

  page.title("Usage");
  page.block({usage(path, s)});

  if (!node.aliases.empty()) {
    page.title("Aliases");
    Line names{{node.name(), s.Command}};
    for (const auto& a : node.aliases) {
      names.push_back({", ", s.Base});
      names.push_back({a, s.Command});
    }
    page.block({names});
  }

  if (!node.example.empty()) {
    page.title("Examples");
    std::vector<Line> body;
    for (const std::string& l : text::splitLines(node.example)) body.push_back(exampleLine(l, root, s));
    page.block(body);
  }

  // Commands under the groups the node declares, in their order; the rest
  // after them. Flags last, the renderer's own help flag at their end.
  // A registry may declare a family per target: the section of a group is
  // looked up, not searched for, or the page grows with their product.
  std::vector<Section> sections;
  std::unordered_map<std::string_view, size_t> sectionOf;
  for (const HelpGroup& g : node.groups) {
    // The keys are views of the ids in `node.groups`, which outlives the map. emplace keeps the
    // first section of a repeated id; a later one stays empty and is not printed.
    sectionOf.emplace(g.id, sections.size());
    sections.push_back({g.title, {}});
  }
  Section others{node.groups.empty() ? "Commands" : "Additional commands", {}};
  for (const HelpNode& c : node.children) {
    if (c.hidden) continue;
    Row row{useLine(c, s), c.shortText, s.Description};
    auto g = sectionOf.find(c.group);
    // An empty group name means ungrouped, even if some declared group has an empty id.
    if (g == sectionOf.end() || c.group.empty()) {
      others.rows.push_back(std::move(row));
    } else {
      sections[g->second].rows.push_back(std::move(row));
    }
  }
  sections.push_back(std::move(others));

  Section flags{"Flags", {}};
  for (const HelpFlag& f : node.flags) flags.rows.push_back({flagName(f, s), f.usage, s.Help});
  // addFlags keeps -h free for it.
  HelpFlag help{"help", 'h', "Help for " + node.name(), false};
  flags.rows.push_back({flagName(help, s), help.usage, s.Help});
  sections.push_back(std::move(flags));

  // The column is taken over all sections before any is printed, so descriptions line up down the
  // whole page. On a page whose widest name is `-f --flag string`, 16 columns, they start 16 + 3 =
  // 19 columns after the indent.
  int column = 0;
  for (const Section& sec : sections) {
    for (const Row& r : sec.rows) column = std::max(column, widthOf(r.name));
  }
  column += 3;
  for (const Section& sec : sections) {
    // A group whose commands are all hidden, or that has none, leaves no heading.
    if (sec.rows.empty()) continue;
    page.title(sec.title);
    page.rows(sec.rows, column);
  }
  return std::move(page).text();
}

std::string errorText(std::string_view message, const ColorScheme& s, ui::Profile profile) {
  // The padding belongs to the badge, so its background reaches one column past the word on both
  // sides; without colours it shows as plain blanks around ERROR.
  std::string badge = ui::Style{}
                          .Foreground(s.ErrorHeaderText)
                          .Background(s.ErrorHeaderBackground)
                          .Bold()
                          .Padding(0, 1)
                          .Render("ERROR", profile);
  std::string details = ui::Style{}.Foreground(s.ErrorDetails).Render(message, profile);
  return "\n  " + badge + "\n\n  " + details + "\n\n";
}

}  // namespace nexil::help
