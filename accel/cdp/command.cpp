/*
 * Builds one command message as compact JSON with an id, a method and its parameters. A recursive
 * writer appends to a single string, sorting object keys at every level so that equal parameters
 * give equal text whatever their insertion order. Strings and containers are written here, while
 * other scalars go to the Python-style dumper.
 */
#include "accel/cdp/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace accel::cdp {

namespace {

// Only what JSON requires is escaped; other text goes as it is.
void string(std::string_view s, std::string& out) {
  out.push_back('"');
  // The bytes must be unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative and
  // fall below 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void value(const py::Json& v, std::string& out) {
  using Kind = py::Json::Kind;
  switch (v.kind()) {
    case Kind::Float:
      // JSON has no NaN or infinity.
      if (!std::isfinite(v.number())) {
        out += "null";
        return;
      }
      py::dumps_into(v, out);
      return;
    case Kind::Null:
    case Kind::Bool:
    case Kind::Int: py::dumps_into(v, out); return;
    case Kind::Str: string(v.str(), out); return;
    case Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        value(item, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      // Sorting pointers leaves the caller's object untouched and copies no values.
      std::vector<const py::Entry*> sorted;
      for (const auto& e : v.entries()) sorted.push_back(&e);
      // Being stable, the sort keeps entries with equal keys in their original order.
      std::stable_sort(sorted.begin(), sorted.end(), [](const py::Entry* a, const py::Entry* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (const auto* e : sorted) {
        if (!first) out.push_back(',');
        first = false;
        string(e->key, out);
        out.push_back(':');
        value(e->value, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string command(std::uint64_t id, std::string_view method, const py::Json& params) {
  // Doubled braces are fmt's escape for one. Id 7, method "M" and parameters b=1, a=2 give
  // {"id":7,"method":"M","params":{"a":2,"b":1}}.
  std::string out = fmt::format("{{\"id\":{},\"method\":", id);
  string(method, out);
  out += ",\"params\":";
  value(params, out);
  out.push_back('}');
  return out;
}

}  // namespace accel::cdp
