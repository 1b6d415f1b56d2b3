// The nine colours every terminal printer of nexil uses: the shell's
// generated palette when it is complete, else stock colours for a light or
// dark background.
#pragma once

#include "nexil/ui/color.h"
#include "nexil/ui/palette.h"

namespace nexil::ui {

struct Theme {
  Color Accent;    // headings, markers, the selected row, info level
  Color OnAccent;  // text on an Accent background
  Color Success;   // done marks
  Color Warning;   // warning level
  Color Error;     // error and fatal levels, form errors
  Color OnError;   // text on an Error background
  Color Text;      // ordinary text
  Color Muted;     // secondary text, descriptions
  Color Faint;     // hints, separators, keys of key=value pairs

  bool operator==(const Theme&) const = default;
};

// The theme to print with. Reads the palette files on every call: printers
// of a whole screen call it once and keep the result. NEXIL_CHARM_COLORS set
// to anything non-empty forces the stock colours.
Theme Current();

// The stock colours for a light or a dark background.
Theme Stock(bool dark);
// The theme made from a complete generated palette.
Theme FromPalette(const GeneratedPalette& p);

}  // namespace nexil::ui
