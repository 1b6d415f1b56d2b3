#include "nexil/cli/pyjson.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include <fmt/format.h>

namespace nexil::cli {

// Python escapes the quote, the backslash and the C0 controls; everything
// else, non-ASCII included, goes out as it is (ensure_ascii=False).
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

void newline(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write(std::string& out, const nlohmann::ordered_json& v, int indent, int level) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case T::string:
      WriteString(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        write(out, item, indent, level + 1);
      }
      newline(out, indent, level);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, level + 1);
        WriteString(out, key);
        out += ": ";
        write(out, item, indent, level + 1);
      }
      newline(out, indent, level);
      out += '}';
      return;
    }
    case T::number_float:
    case T::binary:
    case T::discarded:
      break;
  }
  throw std::invalid_argument("DumpIndented: no Python form for this JSON value");
}

}  // namespace

std::string DumpIndented(const nlohmann::ordered_json& v, int indent) {
  std::string out;
  write(out, v, indent, 0);
  return out;
}

}  // namespace nexil::cli
