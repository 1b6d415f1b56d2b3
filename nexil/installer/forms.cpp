#include "nexil/installer/forms.h"

#include <algorithm>
#include <cstdlib>

#include "nexil/ui/terminal.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

void styleForm(tui::Form& form, int columns, std::string_view accessible) {
  form.Theme = ui::FormTheme(ui::Current());
  form.Keys = ui::FormKeys();
  // A terminal too narrow to lose the margin keeps the form at its width.
  if (columns > 4) form.Width = std::min(columns - 4, 88);
  form.Accessible = !accessible.empty();
}

std::expected<void, tui::FormError> runForm(tui::Form form) {
  const char* accessible = std::getenv("ACCESSIBLE");
  styleForm(form, ui::Width(), accessible != nullptr ? accessible : "");
  return tui::RunForm(form);
}

std::expected<bool, tui::FormError> snapshotConfirm(const std::string& title, const std::string& description,
                                                    bool yes) {
  bool answer = yes;
  tui::Form form;
  form.Groups.push_back({"", "", {tui::Confirm(title, description, answer)}});
  if (auto r = runForm(std::move(form)); !r) {
    if (r.error().aborted) return false;
    return std::unexpected(r.error());
  }
  return answer;
}

}  // namespace nexil::installer
