/*
 * Turns errno values and plain messages into Error values; the errno forms share os_error() for
 * the wording and then add the path before or after it.
 */
#include "accel/runtime/jsonvalue/error.h"

#include <string.h>

namespace accel::jsonvalue {

Error os_error(int code) {
  char buf[256];
  // The GNU strerror_r: the message, which may not be in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  // std::string(text) copies the message while buf, which text may point into, still exists.
  return Error{ErrorKind::Os, code, std::string(text) + " (os error " + std::to_string(code) + ")"};
}

Error os_error_at(std::string_view path, int code) {
  Error e = os_error(code);
  e.text = std::string(path) + ": " + e.text;
  return e;
}

std::unexpected<Error> fail_os(int code, std::string_view path) {
  Error e = os_error(code);
  e.text += ": ";
  e.text += path;
  return std::unexpected(std::move(e));
}

Error error(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

}  // namespace accel::jsonvalue
