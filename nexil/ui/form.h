// Styles and key bindings of the interactive forms (questions, confirmations,
// password prompts): plain records that the form UI reads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nexil/ui/style.h"
#include "nexil/ui/theme.h"

namespace nexil::ui {

// One binding: the key names that trigger it ("enter", "shift+tab",
// "ctrl+c", "up", "k", …) and how the help line shows it.
struct Binding {
  std::vector<std::string> Keys;
  std::string HelpKey;
  std::string HelpDesc;
  bool Enabled = true;
};

struct KeyMap {
  Binding Quit;
  struct {
    Binding Prev, Next, Submit, Toggle, Accept, Reject;
  } Confirm;
  struct {
    Binding AcceptSuggestion, Prev, Next, Submit;
  } Input;
  struct {
    Binding Prev, Next, Submit, Up, Down, Left, Right, HalfPageUp, HalfPageDown, GotoTop, GotoBottom, Filter,
        SetFilter, ClearFilter;
  } Select;
  struct {
    Binding Prev, Next, Submit, Toggle, Up, Down, HalfPageUp, HalfPageDown, GotoTop, GotoBottom, SelectAll,
        SelectNone, Filter, SetFilter, ClearFilter;
  } MultiSelect;
  struct {
    Binding Prev, Next, Submit;
  } Note;
};

// The forms' own default bindings.
KeyMap DefaultKeyMap();
// The key map every form uses: the defaults with "tab/enter" as the help of
// each "next" binding.
KeyMap FormKeys();

struct TextInputStyles {
  Style Cursor, CursorText, Placeholder, Prompt, Text;
};

struct FieldStyles {
  Style Base;  // the field's frame
  Style Title, Description;
  Style ErrorIndicator, ErrorMessage;
  Style SelectSelector, Option, NextIndicator, PrevIndicator;
  Style MultiSelectSelector, SelectedOption, SelectedPrefix, UnselectedOption, UnselectedPrefix;
  TextInputStyles TextInput;
  Style FocusedButton, BlurredButton;
  Style Card, NoteTitle, Next;
};

struct HelpStyles {
  Style Ellipsis, ShortKey, ShortDesc, ShortSeparator, FullKey, FullDesc, FullSeparator;
};

struct FormStyles {
  struct {
    Style Base;
  } Form;
  struct {
    Style Base, Title, Description;
  } Group;
  Style FieldSeparator;
  FieldStyles Focused;
  FieldStyles Blurred;
  HelpStyles Help;
};

// Builds the form styles for a dark or a light background.
using FormThemeFunc = std::function<FormStyles(bool isDark)>;

// The forms' own base styles for a background.
FormStyles BaseFormStyles(bool isDark);
// The form styles in the colours of `t`.
FormThemeFunc FormTheme(const Theme& t);

}  // namespace nexil::ui
