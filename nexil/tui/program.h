// A terminal program as a model the event loop drives: the loop hands it
// one event at a time (a key, a new window size, a timer it asked for, a
// message from another thread), the model changes and says what to do
// next, and the loop draws its view after each batch of events.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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

// A value another thread handed to the loop (Program::Send); the model
// knows the types it is sent.
struct Message {
  std::any value;
};

using Event = std::variant<Key, Resize, Tick, Message>;

// A fresh timer id; ids are never reused in a process.
std::uint64_t NewTickID();

// What the loop does after an event.
struct Cmd {
  enum class Kind { None, Quit, After };
  Kind kind = Kind::None;
  std::chrono::nanoseconds delay{0};
  Tick tick;  // delivered `delay` from now (After)

  static Cmd None() { return {}; }
  static Cmd Quit() { return {Kind::Quit, {}, {}}; }
  static Cmd After(std::chrono::nanoseconds d, Tick t) { return {Kind::After, d, t}; }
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
  // Draw in place below the cursor rather than on the alternate screen.
  // The last frame stays where it was drawn, and whatever is printed after
  // the run comes on the line under it.
  bool inlineMode = false;
  // Signals that end the run with an error ("stopped by SIGTERM") instead
  // of ending the process, so that the caller can tidy up after it. One
  // the process ignores stays ignored.
  std::vector<int> failOn;
};

// Runs the model on the terminal until it asks to quit. The model sees the
// window size as its first event after Init. Fails when the terminal
// cannot be taken over, is closed, or cannot be read or written; the
// terminal is given back in every case, an exception leaving the model
// included.
std::expected<void, std::string> Run(Model& model, const RunOptions& opts = {});

// What other threads use to reach a running loop.
class Inbox;

// The loop with a way in for other threads.
class Program {
 public:
  explicit Program(Model& model, RunOptions opts = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the loop (once), as tui::Run does.
  std::expected<void, std::string> Run();

  // Hands `msg` to the loop as a Message and blocks until the loop has
  // taken it; before the loop runs it waits for it. Once the loop has
  // ended, or will never run, the message is dropped and Send returns at
  // once. Safe from any thread.
  void Send(std::any msg) const;
  // Send, as a function that stays safe to call after the Program is gone.
  std::function<void(std::any)> Sender() const;

 private:
  Model& model_;
  RunOptions opts_;
  std::shared_ptr<Inbox> inbox_;
  bool ran_ = false;
};

}  // namespace nexil::tui
