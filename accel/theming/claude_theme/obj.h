// The ordered object a Claude Code theme collects its overrides in: a key
// set again keeps its place, a new one goes last, and the theme file lists
// them in that order, as the dictionary of the shell's former script did.
#pragma once

#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::claude_theme {

class Obj {
 public:
  // The first entry with this exact key takes the value in place; else the
  // pair is appended.
  void set(std::string_view key, py::Json value);
  // str() of the first entry's value with this key; "" when there is none.
  std::string get_str(std::string_view key) const;
  std::size_t size() const { return object_.entries().size(); }
  // The entries as a Json object, in their order.
  py::Json into_json() && { return std::move(object_); }

 private:
  py::Json object_ = py::Json::object();
};

// {"name": name, "base": base, "overrides": {...}}.
py::Json theme(std::string_view name, std::string_view base, Obj overrides);

}  // namespace accel::claude_theme
