/*
 * Builds Discord style sheets as text and writes them to disk. palette_css() joins the sorted
 * palette with the role mapping, and the template functions assemble the fixed parts from the
 * constant tables below, leaving placeholders and doubled braces. write_theme() brings the two
 * together through render(), then compares the result with the file on disk before writing. The
 * palette text has single braces, which survive because render() inserts it without scanning it.
 */
#include "accel/theming/system24/css.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/stdout.h"

namespace accel::system24 {

namespace {

// The addresses the style sheets name, and the credited author of the base
// themes. The Discord client fetches them; nothing here does.
struct Sources {
  std::string_view base_author;
  std::string_view system24_css;
  std::string_view midnight_css;
  std::string_view oxanium_css;
  std::string_view repository;
};
// Filled by position, and the fields share one type, so a reordered entry would compile and put
// the wrong address in an @import.
constexpr Sources kSources = {
    "refact0r",
    "https://refact0r.github.io/system24/build/system24.css",
    "https://refact0r.github.io/midnight-discord/build/midnight.css",
    "https://fonts.googleapis.com/css2?family=Oxanium:wght@300;400;500;600;700&display=swap",
    "https://github.com/nexil/nexil",
};

// Two uses share this type: in kRoles the value is the name of another property, which
// discord_roles_css() wraps in var(); in the other tables it is finished CSS that block() copies
// as it stands.
struct Setting {
  std::string_view name, value;
};

constexpr Setting kRoles[] = {
    {"--header-primary", "--text-1"},     {"--header-secondary", "--text-3"},   {"--text-strong", "--text-1"},
    {"--text-normal", "--text-2"},        {"--text-default", "--text-2"},       {"--text-muted", "--text-5"},
    {"--text-subtle", "--text-4"},        {"--interactive-normal", "--text-4"}, {"--interactive-hover", "--text-2"},
    {"--interactive-active", "--text-1"}, {"--interactive-muted", "--text-5"},  {"--channels-default", "--text-4"},
    {"--channel-icon", "--text-4"},       {"--text-primary", "--text-1"},       {"--text-secondary", "--text-3"},
    {"--text-tertiary", "--text-5"},      {"--white", "--text-0"},              {"--white-500", "--text-0"},
    {"--text-overlay-light", "--text-0"},
};

constexpr Setting kMaterialBody[] = {
    {"--font", "'Oxanium'"},
    {"--code-font", "'Oxanium'"},
    {"font-weight", "400"},
    {"letter-spacing", "-0.02ch"},
    {"--gap", "12px"},
    {"--divider-thickness", "4px"},
    {"--border-thickness", "1px"},
    {"--border-hover-transition", "0.2s ease"},
    {"--animations", "on"},
    {"--list-item-transition", "0.2s ease"},
    {"--dms-icon-svg-transition", "0.4s ease"},
    {"--top-bar-height", "36px"},
    {"--top-bar-button-position", "off"},
    {"--top-bar-title-position", "off"},
    {"--subtle-top-bar-title", "off"},
    {"--custom-window-controls", "off"},
    {"--window-control-size", "14px"},
    {"--custom-dms-icon", "off"},
    {"--dms-icon-svg-size", "90%"},
    {"--dms-icon-color-before", "var(--text-0)"},
    {"--dms-icon-color-after", "var(--text-0)"},
    {"--custom-dms-background", "color"},
    {"--dms-background-color", "var(--accent-2)"},
    {"--background-image", "off"},
    {"--transparency-tweaks", "off"},
    {"--remove-bg-layer", "off"},
    {"--panel-blur", "off"},
    {"--blur-amount", "0px"},
    {"--bg-floating", "var(--bg-1)"},
    {"--small-user-panel", "on"},
    {"--unrounding", "off"},
    {"--custom-spotify-bar", "on"},
    {"--ascii-titles", "off"},
    {"--ascii-loader", "off"},
    {"--panel-labels", "off"},
    {"--label-color", "var(--text-4)"},
    {"--label-font-weight", "500"},
};

constexpr Setting kTuiBody[] = {
    {"--font", "'JetBrainsMono Nerd Font'"},
    {"--code-font", "'JetBrainsMono Nerd Font'"},
    {"font-weight", "300"},
    {"letter-spacing", "-0.05ch"},
    {"--gap", "12px"},
    {"--divider-thickness", "4px"},
    {"--border-thickness", "2px"},
    {"--border-hover-transition", "0.2s ease"},
    {"--animations", "on"},
    {"--list-item-transition", "0.2s ease"},
    {"--dms-icon-svg-transition", "0.4s ease"},
    {"--top-bar-height", "var(--gap)"},
    {"--top-bar-button-position", "titlebar"},
    {"--top-bar-title-position", "off"},
    {"--subtle-top-bar-title", "off"},
    {"--custom-window-controls", "off"},
    {"--window-control-size", "14px"},
    {"--custom-dms-icon", "off"},
    {"--dms-icon-svg-size", "90%"},
    {"--dms-icon-color-before", "var(--text-4)"},
    {"--dms-icon-color-after", "var(--text-1)"},
    {"--custom-dms-background", "off"},
    {"--background-image", "off"},
    {"--transparency-tweaks", "off"},
    {"--remove-bg-layer", "off"},
    {"--panel-blur", "off"},
    {"--blur-amount", "12px"},
    {"--bg-floating", "var(--bg-3)"},
    {"--small-user-panel", "on"},
    {"--unrounding", "on"},
    {"--round-pfp", "off"},
    {"--remove-pfp-decor", "off"},
    {"--custom-spotify-bar", "on"},
    {"--ascii-titles", "on"},
    {"--ascii-loader", "system24"},
    {"--panel-labels", "on"},
    {"--label-color", "var(--text-5)"},
    {"--label-font-weight", "500"},
};

// The percentage is the transparent share, so --hover keeps 8% of --text-3, --active 14%,
// --active-2 20% and --message-hover 6%.
constexpr Setting kMidnightHover[] = {
    {"--hover", "color-mix(in hsl, var(--text-3), transparent 92%)"},
    {"--active", "color-mix(in hsl, var(--text-3), transparent 86%)"},
    {"--active-2", "color-mix(in hsl, var(--text-3), transparent 80%)"},
    {"--message-hover", "color-mix(in hsl, var(--text-3), transparent 94%)"},
    {"--border-hover", "var(--border)"},
    {"--border-light", "var(--border)"},
    {"--button-border", "var(--border)"},
};

// The final brace matters: palette_block() uses the text as it stands, while block() cuts off the
// last character to put a doubled brace there.
constexpr std::string_view kRootSelector = ":root, :root:root, body, #app-mount {";
constexpr std::string_view kPaletteHeading = "/* Material You Palette - Auto-generated */\n";

// The result is one CSS comment, so an argument holding an asterisk and slash would close it
// early.
std::string header(std::string_view name, std::string_view description, std::string_view author) {
  return "/**\n * @name " + std::string(name) + "\n * @description " + std::string(description) + "\n * @author " +
         std::string(author) + "\n * @version 2.2.0\n * @source " + std::string(kSources.repository) + "\n */\n";
}

// A block of the template: selector line, settings, closing brace, the
// braces doubled for rendering.
template <std::size_t N>
std::string block(std::string_view selector, const Setting (&settings)[N]) {
  // The last character is dropped unchecked, so the selector must end in its brace: "body {" gives
  // "body {{" here and "body {" again after render().
  std::string out(selector.substr(0, selector.size() - 1));
  out += "{{\n";
  for (const Setting& s : settings) out += "    " + std::string(s.name) + ": " + std::string(s.value) + ";\n";
  out += "}}\n";
  return out;
}

std::string import_line(std::string_view url) { return "@import url('" + std::string(url) + "');\n"; }

}  // namespace

// Sorts pointers into `palette` rather than copies, which is valid since the caller's palette
// outlives the call. Names compare bytewise: --accent-5 comes before --accent-new because '5' is
// below 'n', and --active before --active-2 because a prefix sorts first. An empty palette gives
// the selector and closing brace alone.
std::string palette_block(const Palette& palette) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  for (const auto& e : palette) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out(kRootSelector);
  for (const auto* e : sorted) out += "\n    " + e->first + ": " + e->second + ";";
  out += "\n}";
  return out;
}

std::expected<std::string, pyrt::Exc> discord_roles_css(const Palette& palette) {
  std::string out =
      ":is(.theme-dark, .theme-light):not(.custom-user-profile-theme), :is(.theme-dark, .theme-light) .theme-dark, "
      ":is(.theme-dark, .theme-light) .theme-light {";
  for (const Setting& r : kRoles) out += "\n    " + std::string(r.name) + ": var(" + std::string(r.value) + ");";
  out += "\n}";
  // A view into `palette`, and the last --bg-4 wins if there are several. With none it stays
  // empty, and hex_to_rgb() decides what becomes of that.
  std::string_view bg;
  for (const auto& [name, value] : palette)
    if (name == "--bg-4") bg = value;
  auto rgb = hex_to_rgb(bg);
  if (!rgb) return std::unexpected(std::move(rgb.error()));
  // 384 is three times 128, so the mean channel must be above 128: #808080 adds up to 384 and gets
  // no rule, #818080 adds up to 385 and does. The rule targets names whose inline colour is pure
  // white, hard to read on a light background; it needs !important because an inline style
  // otherwise beats a style sheet.
  if ((*rgb)[0] + (*rgb)[1] + (*rgb)[2] > 384)
    out += "\n:is([class*=\"username\"], [class*=\"roleColor\"], [class*=\"mention\"])"
           "[style*=\"color: rgb(255, 255, 255)\"] { color: var(--text-1) !important; }";
  return out;
}

std::expected<std::string, pyrt::Exc> palette_css(const Palette& palette) {
  auto roles = discord_roles_css(palette);
  if (!roles) return std::unexpected(std::move(roles.error()));
  return palette_block(palette) + "\n\n" + *roles;
}

// Built on the first call and kept until the program ends, so the reference stays valid. The
// imports stand ahead of the body block because CSS ignores an @import that follows other rules.
// {local_import} has no newline after it: write_theme() supplies one with the import line, so an
// absent copy leaves no blank line.
const std::string& material_template() {
  static const std::string t =
      header("nexil Material", "Material Design Discord theme with Material You colors.",
             std::string(kSources.base_author) + " (system24 base), nexil (Material adaptation)") +
      "\n"
      "/* Base theme import:\n"
      " * a local copy (system24.local.css next to this file) is imported first\n"
      " * when it exists, so the theme loads without the network; the remote\n"
      " * import after it keeps the theme working without the copy.\n"
      " */\n"
      "{local_import}" +
      import_line(kSources.system24_css) + import_line(kSources.oxanium_css) + "\n" +
      block("body {", kMaterialBody) + "\n" + std::string(kPaletteHeading) + "{palette_css}\n\n" +
      "/* Material Design System */\n";
  return t;
}

// The hover block must stay after {palette_css}. Both use the same root selector, so for a
// property set in both, such as --active, the later declaration wins.
const std::string& midnight_template() {
  static const std::string t =
      header("nexil Midnight", "nexil Midnight Discord theme with Material You colors.",
             "nexil (Material palette injection)") +
      "\n"
      "/* Base theme import:\n"
      " * prefer a local copy (midnight-discord.local.css in this folder) when\n"
      " * there is one; fresh installs without it fall back to the remote\n"
      " * import after it.\n"
      " */\n"
      "{local_import}" +
      import_line(kSources.midnight_css) + "\n" + std::string(kPaletteHeading) + "{palette_css}\n\n" +
      "/* Reduce hover/active highlight.\n"
      " * The base theme's strong accent overlay on hovered and active items\n"
      " * is removed: a faint tint of the text colour takes its place.\n"
      " */\n" +
      block(kRootSelector, kMidnightHover);
  return t;
}

// The newline after {palette_css} ends the file, since palette_css() returns text without one.
const std::string& tui_template() {
  static const std::string t =
      header("nexil TUI", "System24 TUI layout with nexil Material You colors.",
             std::string(kSources.base_author) + " (system24 base), nexil (palette integration)") +
      "\n{local_import}" + import_line(kSources.system24_css) + "\n" + block("body {", kTuiBody) + "\n" +
      std::string(kPaletteHeading) + "{palette_css}\n";
  return t;
}

// Doubled braces are tested before the placeholders, so "{{palette_css}}" comes out as the literal
// "{palette_css}" and is not filled in.
std::string render(std::string_view tmpl, std::string_view palette_css, std::string_view local_import) {
  std::string out;
  out.reserve(tmpl.size() + palette_css.size() + local_import.size());
  for (std::size_t i = 0; i < tmpl.size();) {
    std::string_view rest = tmpl.substr(i);
    if (rest.starts_with("{{")) {
      out += '{';
      i += 2;
    } else if (rest.starts_with("}}")) {
      out += '}';
      i += 2;
    } else if (rest.starts_with("{palette_css}")) {
      out += palette_css;
      i += std::string_view("{palette_css}").size();
    } else if (rest.starts_with("{local_import}")) {
      out += local_import;
      i += std::string_view("{local_import}").size();
    } else {
      // A lone brace or an unknown placeholder is copied through without an error, so a misspelt
      // name ends up in the sheet.
      out += tmpl[i++];
    }
  }
  return out;
}

std::expected<void, pyrt::Exc> write_theme(const std::string& path, std::string_view tmpl,
                                           std::string_view palette_css, std::string_view local_copy) {
  struct stat st{};
  const std::string local = py::join(py::dirname(path), local_copy);
  std::string local_import;
  // stat() follows symbolic links, so a link to a regular file counts. The import uses the bare
  // name, which CSS resolves against the sheet's own folder.
  if (::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    local_import = "@import url('" + std::string(local_copy) + "');\n";
  const std::string text = render(tmpl, palette_css, local_import);

  auto current = pyrt::read_text_to_compare(path);
  if (current && *current && **current == text) return {};
  // Text that does not decode is an error and the file is left alone; after other read failures
  // the write is still tried and reports its own error.
  if (!current && current.error().type == "UnicodeDecodeError") return std::unexpected(std::move(current.error()));
  if (auto written = pyrt::write_text(path, text); !written) return std::unexpected(std::move(written.error()));
  pyrt::stdout_write("Generated: " + path + "\n");
  return {};
}

}  // namespace accel::system24
