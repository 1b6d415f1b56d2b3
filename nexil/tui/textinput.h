// A one-line text input: a prompt, the typed text with a blinking cursor,
// a placeholder while it is empty, the usual editing keys, and a width past
// which the text scrolls sideways to keep the cursor in view.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "nexil/tui/program.h"
#include "nexil/ui/color.h"
#include "nexil/ui/style.h"

namespace nexil::tui {

class TextInput {
 public:
  static constexpr std::chrono::milliseconds kBlink{530};

  std::string Prompt;
  std::string Placeholder;
  ui::Style PromptStyle, TextStyle, PlaceholderStyle, CursorStyle;
  // When set, drawn in place of every character (a password's "*"), and
  // the text is kept as a secret: a buffer it outgrows is overwritten
  // before it is freed.
  char32_t Mask = 0;

  std::string Value() const;
  // Replaces the text; the cursor stays where it was, as far as the text
  // now reaches.
  void SetValue(std::string_view text);
  int Position() const { return pos_; }  // in characters
  // Overwrites the text's memory and empties it.
  void Wipe();
  void CursorStart();
  void CursorEnd();
  // Columns the text takes at most (the cursor cell included); 0: no limit.
  void SetWidth(int columns);
  int Width() const { return width_; }

  // A focused input takes keys and shows its cursor.
  void Focus();
  void Blur();
  bool Focused() const { return focused_; }

  // The first blink of the cursor (a model's Init returns it).
  Cmd Blink();
  // A key edits the text; the input's own timer blinks the cursor; other
  // events are not its business.
  Cmd Update(const Event& e);
  std::string View(ui::Profile p) const;

 private:
  void fit();
  void insert(std::u32string_view text);
  int cellWidth(int i) const;
  int wordStartBefore(int i) const;
  int wordEndAfter(int i) const;
  Cmd restartBlink();

  std::u32string value_;
  int pos_ = 0;
  int offset_ = 0;  // first character in view
  int width_ = 0;
  bool focused_ = false;
  bool cursorOn_ = true;
  std::uint64_t blinkID_ = 0;
};

}  // namespace nexil::tui
