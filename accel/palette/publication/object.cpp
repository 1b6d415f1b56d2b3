/*
 * Parses first and tests the root's type second, so syntax errors precede the shape error.
 */
#include "accel/palette/publication/object.h"

namespace accel::publication {

Result<Value> object(std::string_view text) {
  auto v = jsonvalue::parse(text);
  if (!v) return v;
  if (!v->is_object()) return fail(ErrorKind::InvalidData, "expected palette object");
  return v;
}

}  // namespace accel::publication
