// The error of the JSON reader and of the steps that read and write with
// it (publication, theming, the editors of other programs' settings): a
// kind the callers branch on and the text the commands print. An
// operating-system failure reads "<description> (os error <n>)".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace accel::jsonvalue {

enum class ErrorKind { Os, TimedOut, InvalidData, InvalidInput, UnexpectedEof, Other };

struct Error {
  ErrorKind kind = ErrorKind::Other;
  int code = 0;  // errno for ErrorKind::Os, else 0
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

Error os_error(int code);
// The same led by the path it concerns: "<path>: <description> (os error <n>)".
Error os_error_at(std::string_view path, int code);
Error error(ErrorKind kind, std::string text);

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected(error(kind, std::move(text)));
}
inline std::unexpected<Error> fail_os(int code) { return std::unexpected(os_error(code)); }
// The same, naming the file that refused: "<description> (os error <n>): <path>".
std::unexpected<Error> fail_os(int code, std::string_view path);

}  // namespace accel::jsonvalue
