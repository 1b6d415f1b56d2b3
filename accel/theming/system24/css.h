// The three Discord client style sheets (Material and TUI on the system24
// base theme, Midnight on midnight-discord), their shared palette block,
// and the write of one file that leaves an unchanged one alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/exc.h"
#include "accel/theming/system24/palette.h"

namespace accel::system24 {

// The palette block (":root, … {", one line per property in byte order,
// "}") without a final newline.
std::string palette_block(const Palette& palette);
// The block mapping Discord's variables onto the palette, and the username
// rule after it when "--bg-4" is a light background.
std::expected<std::string, pyrt::Exc> discord_roles_css(const Palette& palette);
// The palette block, a blank line, the role block.
std::expected<std::string, pyrt::Exc> palette_css(const Palette& palette);

// The templates, braces doubled, with the {local_import} and {palette_css}
// placeholders.
const std::string& material_template();
const std::string& midnight_template();
const std::string& tui_template();

// The template filled in one scan: "{{" and "}}" become single braces and
// the placeholders their texts, which are not scanned again.
std::string render(std::string_view tmpl, std::string_view palette_css, std::string_view local_import);

// Renders the theme for `path` (importing `local_copy` beside it when that
// is a regular file) and writes it unless the file already holds it,
// printing "Generated: <path>".
std::expected<void, pyrt::Exc> write_theme(const std::string& path, std::string_view tmpl,
                                           std::string_view palette_css, std::string_view local_copy);

}  // namespace accel::system24
