// Forms: pages of questions (yes/no confirms, single and multiple choice,
// one-line text and password fields) drawn inline below the cursor, or, in
// accessible mode, asked as plain prompts read line by line.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/ui/form.h"

namespace nexil::tui {

struct FormOption {
  std::string Label;
  std::string Value;
};

// One question. The pointers name where the answer goes; what they hold
// when the form starts is the preselected answer.
struct FormField {
  enum class Kind { Confirm, Select, MultiSelect, Input };
  Kind kind = Kind::Confirm;
  std::string Title;
  std::string Description;

  // Confirm: the two buttons.
  bool* answer = nullptr;
  std::string Affirmative = "Yes";
  std::string Negative = "No";

  // Select (one value) and MultiSelect (values, kept in option order).
  std::vector<FormOption> Options;
  std::string* choice = nullptr;
  std::vector<std::string>* choices = nullptr;

  // Input. A password is shown masked; every copy the form made of it is
  // wiped when the form ends, so the caller's buffer is the only one.
  std::string* text = nullptr;
  bool Password = false;
  // An error text for a value the form must not accept (shown under the
  // field, the field staying focused); none accepts it.
  std::function<std::optional<std::string>(std::string_view)> Validate;
};

FormField Confirm(std::string title, std::string description, bool& answer);
FormField Select(std::string title, std::vector<FormOption> options, std::string& choice);
FormField MultiSelect(std::string title, std::string description, std::vector<FormOption> options,
                      std::vector<std::string>& choices);
FormField Input(std::string title, std::string description, std::string& text);

// One page.
struct FormGroup {
  std::string Title;
  std::string Description;
  std::vector<FormField> Fields;
};

struct Form {
  std::vector<FormGroup> Groups;
  ui::FormThemeFunc Theme;  // applied to the form and to each group
  ui::KeyMap Keys = ui::DefaultKeyMap();
  int Width = 0;            // columns; 0: the terminal's
  bool Accessible = false;
  int in = 0;               // the terminal (or, accessible, the lines read)
  int out = 1;
};

struct FormError {
  std::string text;
  bool aborted = false;  // Esc or Ctrl+C: "user aborted"
};

// Runs the pages in order until the last is submitted; the answers are in
// the fields' places only then.
std::expected<void, FormError> RunForm(Form& form);

}  // namespace nexil::tui
