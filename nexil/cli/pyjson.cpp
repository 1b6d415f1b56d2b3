#include "nexil/cli/pyjson.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include <fmt/format.h>

#include "nexil/gofmt/gofmt.h"

namespace nexil::cli {

// Python escapes the quote, the backslash and the C0 controls; everything
// else, non-ASCII included, goes out as it is (ensure_ascii=False).
// Apart from gofmt's on purpose: Go also escapes <, >, &, U+2028, U+2029 and bad UTF-8.
void WriteString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

// Python has no form here for a float (its repr is not written), and
// binary and discarded values have no JSON form at all.
void refuseWhatPythonWouldNotWrite(const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::number_float:
    case T::binary:
    case T::discarded:
      throw std::invalid_argument("DumpIndented: no Python form for this JSON value");
    case T::array:
    case T::object:
      for (const auto& item : v) refuseWhatPythonWouldNotWrite(item);
      return;
    default:
      return;
  }
}

}  // namespace

// json.dumps with an indent lays lists and objects out as Go's
// MarshalIndent does, to the byte; only the strings are Python's.
std::string DumpIndented(const nlohmann::ordered_json& v, int indent) {
  refuseWhatPythonWouldNotWrite(v);
  return gofmt::MarshalIndentWith(v, "", std::string(static_cast<std::size_t>(indent), ' '), WriteString);
}

}  // namespace nexil::cli
