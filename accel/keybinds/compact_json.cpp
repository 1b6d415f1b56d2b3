/*
 * Writes a JSON tree as compact text by walking it recursively and appending to the caller's
 * string, which is not cleared first. Keys and string values share one escaping routine, while
 * scalars other than strings go to the py writer.
 */
#include "accel/keybinds/compact_json.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace accel::keybinds {

namespace {

void string_into(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 15]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void compact_json(const py::Json& value, std::string& out) {
  using K = py::Json::Kind;
  switch (value.kind()) {
    case K::Str: string_into(value.str(), out); return;
    case K::List: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        compact_json(item, out);
      }
      out.push_back(']');
      return;
    }
    case K::Object: {
      // UTF-8 keeps code-point order in its bytes.
      std::vector<const py::Entry*> sorted;
      sorted.reserve(value.entries().size());
      for (const auto& entry : value.entries()) sorted.push_back(&entry);
      // Sorting pointers leaves the tree untouched and copies no subtree. The stable sort keeps
      // entries with equal keys in their stored order, so the output stays the same from run to
      // run.
      std::stable_sort(sorted.begin(), sorted.end(), [](const py::Entry* a, const py::Entry* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (const py::Entry* entry : sorted) {
        if (!first) out.push_back(',');
        first = false;
        string_into(entry->key, out);
        out.push_back(':');
        compact_json(entry->value, out);
      }
      out.push_back('}');
      return;
    }
    default:
      // null, booleans and numbers read the same in both forms.
      py::dumps_into(value, out);
  }
}

}  // namespace accel::keybinds
