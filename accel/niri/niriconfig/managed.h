// Small operations several editing commands share: a write that reports
// "unchanged" instead of writing the same text again, and Python's views
// of OS errors, of a number as KDL carries it and of d[name].
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// write_validated(path, new_text) when the texts differ; when they are
// equal nothing is touched (the file need not exist) and
// {"success": true, "file": …, "changed": false} is printed (0).
std::expected<int, pyrt::Exc> write_managed(std::string_view path, std::string_view old_text,
                                            std::string_view new_text);

// Whether an exception type name is one of the OSError family the former
// script caught: OSError, the File… and …Directory… errors, PermissionError.
bool is_os_error(std::string_view name);

// A number as niri's files carry it: whole numbers with one decimal
// ("800.0"), others with at most four ("0.35", "0.1235").
std::expected<std::string, pyrt::Exc> kdl_number(const py::Json& value);

// d[name]: the first entry of that key; KeyError 'name' when it is absent
// or `value` is not an object.
std::expected<std::reference_wrapper<const py::Json>, pyrt::Exc> key(const py::Json& value, std::string_view name);

}  // namespace accel::niriconfig
