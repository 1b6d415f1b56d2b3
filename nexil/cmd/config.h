// `nexil config`: a summary of the shell's config.json and, on a terminal,
// a menu to edit it, switch the panel family, open its folder or reset it
// to the shell's defaults.
#pragma once

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/look/object.h"
#include "nexil/look/edit.h"
#include "nexil/tui/form.h"

namespace nexil::cmd {

// `nexil config` (also `setup config` and `cli config`): no arguments.
int runConfig(Args args);

// The summary, then the menu when standard input and output are a
// terminal. A form left with Esc or Ctrl+C is an error marked aborted;
// other errors are the text runConfig prints.
std::expected<void, tui::FormError> configAction();

// Five lines (no line break after the last): the panel family, the global
// style, the bar's position, the clock format and the search engine up to
// its first "?".
std::string configSummary(const look::Object& config, const std::optional<look::Object>& defaults);

// The value at `path` in the configuration, else in the defaults, else the
// text "?". Each step must be an object holding the key with a non-null
// value.
look::Value configValue(const look::Object& config, const std::optional<look::Object>& defaults,
                        const std::vector<std::string_view>& path);

// A form of one page holding `field`, in the installer's look (the
// terminal's theme and width, the forms' keys, ACCESSIBLE), with no time
// limit. The menus of `config` and `my-changes` ask every question so.
std::expected<void, tui::FormError> configForm(tui::FormField field);

// The edits the menu hands to look::Edit. The family sets the top-level
// panelFamily (a new key goes last). The reset first saves the file at
// `path` as <path>.backup.<YYYYMMDDhhmmss of `now`, local time> with its
// permission bits, created exclusively and synced to disk, and only then
// takes the defaults' keys and values.
look::EditChange configFamilyChange(const std::string& family);
look::EditChange configResetChange(const std::string& path, const look::Object& defaults, std::time_t now);

}  // namespace nexil::cmd
