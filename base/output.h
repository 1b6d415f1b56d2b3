// Checked standard output and error: every byte written or the failure
// kept, so a command can tell that its output was lost (a closed pipe, a
// full disk) instead of reporting success.
#pragma once

#include <cstdio>
#include <string_view>

namespace base {

// Write all of `text` to standard output / standard error: 0, or the
// errno of the failed write. A failure is also remembered (see below).
int out(std::string_view text);
int err(std::string_view text);

// The same for code that writes to a descriptor or a C stream it was
// given: standard output and error through out()/err() (a stream's own
// buffer flushed first, so the order holds), any other one directly (a
// file, a test's memory stream). 0, or the errno of the failed write.
int write_fd(int fd, std::string_view text);
int write_to(std::FILE* f, std::string_view text);

// The errno of the first failed write to standard output or error made
// through out()/err() or found by flush_stdout()/flush_stderr(); 0 while
// none failed.
int stdout_error();
int stderr_error();

// Flushes the C library's stream and checks its error flag, for output
// written through FILE*: 0, or the errno of the failure (EIO when the
// stream only says that an earlier write failed). Remembered like out().
int flush_stdout();
int flush_stderr();

// A command that told the user itself that its standard output was lost
// calls this, so the end of the run does not say it again.
void stdout_error_reported();

// The end of a run: flushes standard output and, when a write to it
// failed for any reason but a reader that went away (EPIPE, which stays
// quiet), says "<program>: cannot write standard output: <reason>" on
// standard error unless the command reported it already. The status to
// exit with: `status`, or 1 where it was 0 and output was lost.
int finish_stdout(std::string_view program, int status);

// The one way a program ends, from its entry or from deep inside a
// command: exit with finish_stdout(program, status).
[[noreturn]] void exit_after_output(std::string_view program, int status);

// Forgets remembered failures (for tests, and for callers that report a
// failure themselves and carry on).
void clear_output_errors();

}  // namespace base
