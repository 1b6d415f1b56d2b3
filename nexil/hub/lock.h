// The hub lock: an exclusive flock on <State>/.lock that serialises every
// process working on hub state. Taking it checks the registry and settles
// an interrupted change first.
#pragma once

#include "nexil/hub/env.h"

namespace nexil::hub {

class Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  // Releases.
  ~Lock();
  void release();

 private:
  friend struct Env;
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace nexil::hub
