// `nexil config`: a summary of the shell's config.json and, on a terminal,
// a menu to edit it, switch the panel family, open its folder or reset it
// to the shell's defaults.
#pragma once

#include <expected>

#include "nexil/cmd/common.h"
#include "nexil/tui/form.h"

namespace nexil::cmd {

// A form of one page holding `field`, in the installer's look (the
// terminal's theme and width, the forms' keys, ACCESSIBLE), with no time
// limit. The menus of `config` and `my-changes` ask every question so.
std::expected<void, tui::FormError> configForm(tui::FormField field);

}  // namespace nexil::cmd
