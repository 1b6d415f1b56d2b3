// A Python exception as a value: its type name and message. Ports return it
// where the script raised, carry it to their entry and print it with die().
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace accel::pyrt {

struct Exc {
  std::string type;     // as Python prints it: "ValueError", "re.error", ...
  std::string message;  // possibly empty
};

Exc exc(std::string_view type, std::string_view message);

// Flushes standard output, prints the traceback lines and the exception
// line on standard error (write failures ignored) and returns 1.
int die(Exc e);

// The exception Python raises for an OS error on `path`:
// "FileNotFoundError: [Errno 2] No such file or directory: '/x'". An error
// outside the system's error numbers is an OSError with its own text.
Exc os_exc(const std::error_code& error, std::string_view path);
Exc os_exc(int errnum, std::string_view path);
// The class of that exception: "PermissionError", "FileNotFoundError", ...,
// else "OSError".
std::string_view os_exc_type(int errnum);

}  // namespace accel::pyrt
