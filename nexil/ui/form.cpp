/*
 * Builds the key maps and the style sets that the forms read. The form key map starts from the
 * defaults and rewrites help texts only. Styles come in two layers: the base gives layout, marker
 * texts and neutral colours for a light or dark background, and the theme function puts the
 * theme's colours on top. In both layers the focused styles are finished first, then copied to the
 * blurred ones, which are adjusted last. Styles are held as values, so a copy does not follow
 * later changes to its source, and the order of the assignments matters.
 */
#include "nexil/ui/form.h"

namespace nexil::ui {

namespace {

// The help key is only a label and need not equal any entry in `keys`: "←/→" stands for four key
// names. Pass false for a binding that starts switched off.
Binding bind(std::vector<std::string> keys, std::string helpKey, std::string helpDesc, bool enabled = true) {
  return Binding{std::move(keys), std::move(helpKey), std::move(helpDesc), enabled};
}

// `s` must be '#' and six hex digits: the optional is dereferenced without a check.
Color hex(const char* s) { return *Color::Hex(s); }

}  // namespace

KeyMap DefaultKeyMap() {
  KeyMap k;
  k.Quit = bind({"ctrl+c"}, "ctrl+c", "quit");

  k.Confirm.Prev = bind({"shift+tab"}, "shift+tab", "back");
  // Enter is in both Next and Submit, and both start enabled, so this map alone does not decide
  // which of them applies.
  k.Confirm.Next = bind({"enter", "tab"}, "enter", "next");
  k.Confirm.Submit = bind({"enter"}, "enter", "submit");
  k.Confirm.Toggle = bind({"h", "l", "right", "left"}, "←/→", "toggle");
  k.Confirm.Accept = bind({"y", "Y"}, "y", "Yes");
  k.Confirm.Reject = bind({"n", "N"}, "n", "No");

  k.Input.AcceptSuggestion = bind({"ctrl+e"}, "ctrl+e", "complete");
  k.Input.Prev = bind({"shift+tab"}, "shift+tab", "back");
  k.Input.Next = bind({"enter", "tab"}, "enter", "next");
  k.Input.Submit = bind({"enter"}, "enter", "submit");

  k.Select.Prev = bind({"shift+tab"}, "shift+tab", "back");
  k.Select.Next = bind({"enter", "tab"}, "enter", "select");
  k.Select.Submit = bind({"enter"}, "enter", "submit");
  k.Select.Up = bind({"up", "k", "ctrl+k", "ctrl+p"}, "↑", "up");
  k.Select.Down = bind({"down", "j", "ctrl+j", "ctrl+n"}, "↓", "down");
  // Left and Right start disabled, so "h", "l" and the side arrows have no enabled binding in a
  // select at first.
  k.Select.Left = bind({"h", "left"}, "←", "left", false);
  k.Select.Right = bind({"l", "right"}, "→", "right", false);
  k.Select.HalfPageUp = bind({"ctrl+u"}, "ctrl+u", "½ page up");
  k.Select.HalfPageDown = bind({"ctrl+d"}, "ctrl+d", "½ page down");
  k.Select.GotoTop = bind({"home", "g"}, "g/home", "go to start");
  k.Select.GotoBottom = bind({"end", "G"}, "G/end", "go to end");
  k.Select.Filter = bind({"/"}, "/", "filter");
  // Both esc bindings start disabled; esc means nothing to a select until one of them is enabled.
  // Enabling both at once would make the key ambiguous.
  k.Select.SetFilter = bind({"esc"}, "esc", "set filter", false);
  k.Select.ClearFilter = bind({"esc"}, "esc", "clear filter", false);

  k.MultiSelect.Prev = bind({"shift+tab"}, "shift+tab", "back");
  k.MultiSelect.Next = bind({"enter", "tab"}, "enter", "confirm");
  k.MultiSelect.Submit = bind({"enter"}, "enter", "submit");
  // The space bar is the key name " "; the help line shows only "x".
  k.MultiSelect.Toggle = bind({" ", "x"}, "x", "toggle");
  k.MultiSelect.Up = bind({"up", "k", "ctrl+p"}, "↑", "up");
  k.MultiSelect.Down = bind({"down", "j", "ctrl+n"}, "↓", "down");
  k.MultiSelect.HalfPageUp = bind({"ctrl+u"}, "ctrl+u", "½ page up");
  k.MultiSelect.HalfPageDown = bind({"ctrl+d"}, "ctrl+d", "½ page down");
  k.MultiSelect.GotoTop = bind({"home", "g"}, "g/home", "go to start");
  k.MultiSelect.GotoBottom = bind({"end", "G"}, "G/end", "go to end");
  // Select all and select none share ctrl+a, and only the first starts enabled. Code that switches
  // one on should switch the other off.
  k.MultiSelect.SelectAll = bind({"ctrl+a"}, "ctrl+a", "select all");
  k.MultiSelect.SelectNone = bind({"ctrl+a"}, "ctrl+a", "select none", false);
  k.MultiSelect.Filter = bind({"/"}, "/", "filter");
  // Here enter sets the filter too, and it is also a key of Next and Submit, so this binding
  // overlaps with them once enabled.
  k.MultiSelect.SetFilter = bind({"enter", "esc"}, "esc", "set filter", false);
  k.MultiSelect.ClearFilter = bind({"esc"}, "esc", "clear filter", false);

  k.Note.Prev = bind({"shift+tab"}, "shift+tab", "back");
  k.Note.Next = bind({"enter", "tab"}, "enter", "next");
  k.Note.Submit = bind({"enter"}, "enter", "submit");
  return k;
}

KeyMap FormKeys() {
  KeyMap k = DefaultKeyMap();
  // Tab moves on as well as enter; say so in the help line.
  for (Binding* b : {&k.Confirm.Next, &k.Input.Next, &k.MultiSelect.Next, &k.Note.Next}) {
    // Writes through pointers into `k`, so the copy that is returned changes. The key lists stay
    // as they are; for a multi-select the default text "confirm" becomes "next".
    b->HelpKey = "tab/enter";
    b->HelpDesc = "next";
  }
  // Set apart from the loop because a select keeps "select" as its description.
  k.Select.Next.HelpKey = "tab/enter";
  k.Select.Next.HelpDesc = "select";
  return k;
}

// Each colour is picked once for the background, light value first, and then shared by the styles
// below.
FormStyles BaseFormStyles(bool isDark) {
  const Color frame = LightDark(isDark, hex("#C5C5C5"), hex("#4A4A4A"));
  const Color buttonText = LightDark(isDark, hex("#FFFDF5"), hex("#FFFDF5"));
  const Color buttonBg = LightDark(isDark, hex("#5A56E0"), hex("#7571F9"));
  const Color blurredBg = LightDark(isDark, hex("#DDDADA"), hex("#3A3A3A"));
  const Color blurredText = LightDark(isDark, hex("#6C6C6C"), hex("#BDBDBD"));
  const Color placeholder = LightDark(isDark, hex("#A8A8A8"), hex("#626262"));
  const Color helpKey = LightDark(isDark, hex("#909090"), hex("#626262"));
  const Color helpDesc = LightDark(isDark, hex("#B2B2B2"), hex("#4A4A4A"));

  FormStyles s;
  // Two newlines end the field's last line and leave one empty line before the next field.
  s.FieldSeparator = Style{}.SetString("\n\n");

  FieldStyles& f = s.Focused;
  // Only the last side flag is on, which draws a bar at the left; with one cell of padding "q"
  // renders as "┃ q".
  f.Base = Style{}.PaddingLeft(1).Border(BorderKind::Thick, false, false, false, true).BorderForeground(frame);
  f.Card = Style{}.PaddingLeft(1);
  f.ErrorIndicator = Style{}.SetString(" *");
  f.ErrorMessage = Style{}.SetString(" *");
  f.SelectSelector = Style{}.SetString("> ");
  f.NextIndicator = Style{}.MarginLeft(1).SetString("→");
  f.PrevIndicator = Style{}.MarginRight(1).SetString("←");
  f.MultiSelectSelector = Style{}.SetString("> ");
  f.SelectedPrefix = Style{}.SetString("[•] ");
  f.UnselectedPrefix = Style{}.SetString("[ ] ");
  f.FocusedButton = Style{}.Padding(0, 2).MarginRight(1).Foreground(buttonText).Background(buttonBg);
  f.BlurredButton = Style{}.Padding(0, 2).MarginRight(1).Foreground(blurredText).Background(blurredBg);
  // A copy of the button as it is now; whoever recolours FocusedButton later must assign Next
  // again.
  f.Next = f.FocusedButton;
  f.TextInput.Placeholder = Style{}.Foreground(placeholder);
  f.NoteTitle = Style{}.MarginBottom(1);

  // Must follow every focused assignment above, since it copies the whole record.
  s.Blurred = f;
  // A hidden border still takes up its cell, so the text keeps its column: "field" renders with
  // two blanks before it.
  s.Blurred.Base = f.Base.BorderStyle(BorderKind::Hidden);
  s.Blurred.Card = f.Card;
  // An empty style drops the arrow text and its margin, so a blurred field shows no arrows.
  s.Blurred.NextIndicator = Style{};
  s.Blurred.PrevIndicator = Style{};

  HelpStyles& h = s.Help;
  h.Ellipsis = Style{}.Foreground(helpDesc).SetString("…");
  h.ShortKey = Style{}.Foreground(helpKey);
  h.ShortDesc = Style{}.Foreground(helpDesc);
  h.ShortSeparator = Style{}.Foreground(helpDesc).SetString(" • ");
  h.FullKey = Style{}.Foreground(helpKey);
  h.FullDesc = Style{}.Foreground(helpDesc);
  h.FullSeparator = Style{}.Foreground(helpDesc).SetString("    ");
  return s;
}

// The theme is captured by value, so the returned function does not depend on the lifetime of `t`.
// `isDark` selects only the base layer; the theme colours are the same for both backgrounds. What
// is not recoloured here, such as the help ellipsis, keeps its base colour.
FormThemeFunc FormTheme(const Theme& t) {
  return [t](bool isDark) {
    FormStyles s = BaseFormStyles(isDark);
    FieldStyles& f = s.Focused;
    f.Base = f.Base.BorderForeground(t.Accent);
    // Taken after the border is recoloured, so a card gets the same accent bar; in the base styles
    // it has padding only.
    f.Card = f.Base;
    f.Title = f.Title.Foreground(t.Accent).Bold();
    f.NoteTitle = f.NoteTitle.Foreground(t.Accent).Bold().MarginBottom(1);
    f.Description = f.Description.Foreground(t.Muted);
    f.ErrorIndicator = f.ErrorIndicator.Foreground(t.Error);
    f.ErrorMessage = f.ErrorMessage.Foreground(t.Error);
    f.SelectSelector = f.SelectSelector.Foreground(t.Accent);
    f.NextIndicator = f.NextIndicator.Foreground(t.Accent);
    f.PrevIndicator = f.PrevIndicator.Foreground(t.Accent);
    f.MultiSelectSelector = f.MultiSelectSelector.Foreground(t.Accent);
    f.Option = f.Option.Foreground(t.Text);
    f.SelectedOption = f.SelectedOption.Foreground(t.Text);
    // Starts from an empty style, so "✓ " replaces the base text "[•] " and nothing of the base
    // prefix remains.
    f.SelectedPrefix = Style{}.Foreground(t.Success).SetString("✓ ");
    f.UnselectedOption = f.UnselectedOption.Foreground(t.Muted);
    f.UnselectedPrefix = Style{}.Foreground(t.Faint).SetString("· ");
    f.FocusedButton = f.FocusedButton.Foreground(t.OnAccent).Background(t.Accent).Bold();
    // Refreshes the copy made in the base layer, which still has the base button colours.
    f.Next = f.FocusedButton;
    // Removes the base fill, so an unfocused button is muted text without a background.
    f.BlurredButton = f.BlurredButton.Foreground(t.Muted).UnsetBackground();
    f.TextInput.Cursor = f.TextInput.Cursor.Foreground(t.Accent);
    f.TextInput.Prompt = f.TextInput.Prompt.Foreground(t.Accent);
    f.TextInput.Placeholder = f.TextInput.Placeholder.Foreground(t.Faint);
    f.TextInput.Text = f.TextInput.Text.Foreground(t.Text);

    s.Group.Title = f.Title;
    s.Group.Description = f.Description;

    s.Help.ShortKey = s.Help.ShortKey.Foreground(t.Muted);
    s.Help.FullKey = s.Help.FullKey.Foreground(t.Muted);
    s.Help.ShortDesc = s.Help.ShortDesc.Foreground(t.Faint);
    s.Help.FullDesc = s.Help.FullDesc.Foreground(t.Faint);
    s.Help.ShortSeparator = s.Help.ShortSeparator.Foreground(t.Faint);
    s.Help.FullSeparator = s.Help.FullSeparator.Foreground(t.Faint);

    // Replaces the blurred set of the base layer, so all theme colours above carry over. The lines
    // after it must stay after it, or this copy would undo them.
    s.Blurred = f;
    s.Blurred.Base = f.Base.BorderStyle(BorderKind::Hidden);
    s.Blurred.Card = s.Blurred.Base;
    s.Blurred.Title = f.Title.Foreground(t.Muted).Bold(false);
    // The copy brought the themed arrows along, so they are cleared again here.
    s.Blurred.NextIndicator = Style{};
    s.Blurred.PrevIndicator = Style{};
    return s;
  };
}

}  // namespace nexil::ui
