// The installer's forms share one look: the terminal's colour theme made a
// form theme, the forms' key map, the terminal's width less 4 (at most 88)
// and accessible prompts when ACCESSIBLE is set.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nexil/tui/form.h"

namespace nexil::installer {

std::expected<void, tui::FormError> runForm(tui::Form form);

// The installer's look put on `form`, for a terminal `columns` wide, with
// `accessible` the value of ACCESSIBLE (runForm passes the real ones).
void styleForm(tui::Form& form, int columns, std::string_view accessible);

// One yes/no question, `yes` preselected or not. An aborted form is "no".
std::expected<bool, tui::FormError> snapshotConfirm(const std::string& title, const std::string& description,
                                                    bool yes);

}  // namespace nexil::installer
