// The pieces every record reader of the package shares: keys matched
// without regard to ASCII case, members visited in document order, and
// ASCII white space around a digest or marker line.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt::detail {

// The JSON document `bytes`; a malformed one fails with nlohmann's reason
// without the exception kind it puts before it.
std::expected<nlohmann::ordered_json, Error> parseJSON(std::string_view bytes);

// Whether the keys are equal once A to Z are made lower case.
bool sameKey(std::string_view a, std::string_view b);

// The text without ASCII white space at either end.
std::string_view trimSpace(std::string_view s);

// "cannot read <type>.<field>: not <want>".
Error fieldError(std::string_view type, std::string_view field, std::string_view want);

// A string member into `out`; else fieldError(type, field, "a string").
std::expected<void, Error> readText(const nlohmann::ordered_json& v, std::string& out, std::string_view type,
                                    std::string_view field);

// Calls `each(field, value)` for every member of the object `j` whose key
// names one of `fields`, with the field as declared, in document order:
// later members overwrite earlier ones, so the last of a repeated key
// wins. A null member leaves its field alone; other keys are passed over.
// Anything but an object fails with "cannot read <type>: not an object".
template <class F>
std::expected<void, Error> eachField(const nlohmann::ordered_json& j, std::string_view type,
                                     std::initializer_list<std::string_view> fields, F each) {
  if (!j.is_object()) return std::unexpected(Error("cannot read " + std::string(type) + ": not an object"));
  for (const auto& [key, value] : j.items()) {
    for (std::string_view f : fields) {
      if (!sameKey(key, f)) continue;
      if (value.is_null()) break;
      if (auto r = each(f, value); !r) return r;
      break;
    }
  }
  return {};
}

}  // namespace nexil::prebuilt::detail
