/*
 * Builds each block as a string for a given profile, then lets the FILE writers pick the profile
 * of their destination and send that string. Layout and indents therefore live only in the text
 * functions.
 */
#include "nexil/ui/blocks.h"

#include "base/output.h"
#include "nexil/ui/style.h"

namespace nexil::ui {

namespace {

// A null `w` writes nothing, and ProfileFor has already given it NoTTY. A failed write is ignored.
void put(std::FILE* w, const std::string& s) {
  if (w) (void)base::write_to(w, s);
}

}  // namespace

std::string HeaderText(std::string_view title, std::string_view subtitle, const Theme& t, Profile p) {
  std::string out = "\n  ";
  // The badge's padding adds to the indent, so a plain title starts at the fourth column.
  out += Style{}.Bold().Foreground(t.OnAccent).Background(t.Accent).Padding(0, 1).Render(title, p);
  out += "  ";
  out += Style{}.Foreground(t.Muted).Render(subtitle, p);
  out += '\n';
  return out;
}

std::string CardText(Color border, std::string_view text, Profile p) {
  return Style{}.Border(BorderKind::Rounded).BorderForeground(border).Padding(0, 2).MarginLeft(2).Render(text, p) +
         "\n";
}

std::string StepText(std::string_view text, const Theme& t, Profile p) {
  return "\n  " + Style{}.Foreground(t.Accent).Render("▸", p) + " " + Style{}.Bold().Foreground(t.Text).Render(text, p) +
         "\n";
}

void Header(std::FILE* w, std::string_view title, std::string_view subtitle, const Theme& t) {
  put(w, HeaderText(title, subtitle, t, ProfileFor(w)));
}

void Card(std::FILE* w, Color border, std::string_view text) { put(w, CardText(border, text, ProfileFor(w))); }

void Step(std::FILE* w, std::string_view text, const Theme& t) { put(w, StepText(text, t, ProfileFor(w))); }

}  // namespace nexil::ui
