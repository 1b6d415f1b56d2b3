// Ties the lifetime of the children that base::proc::Run starts to the
// program that starts them, for a child that writes files others read: a
// run that is killed must leave no late writer behind.
#pragma once

#include <vector>

namespace base::proc {

// While the scope lives, every child that Run starts on this thread keeps
// `fds` (descriptors this program holds close-on-exec, such as a lock whose
// flock must stay held for as long as anything the child started still
// runs) under their own numbers, and is killed (SIGKILL) when the thread
// that started it ends, this program killed included. Scopes do not nest.
class TieScope {
 public:
  explicit TieScope(std::vector<int> fds);
  ~TieScope();
  TieScope(const TieScope&) = delete;
  TieScope& operator=(const TieScope&) = delete;

 private:
  std::vector<int> fds_;
};

}  // namespace base::proc
