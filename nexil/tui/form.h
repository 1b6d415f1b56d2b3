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

#include "nexil/tui/program.h"
#include "nexil/tui/textinput.h"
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

// The drawn form as a model of the event loop. RunForm runs it inline on
// the terminal; it needs nothing but events, so it can be driven without
// one. Whatever it holds of a password is wiped when it goes.
class FormModel : public Model {
 public:
  enum class State { Asking, Completed, Aborted };

  FormModel(Form& form, ui::Profile profile, bool dark);
  ~FormModel() override;
  FormModel(const FormModel&) = delete;
  FormModel& operator=(const FormModel&) = delete;

  Cmd Init() override;
  Cmd Update(const Event& e) override;
  std::string View() const override;

  State state() const { return state_; }
  // Hands the answers to the fields' places; only a completed form has any.
  void Commit();

 private:
  struct Field {
    FormField* def = nullptr;
    bool yes = false;
    int cursor = 0;
    std::vector<bool> picked;
    TextInput input;
    std::optional<std::string> error;
  };
  struct Page {
    const FormGroup* def = nullptr;
    std::vector<Field> fields;
  };

  Field& current() { return pages_[page_].fields[field_]; }
  const Field& current() const { return pages_[page_].fields[field_]; }
  bool first() const { return page_ == 0 && field_ == 0; }
  bool last() const;
  int width() const;
  void fitInputs();
  Cmd focus(int page, int field);
  Cmd next();
  Cmd prev();
  Cmd updateField(Field& f, const Key& k);
  std::string fieldView(const Field& f, bool focused) const;
  std::string help() const;

  Form& form_;
  ui::Profile profile_;
  ui::FormStyles styles_;
  std::vector<Page> pages_;
  int page_ = 0, field_ = 0;
  int termWidth_ = 0;
  State state_ = State::Asking;
};

}  // namespace nexil::tui
