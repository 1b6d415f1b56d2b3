// Interruption as cancellation, for commands whose interruption must not
// leave their temporary work behind.
//
// While an InterruptScope lives, SIGINT, SIGTERM and SIGHUP no longer end
// this program at once: the first is recorded (Interrupted()); the child
// base::proc::Run waits for is asked to stop (its group, for a child off
// the terminal, which then gets a session of its own; killed after 3 s)
// and Run returns, and no further child starts (Run then reports it could
// not start, ECANCELED). The code in the scope asks Interrupted() between
// its steps and unwinds, so that its own clean-up runs; when the last
// scope ends, the recorded signal is raised again with its default action
// and the program ends as that signal says. A signal this program ignores
// stays ignored. Made at the top of a command, before anything whose
// clean-up it should wait for.
#pragma once

namespace base::proc {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// The stop signal caught inside an interrupt scope, or 0.
int Interrupted();

}  // namespace base::proc
