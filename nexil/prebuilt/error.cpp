/*
 * Builds and combines errors so that the text grows with each wrapping while the code and flags of
 * the cause stay readable.
 */
#include "nexil/prebuilt/error.h"

#include "base/proc.h"

namespace nexil::prebuilt {

Error systemError(std::string_view op, std::string_view name, int code) {
  std::string text(op);
  text += ' ';
  text += name;
  text += ": ";
  text += base::proc::ErrnoText(code);
  return Error(std::move(text), code);
}

Error wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.text;
  Error e(std::move(text), cause.code);
  e.artifact = cause.artifact;
  e.packaged = cause.packaged;
  return e;
}

Error join(const Error& first, const Error& second) {
  // Empty text alone marks an absent error; its code is not looked at.
  if (first.text.empty()) return second;
  if (second.text.empty()) return first;
  // A first error without a code takes the second's: 0 and EIO give EIO.
  Error e(first.text + "\n" + second.text, first.code != 0 ? first.code : second.code);
  e.artifact = first.artifact || second.artifact;
  e.packaged = first.packaged || second.packaged;
  return e;
}

}  // namespace nexil::prebuilt
