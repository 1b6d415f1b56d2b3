// Standard output as the Python running a ported script file has it when
// it is not a terminal. Text goes through the interpreter's buffer (as
// large as st_blksize of standard output, or 8192 bytes): a text that does
// not fit is written past it, and a failure of that write is lost with the
// text when the script or the interpreter's end-of-script flush swallows
// it; a text that fits stays in the buffer after a failed write, and the
// interpreter's last flush as it exits fails again. It then prints
//   Exception ignored in: <_io.TextIOWrapper name='<stdout>' mode='w' encoding='utf-8'>
//   OSError: [Errno 28] No space left on device
// (the exception class as for any OS error: BrokenPipeError for a closed
// pipe) on standard error and exits with status 120, whatever the script's
// own status was.
#pragma once

#include <string_view>

namespace accel::pyrt {

// sys.stdout.write(text) of a text the script flushes in a try that
// ignores its errors, or of one shorter than the interpreter's text chunk
// (8192 bytes), which the end of the script flushes: written now.
void stdout_write(std::string_view text);

// The interpreter's exit with `status`: 120 after the two lines when text
// is still waiting in the buffer, else `status`.
int stdout_exit(int status);

// Forgets what waits (for tests).
void stdout_reset();

}  // namespace accel::pyrt
