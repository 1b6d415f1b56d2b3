/*
 * Turns failures into Python-style exception values and prints them. An error number picks its
 * class in os_exc_type() and gives the message "[Errno N] text: 'path'" in os_exc(). Callers hand
 * the finished value to die(), whose result serves as an exit status.
 */
#include "accel/runtime/pyrt/exc.h"

#include <cerrno>
#include <cstdio>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"
#include "base/output.h"

namespace accel::pyrt {

Exc exc(std::string_view type, std::string_view message) {
  return Exc{std::string(type), std::string(message)};
}

int die(Exc e) {
  // Buffered output goes out first, so that it comes before the traceback when both streams share
  // one terminal or file.
  std::fflush(stdout);
  std::string text = "Traceback (most recent call last):\n  (nexil-accel)\n";
  text += e.type;
  if (!e.message.empty()) {
    text += ": ";
    text += e.message;
  }
  text += '\n';
  (void)base::err(text);
  return 1;
}

std::string_view os_exc_type(int errnum) {
  switch (errnum) {
    case EPERM:
    case EACCES: return "PermissionError";
    case ENOENT: return "FileNotFoundError";
    case EEXIST: return "FileExistsError";
    case ENOTDIR: return "NotADirectoryError";
    case EISDIR: return "IsADirectoryError";
    case EPIPE:
    case ESHUTDOWN: return "BrokenPipeError";
    case ECONNABORTED: return "ConnectionAbortedError";
    case ECONNREFUSED: return "ConnectionRefusedError";
    case ECONNRESET: return "ConnectionResetError";
    case EAGAIN:
    case EALREADY:
    case EINPROGRESS: return "BlockingIOError";
    case ECHILD: return "ChildProcessError";
    case EINTR: return "InterruptedError";
    case ESRCH: return "ProcessLookupError";
    case ETIMEDOUT: return "TimeoutError";
    default: return "OSError";
  }
}

Exc os_exc(int errnum, std::string_view path) {
  std::string message = "[Errno " + std::to_string(errnum) + "] ";
  message += py::lossy_utf8(std::generic_category().message(errnum));
  message += ": ";
  // The path is made valid UTF-8 before it is quoted, so a stray byte such as 0xff shows as
  // U+FFFD.
  message += repr_str(py::lossy_utf8(path));
  return Exc{std::string(os_exc_type(errnum)), std::move(message)};
}

Exc os_exc(const std::error_code& error, std::string_view path) {
  // The values of these two categories are read as errno numbers. Another category counts its
  // errors its own way, so its value must not reach os_exc_type().
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return os_exc(error.value(), path);
  return Exc{"OSError", py::lossy_utf8(error.message())};
}

}  // namespace accel::pyrt
