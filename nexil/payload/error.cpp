/*
 * Builds the package's error texts while carrying the system error code along unchanged.
 */
#include "nexil/payload/error.h"

#include <cerrno>

#include "base/proc.h"

namespace nexil::payload {

Error systemError(std::string_view op, std::string_view name, int code) {
  std::string text(op);
  text += ' ';
  text += name;
  text += ": ";
  text += base::proc::ErrnoText(code);
  return {std::move(text), code};
}

Error wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text;
  return {std::move(text), cause.code};
}

Error join(const Error& first, const Error& second) {
  if (first.text.empty()) return second;
  if (second.text.empty()) return first;
  // A first code of 0 gives way to the second: codes 0 and 2 join to 2, codes 13 and 2 to 13.
  return {first.text + "\n" + second.text, first.code != 0 ? first.code : second.code};
}

}  // namespace nexil::payload
