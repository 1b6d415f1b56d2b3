// Cancelling the children that base::proc::Run waits for, for work that a
// signal stops but whose own clean-up must still run children afterwards.
#pragma once

namespace base::proc {

// While the scope lives, `fd` (the reading end of a pipe that a signal
// handler writes, say) stands for the work's cancellation: once it is
// readable, the child Run waits for on this thread is killed (its group
// when it leads one) and Run returns, and no further child starts (Run
// reports that it could not, ECANCELED). Scopes nest; the innermost holds,
// and one given -1 lets the children of a clean-up run to their end.
class CancelScope {
 public:
  explicit CancelScope(int fd);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  int outer_;
};

// Whether the descriptor (none when negative) has become readable.
bool Cancelled(int fd);

}  // namespace base::proc
