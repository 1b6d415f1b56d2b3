#include "nexil/cmd/config.h"

#include <utility>

#include "nexil/installer/forms.h"

namespace nexil::cmd {

std::expected<void, tui::FormError> configForm(tui::FormField field) {
  tui::Form form;
  form.Groups.push_back({"", "", {std::move(field)}});
  return installer::runForm(std::move(form));
}

}  // namespace nexil::cmd
