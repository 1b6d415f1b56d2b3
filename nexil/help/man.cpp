/*
 * Turns the command tree into a roff manual page. Text is escaped first by roffEscape, then
 * wrapped in font changes or quotes, and textLine ends it as a line; escaping any later would
 * destroy the markup already added. manPage writes the sections in order and lets entry walk each
 * command's subtree. runMan builds the tree and reaches manPage through execute, which also prints
 * the result.
 */
#include "nexil/help/man.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/help/help.h"
#include "nexil/text/text.h"

namespace nexil::help {

namespace {

// A text line as roff reads it: a leading dot or quote would make it a
// request.
std::string textLine(std::string escaped) {
  // The zero-width \& shields the first character, so ".profile" is printed and not run as a
  // request. It is added after escaping, which would otherwise turn its backslash into \e.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped + "\n";
}

// Text for a quoted argument of a request.
std::string quotedArg(std::string_view s) {
  std::string out;
  // Quotes are replaced after roffEscape so that the backslash of \(dq survives; a bare quote
  // would end the argument.
  for (char c : roffEscape(s)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out;
}

std::string bold(std::string_view s) { return "\\fB" + roffEscape(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + roffEscape(s) + "\\fR"; }

// Lines kept as written.
void literal(std::string& out, std::string_view text) {
  out += ".RS\n.nf\n";
  for (const std::string& l : text::splitLines(text)) out += textLine(roffEscape(l));
  out += ".fi\n.RE\n";
}

// Filled text, its own line breaks kept.
void paragraph(std::string& out, std::string_view text) {
  std::vector<std::string> ls = text::splitLines(text);
  for (size_t i = 0; i < ls.size(); ++i) {
    // The break goes between lines only, so a paragraph does not start with an empty one.
    if (i) out += ".br\n";
    out += textLine(roffEscape(ls[i]));
  }
}

std::string flagTag(const HelpFlag& f) {
  std::string tag;
  if (f.shorthand) tag += bold(std::string("-") + f.shorthand) + ", ";
  tag += bold("--" + f.name);
  if (f.text) tag += " " + italic("string");
  return tag;
}

void flagList(std::string& out, const HelpNode& n) {
  for (const HelpFlag& f : n.flags) {
    // .TP takes the next line as the tag and what follows as its indented body, so the tag must
    // stay on one line.
    out += ".TP\n" + textLine(flagTag(f));
    if (!f.usage.empty()) out += textLine(roffEscape(f.usage));
  }
}

// A command's entry, then those of its visible sub-commands.
void entry(std::string& out, const HelpNode& n, const std::string& parent) {
  // Returning here leaves out the sub-commands of a hidden command too, even those not hidden
  // themselves.
  if (n.hidden) return;
  std::string path = parent + " " + n.name();
  out += ".TP\n";
  std::string tag = bold(path);
  // What follows the name in the usage is its arguments: "install NAME" leaves "NAME". The usage
  // must be at least as long as the name, or substr throws.
  std::string_view rest = std::string_view(n.use).substr(n.name().size());
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (!rest.empty()) tag += " " + italic(rest);
  out += textLine(tag);
  paragraph(out, n.longText.empty() ? n.shortText : n.longText);
  if (!n.aliases.empty()) {
    std::string names;
    for (const auto& a : n.aliases) names += (names.empty() ? "" : ", ") + a;
    out += ".br\n" + textLine(roffEscape("Also: " + names));
  }
  if (!n.example.empty()) literal(out, n.example);
  if (!n.flags.empty()) {
    out += ".RS\n";
    flagList(out, n);
    out += ".RE\n";
  }
  // Sub-commands become entries of the same level, told apart by the full path in their tags.
  for (const HelpNode& c : n.children) entry(out, c, path);
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A byte that starts no well-formed character is U+FFFD alone.
      char32_t cp = base::utf8::next(text, i, base::utf8::Replace::PerByte);
      out += fmt::format("\\[u{:04X}]", static_cast<unsigned>(cp));
      continue;
    }
    ++i;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be set as a typographic one, which would spoil options copied from the
      // page.
      out += "\\-";
    } else if (c < 0x20 || c == 0x7F) {
      // Line breaks become blanks as well, so escaped text is a single line; callers split theirs
      // beforehand.
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string manPage(const HelpNode& root, std::string_view version) {
  std::string name = root.name();
  std::string out;
  std::string title = name;
  // Only ASCII letters are raised, whatever the locale.
  for (char& c : title) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  out += fmt::format(".TH {} 1 \"\" \"{}\" \"User Commands\"\n", quotedArg(title),
                     quotedArg(name + " " + std::string(version)));
  out += ".SH NAME\n" + textLine(roffEscape(name) + " \\- " + roffEscape(root.shortText));
  out += ".SH SYNOPSIS\n" + textLine(bold(name) + " [" + italic("command") + "] [" + italic("--flags") + "]");
  out += ".SH DESCRIPTION\n";
  paragraph(out, root.longText.empty() ? root.shortText : root.longText);

  out += ".SH OPTIONS\n";
  flagList(out, root);
  // The help option is written by hand after the root's own flags.
  out += ".TP\n" + textLine(flagTag(HelpFlag{"help", 'h', "", false})) + textLine(roffEscape("Help for " + name));

  out += ".SH COMMANDS\n";
  for (const HelpGroup& g : root.groups) {
    // The entries are gathered before the heading is written, so a group whose commands are all
    // hidden leaves no empty section.
    std::string body;
    for (const HelpNode& c : root.children) {
      if (c.group == g.id) entry(body, c, name);
    }
    if (body.empty()) continue;
    out += ".SS\n" + textLine(roffEscape(g.title)) + body;
  }
  std::string rest;
  for (const HelpNode& c : root.children) {
    // A command whose group id matches none of the root's groups counts as ungrouped, so it still
    // appears on the page.
    bool grouped = !c.group.empty() && std::any_of(root.groups.begin(), root.groups.end(),
                                                   [&](const HelpGroup& g) { return g.id == c.group; });
    if (!grouped) entry(rest, c, name);
  }
  if (!rest.empty())
    out += ".SS\n" + textLine(roffEscape(root.groups.empty() ? "Commands" : "Additional commands")) + rest;

  if (!root.example.empty()) {
    out += ".SH EXAMPLES\n";
    literal(out, root.example);
  }
  return out;
}

int runMan() {
  std::optional<ipc::Registry> registry = loadRegistry();
  HelpNode root = helpTree(registry ? &*registry : nullptr);
  // The single word man makes execute's renderer call manPage before it looks for a command of
  // that name.
  std::vector<std::string> args = {"man"};
  return execute(root, args);
}

}  // namespace nexil::help
