/*
 * Checks the form key map against the defaults and the themed styles against the theme's colours.
 * Most checks read style fields directly and so need no rendering. Where text or layout matters,
 * the style is rendered, often with the plain profile so that no escape sequences get into the
 * comparison. The blurred styles are compared with the focused ones of the same theme, since they
 * are derived from them.
 */
#include "nexil/ui/form.h"

#include "nexil/ui/textwidth.h"

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

TEST(FormKeys, NextBindingsSayTabEnter) {
  KeyMap d = DefaultKeyMap(), k = FormKeys();
  // Naming std::pair in the first element fixes the element type, which lets the others be plain
  // braces.
  for (auto [b, def] : {std::pair{&k.Confirm.Next, &d.Confirm.Next}, {&k.Input.Next, &d.Input.Next},
                        {&k.MultiSelect.Next, &d.MultiSelect.Next}, {&k.Note.Next, &d.Note.Next}}) {
    EXPECT_EQ(b->HelpKey, "tab/enter");
    EXPECT_EQ(b->HelpDesc, "next");
    EXPECT_EQ(b->Keys, def->Keys);  // the keys themselves stay
  }
  EXPECT_EQ(k.Select.Next.HelpKey, "tab/enter");
  EXPECT_EQ(k.Select.Next.HelpDesc, "select");
  // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(k.Select.Next.Keys, (std::vector<std::string>{"enter", "tab"}));
  // Nothing else changes.
  EXPECT_EQ(k.Confirm.Prev.HelpKey, d.Confirm.Prev.HelpKey);
  EXPECT_EQ(k.Select.Submit.HelpDesc, d.Select.Submit.HelpDesc);
  EXPECT_EQ(k.Quit.Keys, d.Quit.Keys);
}

TEST(FormTheme, FocusedStylesTakeTheThemeColours) {
  Theme t = Stock(true);
  // Two calls: the first binds the theme, the second builds the styles for a dark background.
  FormStyles s = FormTheme(t)(true);
  const FieldStyles& f = s.Focused;
  EXPECT_EQ(f.Base.borderFg, t.Accent);
  EXPECT_EQ(f.Card.borderFg, t.Accent);
  EXPECT_TRUE(f.Title.bold);
  EXPECT_EQ(f.Title.fg, t.Accent);
  EXPECT_EQ(f.NoteTitle.fg, t.Accent);
  EXPECT_EQ(f.NoteTitle.margin.bottom, 1);
  EXPECT_EQ(f.Description.fg, t.Muted);
  EXPECT_EQ(f.ErrorIndicator.fg, t.Error);
  EXPECT_EQ(f.ErrorMessage.fg, t.Error);
  for (const Style* st : {&f.SelectSelector, &f.NextIndicator, &f.PrevIndicator, &f.MultiSelectSelector,
                          &f.TextInput.Cursor, &f.TextInput.Prompt}) {
    EXPECT_EQ(st->fg, t.Accent);
  }
  EXPECT_EQ(f.Option.fg, t.Text);
  EXPECT_EQ(f.SelectedOption.fg, t.Text);
  // String gives the style's own text; with the plain profile that is the marker alone, without
  // colour codes.
  EXPECT_EQ(f.SelectedPrefix.String(Profile::NoTTY), "✓ ");
  EXPECT_EQ(f.SelectedPrefix.fg, t.Success);
  EXPECT_EQ(f.UnselectedOption.fg, t.Muted);
  EXPECT_EQ(f.UnselectedPrefix.String(Profile::NoTTY), "· ");
  EXPECT_EQ(f.UnselectedPrefix.fg, t.Faint);
  EXPECT_EQ(f.FocusedButton.fg, t.OnAccent);
  EXPECT_EQ(f.FocusedButton.bg, t.Accent);
  EXPECT_TRUE(f.FocusedButton.bold);
  // Fails if Next keeps the copy from the base layer, whose background is #7571F9 and not the
  // accent.
  EXPECT_EQ(f.Next.bg, t.Accent);
  EXPECT_EQ(f.BlurredButton.fg, t.Muted);
  // The base styles give this button a background, so an unset colour shows that the theme removed
  // it.
  EXPECT_FALSE(f.BlurredButton.bg.set);
  EXPECT_EQ(f.TextInput.Placeholder.fg, t.Faint);
  EXPECT_EQ(f.TextInput.Text.fg, t.Text);
  EXPECT_EQ(s.Group.Title.fg, t.Accent);
  EXPECT_EQ(s.Group.Description.fg, t.Muted);
  EXPECT_EQ(s.Help.ShortKey.fg, t.Muted);
  EXPECT_EQ(s.Help.FullKey.fg, t.Muted);
  for (const Style* st : {&s.Help.ShortDesc, &s.Help.FullDesc, &s.Help.ShortSeparator, &s.Help.FullSeparator}) {
    EXPECT_EQ(st->fg, t.Faint);
  }
}

TEST(FormTheme, BlurredIsFocusedWithAHiddenFrame) {
  Theme t = Stock(false);
  FormStyles s = FormTheme(t)(false);
  const FieldStyles &f = s.Focused, &b = s.Blurred;
  EXPECT_EQ(b.Base.border, BorderKind::Hidden);
  EXPECT_EQ(b.Card.border, BorderKind::Hidden);
  // Same layout, so a field does not jump when it loses focus.
  EXPECT_EQ(b.Base.Render("field", Profile::NoTTY), "  field");
  // Compares widths and not strings, because the two frames differ in what they draw but must fill
  // the same number of cells.
  EXPECT_EQ(DisplayWidth(b.Base.Render("x", Profile::TrueColor)), DisplayWidth(f.Base.Render("x", Profile::TrueColor)));
  EXPECT_EQ(b.Title.fg, t.Muted);
  EXPECT_FALSE(b.Title.bold);
  // Empty even in full colour: no arrow, margin blank or stray escape sequence is left.
  EXPECT_EQ(b.NextIndicator.String(Profile::TrueColor), "");
  EXPECT_EQ(b.PrevIndicator.String(Profile::TrueColor), "");
  // Everything else is the focused style.
  EXPECT_EQ(b.Description.fg, f.Description.fg);
  EXPECT_EQ(b.SelectedPrefix.text, f.SelectedPrefix.text);
  EXPECT_EQ(b.FocusedButton.bg, f.FocusedButton.bg);
  EXPECT_EQ(b.TextInput.Text.fg, f.TextInput.Text.fg);
}

TEST(FormTheme, BaseDependsOnTheBackground) {
  FormStyles light = BaseFormStyles(false), dark = BaseFormStyles(true);
  // The placeholder is #A8A8A8 on a light background and #626262 on a dark one.
  EXPECT_NE(light.Focused.TextInput.Placeholder.fg, dark.Focused.TextInput.Placeholder.fg);
  // One bar, one padding cell, then the text: the frame has a left side only.
  EXPECT_EQ(light.Focused.Base.Render("q", Profile::NoTTY), "┃ q");
}

}  // namespace
}  // namespace nexil::ui
