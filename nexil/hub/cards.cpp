// The audit card as people read it (plain text, Markdown), and the preview
// cards drawn for colour themes that ship no picture of their own.
#include <cfenv>
#include <charconv>
#include <cmath>

#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// The separator goes in once out has text, so an empty list gives "" and leading empty entries
// leave no separator: {"", "a"} gives "a". Later empty entries do keep theirs: {"a", "", "b"} with
// ", " gives "a, , b".
std::string joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every `{key}` of the table replaced in one left-to-right pass: what a
// replacement brings in is not looked at again.
std::string replaceAll(std::string_view tmpl, const std::vector<std::pair<std::string, std::string>>& table) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool done = false;
    if (tmpl[i] == '{') {
      // The first key that matches wins, so a key that is the start of another would have to come
      // after it. Keys that end in a closing brace cannot collide this way.
      for (const auto& [key, value] : table) {
        if (tmpl.substr(i).starts_with(key)) {
          out += value;
          i += key.size();
          done = true;
          break;
        }
      }
    }
    // A brace that starts no known key is copied like any other character. themeCard depends on
    // this: its {m3...} roles must survive this pass to be coloured in the next.
    if (!done) out += tmpl[i++];
  }
  return out;
}

// Differs from std::lround on exact halves: 16.5 gives 16 here and 17 there, while 127.5 gives 128
// with both. Colours and corner radii go through this, so another rounding would change the drawn
// cards.
long roundEven(double v) {
  // The default rounding mode: to nearest, halves to even.
  return std::lrint(v);
}

// Hues in degrees for the names a theme may use. Accent and highlight both look names up here, so
// an entry added to the list works for both. The list is built once and lives until the program
// ends, which keeps the returned reference valid.
const std::vector<std::pair<std::string_view, double>>& colourHues() {
  static const std::vector<std::pair<std::string_view, double>> hues = {
      {"red", 4},   {"orange", 28},  {"yellow", 48}, {"green", 142},  {"teal", 176},
      {"sky", 200}, {"blue", 214},   {"indigo", 240}, {"purple", 272}, {"pink", 330}};
  return hues;
}

// The match is exact, so "Blue" is not found. An empty result is not an error: the caller then
// keeps the hue it started with.
std::optional<double> namedHue(std::string_view name) {
  for (const auto& [n, h] : colourHues()) {
    if (n == name) return h;
  }
  return std::nullopt;
}

// Looks the key up as one flat name, so the dots in "nexil.appearance.accent" do not lead into
// nested objects. Null stands for both a missing key and values that are no object. The pointer
// refers into values and must not outlive it.
const Item* value(const Item& values, std::string_view key) {
  if (!values.is_object()) return nullptr;
  auto it = values.find(std::string(key));
  return it == values.end() ? nullptr : &*it;
}

// Filled by themeCard in two passes: first {toggles}, {days}, {workspaces} and {name}, then the
// {m3...} roles. A role the palette lacks comes out grey, but any other new placeholder must be
// added to the first pass or it stays in the picture as text.
constexpr std::string_view kThemeTemplate =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="800" viewBox="0 0 1280 800">
<defs>
<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{m3tertiaryContainer}"/><stop offset="0.55" stop-color="{m3surfaceContainerLow}"/><stop offset="1" stop-color="{m3background}"/></linearGradient>
<radialGradient id="glowA" cx="300" cy="620" r="420" gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="{m3primary}" stop-opacity="0.42"/><stop offset="1" stop-color="{m3primary}" stop-opacity="0"/></radialGradient>
<radialGradient id="glowB" cx="760" cy="140" r="360" gradientUnits="userSpaceOnUse"><stop offset="0" stop-color="{m3tertiary}" stop-opacity="0.30"/><stop offset="1" stop-color="{m3tertiary}" stop-opacity="0"/></radialGradient>
<linearGradient id="cover" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{m3tertiary}"/><stop offset="1" stop-color="{m3primaryContainer}"/></linearGradient>
</defs>
<rect width="1280" height="800" fill="url(#bg)"/>
<rect width="1280" height="800" fill="url(#glowA)"/>
<rect width="1280" height="800" fill="url(#glowB)"/>
<rect x="24" y="20" width="1232" height="52" rx="26" fill="{m3surfaceContainer}"/>
<circle cx="56" cy="46" r="12" fill="{m3primary}"/>
<rect x="84" y="34" width="52" height="24" rx="12" fill="{m3secondaryContainer}"/>
{workspaces}
<rect x="540" y="32" width="200" height="28" rx="14" fill="{m3surfaceContainerHigh}"/>
<circle cx="1096" cy="46" r="6" fill="{m3onSurfaceVariant}"/>
<circle cx="1116" cy="46" r="6" fill="{m3onSurfaceVariant}"/>
<circle cx="1136" cy="46" r="6" fill="{m3onSurfaceVariant}"/>
<rect x="1160" y="34" width="72" height="24" rx="12" fill="{m3primaryContainer}"/>
<text x="56" y="300" font-family="Rubik, Roboto Flex, sans-serif" font-size="164" font-weight="600" letter-spacing="-4" fill="{m3primary}">12:30</text>
<rect x="64" y="336" width="280" height="18" rx="9" fill="{m3onSurface}" fill-opacity="0.7"/>
<rect x="56" y="548" width="520" height="196" rx="32" fill="{m3surfaceContainerLow}"/>
<rect x="80" y="572" width="148" height="148" rx="24" fill="url(#cover)"/>
<rect x="252" y="588" width="220" height="18" rx="9" fill="{m3onSurface}"/>
<rect x="252" y="620" width="150" height="12" rx="6" fill="{m3onSurfaceVariant}"/>
<rect x="252" y="664" width="300" height="6" rx="3" fill="{m3surfaceContainerHigh}"/>
<rect x="252" y="664" width="128" height="6" rx="3" fill="{m3primary}"/>
<circle cx="300" cy="704" r="12" fill="{m3onSurfaceVariant}"/>
<circle cx="352" cy="704" r="20" fill="{m3primary}"/>
<path d="M346 694 L362 704 L346 714 Z" fill="{m3onPrimary}"/>
<circle cx="404" cy="704" r="12" fill="{m3onSurfaceVariant}"/>
<rect x="864" y="92" width="392" height="688" rx="32" fill="{m3background}"/>
<circle cx="912" cy="140" r="24" fill="{m3tertiary}"/>
<rect x="952" y="124" width="140" height="14" rx="7" fill="{m3onSurface}"/>
<rect x="952" y="146" width="96" height="10" rx="5" fill="{m3onSurfaceVariant}"/>
{toggles}
<rect x="888" y="420" width="344" height="12" rx="6" fill="{m3surfaceContainerHigh}"/>
<rect x="888" y="420" width="210" height="12" rx="6" fill="{m3primary}"/>
<circle cx="1098" cy="426" r="14" fill="{m3primary}"/>
<rect x="888" y="484" width="344" height="124" rx="24" fill="{m3surfaceContainerHigh}"/>
<circle cx="928" cy="524" r="16" fill="{m3secondaryContainer}"/>
<rect x="956" y="512" width="200" height="12" rx="6" fill="{m3onSurface}"/>
<rect x="956" y="534" width="240" height="10" rx="5" fill="{m3onSurfaceVariant}"/>
<rect x="956" y="554" width="180" height="10" rx="5" fill="{m3onSurfaceVariant}"/>
<rect x="888" y="628" width="344" height="132" rx="24" fill="{m3surfaceContainerLow}"/>
{days}
<title>{name}</title>
</svg>
)svg";

// Filled by nexilCard in a single pass, so each placeholder here needs a row in its table. The
// accent ring is a dashed circle: with radius 64 its length is about 402, so a dash of 282 draws
// some 70% of it, and the rotation by -90 starts it at the top.
constexpr std::string_view kNexilTemplate =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="800" viewBox="0 0 1280 800">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>
</defs>
<rect width="1280" height="800" fill="url(#sky)"/>
<rect x="380" y="0" width="520" height="560" rx="{island_r}" fill="{body}" fill-opacity="0.92"/>
<rect x="420" y="40" width="160" height="16" rx="8" fill="{ink}"/>
<rect x="420" y="96" width="440" height="200" rx="{plate_r}" fill="{plate}"/>
<circle cx="520" cy="196" r="64" fill="none" stroke="{ink}" stroke-opacity="0.12" stroke-width="12"/>
<circle cx="520" cy="196" r="64" fill="none" stroke="{accent}" stroke-width="12" stroke-dasharray="282 402" stroke-linecap="round" transform="rotate(-90 520 196)"/>
<rect x="620" y="160" width="200" height="18" rx="9" fill="{ink}"/>
<rect x="620" y="196" width="140" height="12" rx="6" fill="{ink}" fill-opacity="0.6"/>
<circle cx="820" cy="256" r="10" fill="{highlight}"/>
<rect x="420" y="320" width="440" height="88" rx="{plate_r}" fill="{plate}"/>
<rect x="452" y="360" width="376" height="8" rx="4" fill="{ink}" fill-opacity="0.12"/>
<rect x="452" y="360" width="236" height="8" rx="4" fill="{accent}"/>
<rect x="420" y="432" width="208" height="96" rx="{plate_r}" fill="{accent}"/>
<rect x="652" y="432" width="208" height="96" rx="{plate_r}" fill="{plate}"/>
<circle cx="820" cy="472" r="10" fill="{highlight}"/>
<rect x="452" y="668" width="376" height="84" rx="{dock_r}" fill="{body}" fill-opacity="0.92"/>
{apps}
<title>{name}</title>
</svg>
)svg";

}  // namespace

// Builds the label and value pairs that Text and Markdown both print, in this order. An empty list
// becomes a phrase such as "no hosts", so a reader sees that nothing was found and not a blank.
std::vector<std::pair<std::string, std::string>> Card::rows() const {
  std::vector<std::string> may;
  for (const Permission& p : permissions()) {
    // Walking the table and not the card gives the sentences the table's order, whatever order the
    // item listed its permissions in. A word the table does not know adds nothing to the row.
    if (std::find(Permissions.begin(), Permissions.end(), p.word) == Permissions.end()) continue;
    std::string s(p.sentence);
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    may.push_back(std::move(s));
  }
  auto orElse = [](std::string v, std::string_view empty) { return v.empty() ? std::string(empty) : v; };
  // The reasons decide the wording, not the score: with no reasons listed, the score is not shown
  // in this row.
  std::string quality = SlopWhy.empty() ? std::string("nothing generated-looking")
                                        : detail::sprintf("score %d: %s", {Slop, joined(SlopWhy, "; ")});
  if (Reviewed) quality += " (reviewed)";
  return {
      {"may", orElse(joined(may, ", "), "nothing beyond drawing")},
      {"runs", orElse(joined(Commands, ", "), "no programs")},
      {"reaches", orElse(joined(Hosts, ", "), "no hosts")},
      {"touches", orElse(joined(Paths, ", "), "no paths")},
      {"size", detail::sprintf("%d files, %d lines of code", {Files, Lines})},
      {"quality", quality},
  };
}

// Errors come first, so a refused card does not mention its score. Without errors a score of 3
// reads "passes" and 4 reads "passes, quality score 4". Warnings have no influence.
std::string Card::verdict() const {
  if (!Errors.empty()) return detail::sprintf("refused, %d problem(s)", {static_cast<std::int64_t>(Errors.size())});
  if (Slop < 4) return "passes";
  return detail::sprintf("passes, quality score %d", {Slop});
}

std::string Card::Text() const {
  std::string out = detail::sprintf("%s %s (%s): %s\n", {ID, Version, Kind, verdict()});
  // Labels are padded to 8 columns, so values start at column 11 (2 + 8 + 1). The "error" and
  // "warning" prefixes below are spaced by hand to the same width and must change along with it.
  for (const auto& [label, value] : rows()) out += detail::sprintf("  %-8s %s\n", {label, value});
  for (const auto& e : Errors) out += "  error    " + e + "\n";
  for (const auto& w : Warnings) out += "  warning  " + w + "\n";
  return out;
}

// Builds a heading, a two-column table with an empty header row, and a list of problems. Each list
// entry begins with a newline: after the last table row, the first one makes the blank line that
// ends the table.
std::string Card::Markdown() const {
  std::string out = "### `" + ID + "` " + Version + " (" + Kind + "): " + verdict() + "\n\n| | |\n|---|---|\n";
  for (const auto& [label, value] : rows()) {
    std::string v;
    for (char c : value) {
      // A bare pipe would start a new table cell, so "a|b" is written as "a\|b". The errors and
      // warnings stand outside the table and need no such escape.
      if (c == '|') v += '\\';
      v += c;
    }
    out += "| " + label + " | " + v + " |\n";
  }
  for (const auto& e : Errors) out += "\n- **error** " + e;
  for (const auto& w : Warnings) out += "\n- warning " + w;
  return out + "\n\n";
}

// Validates the folders and hands each item's problems to its own card. The outcome is read from
// audited, Errors and Warnings, so the return value of Validate is dropped. A problem that lies
// under no audited folder lands on no card and is found only in Errors or Warnings.
std::vector<Card> Repo::Audit(const std::vector<std::string>& folders) {
  // Cards of an earlier audit would otherwise be returned again along with the new ones.
  audited.clear();
  (void)Validate(folders);
  std::vector<Card> cards;
  for (auto& [folder, card] : audited) {
    const std::string where = rel(folder);
    // A location holding a control character was recorded quoted: its
    // quoted form begins with the folder's quoted form, less the last quote.
    std::string quoted = gofmt::Quote(where);
    // With the closing quote gone, "widgets/alarm matches both a quoted path inside the folder,
    // where a slash follows, and the quoted folder itself, where a quote and a colon follow.
    quoted.pop_back();
    auto mine = [&](const std::string& line) {
      // The character after the folder must be a slash or a colon. Without that, a problem of
      // widgets/alarm-two would also be given to widgets/alarm. The length test comes first so
      // that the index stays inside the line.
      return (line.size() > where.size() && line.starts_with(where) &&
              (line[where.size()] == '/' || line[where.size()] == ':')) ||
             line.starts_with(quoted + "/") || line.starts_with(quoted + "\":");
    };
    for (const auto& e : Errors) {
      if (mine(e)) card.Errors.push_back(e);
    }
    for (const auto& w : Warnings) {
      if (mine(w)) card.Warnings.push_back(w);
    }
    cards.push_back(card);
  }
  return cards;
}

// Turns a hue in degrees, with saturation and lightness from 0 to 1, into "#rrggbb". Any hue is
// accepted and wrapped, so -30 equals 330. For hsl(120, 1, 0.5) the sector is 2, c is 1, x is 0
// and m is 0, which gives "#00ff00".
std::string hsl(double hue, double s, double l) {
  double h = std::fmod(hue, 360.0);
  if (h < 0) h += 360.0;
  // Written as a negated range so that NaN, for which every comparison is false, becomes 0 too. It
  // also catches a tiny negative hue, where adding 360 rounds to exactly 360.
  if (!(h >= 0 && h < 360)) h = 0;
  // The cap covers a hue just below 360 whose division might round up to 6.
  const int sector = std::min(static_cast<int>(h / 60), 5);
  const double c = s * (1 - std::fabs(2 * l - 1));
  // The middle channel rises and falls within each pair of sectors: 0 at hue 0, equal to c at 60,
  // and 0 again at 120.
  const double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  // Shifts all three channels equally so that the midpoint between the largest and the smallest is
  // l.
  const double m = l - c / 2;
  auto channel = [&](double v) {
    long n = roundEven((m + v) * 255);
    // Keeps the two table lookups below within 0 to 15 when saturation or lightness lies outside 0
    // to 1.
    n = std::clamp(n, 0L, 255L);
    static constexpr char kHex[] = "0123456789abcdef";
    // The braces make a string of these two characters. Parentheses would mean a count and a fill
    // character.
    return std::string{kHex[n >> 4], kHex[n & 15]};
  };
  return "#" + channel(r) + channel(g) + channel(b);
}

// Reads a number, or a string that is a number from end to end, and gives the fallback for
// everything else: null, booleans, infinities and text with anything left over. Callers can
// therefore calculate with the result without checking it.
double number(const Item* v, double fallback) {
  if (v == nullptr) return fallback;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? d : fallback;
  }
  if (!v->is_string()) return fallback;
  std::string_view s = v->get_ref<const std::string&>();
  // std::from_chars does not take a leading plus sign, so one is removed by hand.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return fallback;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Each test stops something different: ec catches text that is no number and values out of range
  // such as "1e999", the end check catches "12px", and isfinite catches "NaN" and "Inf", which
  // from_chars does parse.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return fallback;
  return d;
}

// Draws a colour theme's card in two passes. The repeated pieces are built with role placeholders
// such as {m3primary} in them and inserted into the template first; then one scan swaps the roles
// for palette colours. In the reverse order the roles inside those pieces would stay in the
// picture as text.
std::string themeCard(const entry& e) {
  // A role the palette lacks is drawn mid-grey, so an incomplete palette still gives a whole
  // picture.
  auto colour = [&](const std::string& role) {
    auto it = e.palette.find(role);
    return it == e.palette.end() ? std::string("#808080") : it->second;
  };
  std::string toggles;
  for (int i = 0; i < 6; ++i) {
    // Two columns and three rows. The columns are 176 apart, a tile of 168 plus a gap of 8. The
    // last tile, i = 5, lands at x 1064 and y 340 and ends at 404, just above the slider at 420.
    const int x = i % 2 == 0 ? 888 : 1064, y = 188 + 76 * (i / 2);
    // The top row and the lower left tile are drawn switched on, so the card shows the colours of
    // both states.
    const bool on = i == 0 || i == 1 || i == 4;
    const std::string fill = on ? "{m3primary}" : "{m3surfaceContainerHigh}";
    const std::string ink = on ? "{m3onPrimary}" : "{m3onSurfaceVariant}";
    const std::int64_t bar = on ? 72 : 60;
    toggles += detail::sprintf(
        "<rect x=\"%d\" y=\"%d\" width=\"168\" height=\"64\" rx=\"22\" fill=\"%s\"/><circle cx=\"%d\" cy=\"%d\" "
        "r=\"11\" fill=\"%s\"/><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"10\" rx=\"5\" fill=\"%s\"/><rect x=\"%d\" "
        "y=\"%d\" width=\"44\" height=\"8\" rx=\"4\" fill=\"%s\" fill-opacity=\"0.6\"/>",
        {std::int64_t{x}, std::int64_t{y}, fill, std::int64_t{x + 32}, std::int64_t{y + 32}, ink, std::int64_t{x + 56},
         std::int64_t{y + 22}, bar, ink, std::int64_t{x + 56}, std::int64_t{y + 38}, ink});
  }
  std::string days;
  for (int i = 0; i < 21; ++i) {
    // Three rows of seven dots. The highlighted one, i = 9, is the third in the second row: x =
    // 922 + 46 * 2 = 1014 and y = 676 + 30 = 706.
    const std::int64_t cx = 922 + 46 * (i % 7), cy = 676 + 30 * (i / 7);
    if (i == 9) {
      days += detail::sprintf(
          "<circle cx=\"%d\" cy=\"%d\" r=\"13\" fill=\"%s\"/><circle cx=\"%d\" cy=\"%d\" r=\"4\" fill=\"%s\"/>",
          {cx, cy, std::string("{m3primary}"), cx, cy, std::string("{m3onPrimary}")});
    } else {
      days += detail::sprintf("<circle cx=\"%d\" cy=\"%d\" r=\"4\" fill=\"%s\" fill-opacity=\"0.45\"/>",
                              {cx, cy, std::string("{m3onSurfaceVariant}")});
    }
  }
  std::string workspaces;
  for (int i = 0; i < 3; ++i) {
    workspaces += detail::sprintf("<circle cx=\"%d\" cy=\"46\" r=\"5\" fill=\"%s\" fill-opacity=\"0.5\"/>",
                                  {std::int64_t{150 + 22 * i}, std::string("{m3onSurfaceVariant}")});
  }
  // The contains test is needed because the const operator[] of nlohmann::json must not be given a
  // missing key. The name is escaped since it becomes text inside the SVG.
  const std::string name = escapeHTML(textOf(e.item.is_object() && e.item.contains("name") ? &e.item["name"] : nullptr));
  const std::string first = replaceAll(
      kThemeTemplate, {{"{toggles}", toggles}, {"{days}", days}, {"{workspaces}", workspaces}, {"{name}", name}});
  std::string out;
  std::size_t i = 0;
  while (i < first.size()) {
    if (first.compare(i, 3, "{m3") == 0) {
      const auto close = first.find('}', i);
      if (close != std::string::npos) {
        // Passes the role without its braces: "{m3primary}" is looked up as "m3primary".
        out += colour(first.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
    }
    // Reached for ordinary characters and also for a "{m3" that is never closed, which is copied
    // as it stands.
    out += first[i++];
  }
  return out;
}

// Draws the card of a theme made of settings: one accent hue tints the sky, body, plates and ink
// at different strengths, a second hue colours the highlight dots, and the shape setting scales
// the corners. Missing or unknown settings fall back to defaults, so a card is drawn even from
// empty values.
std::string nexilCard(const entry& e) {
  const Item& values = e.values;
  const std::string accentName = textOf(value(values, "nexil.appearance.accent"));
  double hue = 220;
  // With no known accent name the accent stays this grey, while the surfaces are still tinted with
  // hue 220.
  std::string accent = "#a7adb4";
  if (accentName == "custom") {
    hue = number(value(values, "nexil.appearance.theme.accentHue"), 0);
    accent = hsl(hue, 0.52, 0.58);
  } else if (auto h = namedHue(accentName)) {
    hue = *h;
    accent = hsl(hue, 0.52, 0.58);
  }
  const std::string highlightName = textOf(value(values, "nexil.appearance.highlight"));
  double highlightHue = 32;
  if (highlightName == "custom") {
    // The same fallback as the starting value: a custom highlight without a usable number draws as
    // if none were chosen. A custom accent falls back to hue 0 instead.
    highlightHue = number(value(values, "nexil.appearance.theme.highlightHue"), 32);
  } else if (auto h = namedHue(highlightName)) {
    highlightHue = *h;
  }
  const std::string highlight = hsl(highlightHue, 0.82, 0.62);
  // The setting is a percentage: 150 gives 1.5, so the island's radius of 30 becomes 45 and the
  // plates' 22 becomes 33. The clamp turns negative settings into square corners and stops at
  // twice the normal radius.
  const double shape = std::clamp(number(value(values, "nexil.appearance.theme.shape"), 100) / 100, 0.0, 2.0);
  const std::string ink = hsl(hue, 0.12, 0.88);
  const std::int64_t appR = roundEven(14 * shape);
  std::string apps;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) apps += "\n";
    // Five tiles of 56 at steps of 68 run from x 476 to 804, which leaves 24 on both sides of the
    // dock drawn from 452 to 828. The two must be moved together.
    apps += detail::sprintf("<rect x=\"%d\" y=\"682\" width=\"56\" height=\"56\" rx=\"%d\" ", {std::int64_t{476 + 68 * i}, appR});
    apps += i == 2 ? detail::sprintf("fill=\"%s\"/>", {accent})
                   : detail::sprintf("fill=\"%s\" fill-opacity=\"0.16\"/>", {ink});
  }
  const std::string name = escapeHTML(textOf(e.item.is_object() && e.item.contains("name") ? &e.item["name"] : nullptr));
  // One pass is enough here, because the app tiles were built with their final colours and not
  // with placeholders.
  return replaceAll(kNexilTemplate, {
                                        {"{top}", hsl(hue, 0.22, 0.16)},
                                        {"{bottom}", hsl(hue, 0.3, 0.07)},
                                        {"{body}", hsl(hue, 0.1, 0.1)},
                                        {"{plate}", hsl(hue, 0.1, 0.17)},
                                        {"{ink}", ink},
                                        {"{accent}", accent},
                                        {"{highlight}", highlight},
                                        {"{island_r}", std::to_string(roundEven(30 * shape))},
                                        {"{plate_r}", std::to_string(roundEven(22 * shape))},
                                        {"{dock_r}", std::to_string(roundEven(26 * shape))},
                                        {"{apps}", apps},
                                        {"{name}", name},
                                    });
}

}  // namespace nexil::hub
