/*
 * Picks the colours that terminal output is printed with. Current asks Generated for a palette and
 * a flag telling whether it is complete; FromPalette then maps it field by field. Otherwise the
 * literals in Stock are used, and all they depend on is whether the background is dark.
 */
#include "nexil/ui/theme.h"

#include <cstdio>
#include <cstdlib>

#include "nexil/ui/terminal.h"

namespace nexil::ui {

namespace {

// The result of Color::Hex is dereferenced unchecked, so pass only literals that parse.
Color hex(const char* s) { return *Color::Hex(s); }

bool stockForced() {
  const char* v = std::getenv("NEXIL_CHARM_COLORS");
  return v && *v;
}

}  // namespace

Theme Stock(bool dark) {
  // Muted and Faint swap between the two backgrounds.
  return Theme{
      .Accent = hex("#6B50FF"),
      .OnAccent = hex("#F1EFEF"),
      .Success = dark ? hex("#12C78F") : hex("#0CB37F"),
      .Warning = dark ? hex("#F5EF34") : hex("#FF985A"),
      .Error = dark ? hex("#FF577D") : hex("#FF388B"),
      .OnError = hex("#FFFAF1"),
      .Text = dark ? hex("#DFDBDD") : hex("#3A3943"),
      .Muted = dark ? hex("#858392") : hex("#605F6B"),
      .Faint = dark ? hex("#605F6B") : hex("#858392"),
  };
}

Theme FromPalette(const GeneratedPalette& p) {
  return Theme{
      .Accent = p.Primary,
      .OnAccent = p.OnPrimary,
      .Success = p.Success,
      .Warning = p.Warning,
      .Error = p.Error,
      .OnError = p.OnError,
      .Text = p.OnSurface,
      .Muted = p.OnSurfaceVariant,
      .Faint = p.Outline,
  };
}

Theme Current() {
  auto [palette, full] = Generated();
  // A partial palette is dropped as a whole, never mixed with stock colours.
  if (full && !stockForced()) return FromPalette(palette);
  // Output that is not a terminal has no background to ask about.
  bool dark = isTerminal(stdout) ? HasDarkBackground() : true;
  return Stock(dark);
}

}  // namespace nexil::ui
