/*
 * Stores theme overrides in an ordered JSON object and wraps them, with a name and a base, into
 * the finished document.
 */
#include "accel/theming/claude_theme/obj.h"

#include "accel/runtime/pyrt/text.h"

namespace accel::claude_theme {

void Obj::set(std::string_view key, py::Json value) { object_.set(std::string(key), std::move(value)); }

std::string Obj::get_str(std::string_view key) const {
  const py::Json* v = object_.get(key);
  return v ? pyrt::str_of(*v) : std::string();
}

py::Json theme(std::string_view name, std::string_view base, Obj overrides) {
  py::Json doc = py::Json::object();
  doc.set("name", py::Json(name));
  doc.set("base", py::Json(base));
  // into_json can only be called on an rvalue, hence the move, which hands the entries over
  // without copying them.
  doc.set("overrides", std::move(overrides).into_json());
  return doc;
}

}  // namespace accel::claude_theme
