#include "accel/runtime/pyrt/stdout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "accel/runtime/pyrt/exc.h"
#include "base/output.h"

namespace accel::pyrt {

namespace {

// The errno of the text still in the buffer; 0 when nothing waits. The
// exit tries the write again, which on a full device or a closed pipe
// fails the same way, so the first error is the one it reports.
int g_waiting = 0;

std::size_t buffer_size() {
  struct stat st{};
  if (::fstat(STDOUT_FILENO, &st) == 0 && st.st_blksize > 1) return static_cast<std::size_t>(st.st_blksize);
  return 8192;
}

}  // namespace

void stdout_write(std::string_view text) {
  if (int e = base::out(text); e != 0 && g_waiting == 0 && text.size() <= buffer_size()) g_waiting = e;
}

int stdout_exit(int status) {
  if (g_waiting == 0) return status;
  const int e = g_waiting;
  g_waiting = 0;
  std::string text = "Exception ignored in: <_io.TextIOWrapper name='<stdout>' mode='w' encoding='utf-8'>\n";
  text += os_exc_type(e);
  text += ": [Errno " + std::to_string(e) + "] " + std::generic_category().message(e) + "\n";
  // The interpreter has nowhere left to report a failure of this either.
  (void)base::err(text);
  base::stdout_error_reported();
  return 120;
}

void stdout_reset() { g_waiting = 0; }

}  // namespace accel::pyrt
