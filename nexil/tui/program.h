// A full-screen program as a model the event loop drives: the loop hands
// it one event at a time (a key, a new window size, a timer it asked for),
// the model changes and says what to do next, and the loop draws its view
// after each batch of events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "nexil/tui/keys.h"

namespace nexil::tui {

struct Resize {
  int width = 0;
  int height = 0;
  bool operator==(const Resize&) const = default;
};

// A timer a model asked for has run out.
struct Tick {
  std::uint64_t id = 0;
  bool operator==(const Tick&) const = default;
};

using Event = std::variant<Key, Resize, Tick>;

// A fresh timer id; ids are never reused in a process.
std::uint64_t NewTickID();

// What the loop does after an event.
struct Cmd {
  enum class Kind { None, Quit, After };
  Kind kind = Kind::None;
  std::chrono::milliseconds delay{0};
  Tick tick;  // delivered `delay` from now (After)

  static Cmd None() { return {}; }
  static Cmd Quit() { return {Kind::Quit, {}, {}}; }
  static Cmd After(std::chrono::milliseconds d, Tick t) { return {Kind::After, d, t}; }
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Event& e) = 0;
  // The whole screen, lines split at "\n".
  virtual std::string View() const = 0;
};

struct RunOptions {
  int in = 0;   // the terminal's input
  int out = 1;  // and its output
};

// Runs the model on the terminal until it asks to quit. The model sees the
// window size as its first event after Init. Fails when the terminal
// cannot be taken over, is closed, or cannot be read or written; the
// terminal is given back in every case, an exception leaving the model
// included.
std::expected<void, std::string> Run(Model& model, const RunOptions& opts = {});

}  // namespace nexil::tui
