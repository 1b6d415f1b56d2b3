/*
 * Helpers shared by the commands that edit niri's configuration: a write that is skipped when the
 * text is unchanged, and Python's view of errors, numbers and lookups. Failures come back as
 * pyrt::Exc values carrying Python's class name and message; nothing here throws one.
 */
#include "accel/niri/niriconfig/managed.h"

#include <cmath>
#include <cstdio>

#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

std::expected<int, pyrt::Exc> write_managed(std::string_view path, std::string_view old_text,
                                            std::string_view new_text) {
  if (new_text != old_text) return write_validated(path, new_text);
  emit(obj({{"success", Json(true)}, {"file", s(path_str(path))}, {"changed", Json(false)}}));
  return 0;
}

bool is_os_error(std::string_view name) {
  if (name.size() < 5 || !name.ends_with("Error")) return false;
  return name == "OSError" || name.find("File") != std::string_view::npos ||
         name.find("Directory") != std::string_view::npos || name == "PermissionError";
}

std::expected<std::string, pyrt::Exc> kdl_number(const py::Json& value) {
  const auto number = json_float(value);
  if (!number) return std::unexpected(number.error());
  const double x = *number;
  if (std::isnan(x)) return std::unexpected(pyrt::exc("ValueError", "cannot convert float NaN to integer"));
  if (std::isinf(x)) return std::unexpected(pyrt::exc("OverflowError", "cannot convert float infinity to integer"));
  // glibc's printf rounds correctly, as Python's %-formatting does.
  char buffer[400];
  // Whole values, -0.0 among them, keep one decimal. 400 bytes hold even the largest double: a
  // sign, 309 digits, ".0" and the end mark.
  if (x == std::trunc(x)) {
    std::snprintf(buffer, sizeof buffer, "%.1f", x);
    return std::string(buffer);
  }
  std::snprintf(buffer, sizeof buffer, "%.4f", x);
  // Zeros go before the point: 0.35 is printed as "0.3500" and ends as "0.35", while 0.00001 goes
  // from "0.0000" over "0." to "0".
  std::string text(buffer);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::expected<std::reference_wrapper<const py::Json>, pyrt::Exc> key(const py::Json& value, std::string_view name) {
  // The reference points into `value`, which must outlive it.
  if (const py::Json* found = value.is_object() ? value.get(name) : nullptr) return std::cref(*found);
  return std::unexpected(pyrt::exc("KeyError", pyrt::repr_str(name)));
}

}  // namespace accel::niriconfig
