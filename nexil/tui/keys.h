// Key presses decoded from the bytes a terminal sends in raw mode: plain
// characters, control keys, escape sequences of the cursor and function
// keys (with their modifiers) and bracketed pastes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nexil::tui {

struct Key {
  // "a", "space", "enter", "tab", "shift+tab", "backspace", "esc", "up",
  // "pgdown", "home", "delete", "f5", "ctrl+c", "alt+b", "ctrl+left", …;
  // "paste" for a bracketed paste.
  std::string name;
  // What the key types: the character of a plain key, the pasted text;
  // empty for every other key.
  std::string text;
  bool paste = false;

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // The keys in `bytes` and in what was held back before. A sequence that
  // is still incomplete at the end is held back for the next call.
  std::vector<Key> Feed(std::string_view bytes);
  // Whether an escape is held back that may yet begin a sequence; when no
  // more bytes come soon, Flush decides what it was.
  bool Pending() const;
  // The held-back escape taken as it stands: a lone ESC is the esc key,
  // ESC and a character the alt form of that character.
  std::vector<Key> Flush();

 private:
  std::vector<Key> decode(bool final);
  std::string buf_;
};

}  // namespace nexil::tui
