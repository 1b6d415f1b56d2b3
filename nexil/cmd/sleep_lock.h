// `nexil lock prepareSleep`: holds the machine's sleep until the session is
// locked, by the shell's lock screen (or its own locker) or else by
// swaylock, and says which on standard output. Its status tells the caller
// whether sleeping is safe.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "base/writer.h"

namespace nexil::cmd {

struct SleepLock {
  // A function of the shell's `lock` target by name: its trimmed answer,
  // or why the call failed.
  std::function<std::expected<std::string, std::string>(const std::string& function)> call;
  // swaylock: whether it locked the session.
  std::function<bool()> fallback;
  // Whether swaylock is there at all: without it the shell's lock is never
  // reset, which would leave the session open.
  std::function<bool()> fallbackFound;
  // Starts the shell when none runs.
  std::function<void()> restart;
  std::function<void(std::chrono::milliseconds)> pause;
  base::proc::Writer* out = nullptr;
  base::proc::Writer* err = nullptr;

  // Up to `count` times a 50 ms pause and a `status` call: true at the
  // first that answers `secure`.
  bool secure(int count) const;
  // 0 with one line (`secure`, `external` or `fallback`), or 1 with the
  // reason on the error stream.
  int run() const;
};

// Runs the procedure against the running shell of `shellPath` (empty for
// the installed one).
int runPrepareSleep(const std::string& shellPath);

}  // namespace nexil::cmd
