// Cancellation and deadlines for the operations that wait or run long
// (locks, downloads, copies, the xz child). A context is a cheap handle:
// copies share one cancellation, and a child made by withTimeout ends with
// its parent or at its own deadline, whichever comes first. A default
// context never ends.
//
// Deadlines are read on base::clock::monotonic(), and waits go through
// base::clock::sleep_for while the test clock or sleep log is set, so
// tests can run a 2 s retry wait without taking it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

class Context {
 public:
  Context();

  // A context that also ends `limit` from now.
  static Context WithTimeout(std::chrono::nanoseconds limit);
  // A child of this one that also ends `limit` from now; cancelling the
  // child leaves this one alone.
  Context withTimeout(std::chrono::nanoseconds limit) const;

  // Ends this context and its children; may be called from any thread.
  void cancel() const;

  // "context canceled" (ECANCELED) or "context deadline exceeded"
  // (ETIMEDOUT) once the context has ended.
  std::expected<void, Error> err() const;
  bool done() const { return !err(); }

  // The deadline, when there is one (the earliest along the chain).
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }

  // Waits `d`, or less when the context ends first; then err().
  std::expected<void, Error> wait(std::chrono::nanoseconds d) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace nexil::prebuilt
