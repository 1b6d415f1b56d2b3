/*
 * Turns a J tree into JSON text by recursion, appending to a string the caller owns, either with
 * one member per line or with no white space between tokens. Both layouts share the scalar writer
 * and send keys and strings through the same gojson call, so they differ only in spacing. The
 * finiteness check is a separate walk that neither writer calls, so a caller whose tree may hold
 * NaN or an infinity runs it first.
 */
#include "accel/theming/gotheme/write.h"

#include <cmath>

#include "accel/runtime/gojson/writer.h"

namespace accel::gotheme {

namespace {

// Null has no case of its own. A container kind would also come out as null, so both writers deal
// with Array, Map and Object before they get here.
void scalar(std::string& out, const J& v) {
  switch (v.kind()) {
    case J::String: gojson::write_str(out, v.text()); break;
    case J::Number: gojson::write_f64(out, v.num()); break;
    case J::Bool: out += v.flag() ? "true" : "false"; break;
    default: out += "null"; break;
  }
}

void line(std::string& out, const std::string& indent, std::size_t depth) {
  out += '\n';
  for (std::size_t i = 0; i < depth; ++i) out += indent;
}

}  // namespace

void write(std::string& out, const J& value, const std::string& indent, std::size_t depth) {
  bool first = true;
  auto member = [&](const std::string& key, const J& v) {
    if (!first) out += ',';
    first = false;
    line(out, indent, depth + 1);
    gojson::write_str(out, key);
    out += ": ";
    write(out, v, indent, depth + 1);
  };
  switch (value.kind()) {
    case J::Array:
      // Without this early return an empty array would still get the closing line break and be
      // split over two lines.
      if (value.items().empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (const J& item : value.items()) {
        if (!first) out += ',';
        first = false;
        line(out, indent, depth + 1);
        write(out, item, indent, depth + 1);
      }
      line(out, indent, depth);
      out += ']';
      return;
    case J::Map:
    case J::Object: {
      // Key-sorted and insertion-ordered objects differ only in their store.
      auto object = [&](const auto& entries) {
        if (entries.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        for (const auto& [k, v] : entries) member(k, v);
        line(out, indent, depth);
        out += '}';
      };
      if (value.kind() == J::Map) object(value.members());
      else object(value.pairs());
      return;
    }
    default:
      scalar(out, value);
  }
}

void write_compact(std::string& out, const J& value) {
  bool first = true;
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  switch (value.kind()) {
    case J::Array:
      // No empty case is needed in this layout: with no items the brackets simply meet as [].
      out += '[';
      for (const J& item : value.items()) {
        sep();
        write_compact(out, item);
      }
      out += ']';
      return;
    case J::Map:
    case J::Object: {
      auto object = [&](const auto& entries) {
        out += '{';
        for (const auto& [k, v] : entries) {
          sep();
          gojson::write_str(out, k);
          out += ':';
          write_compact(out, v);
        }
        out += '}';
      };
      if (value.kind() == J::Map) object(value.members());
      else object(value.pairs());
      return;
    }
    default:
      scalar(out, value);
  }
}

// The first failure ends the walk and is handed up unchanged through the enclosing levels.
// Containers are walked in the same order as the writers walk them, so the number reported is the
// first one they would reach.
std::expected<void, std::string> check_finite(const J& value) {
  switch (value.kind()) {
    case J::Number: {
      const double x = value.num();
      if (std::isfinite(x)) return {};
      return std::unexpected(std::string("json: unsupported value: ") + (std::isnan(x) ? "NaN" : x > 0 ? "+Inf" : "-Inf"));
    }
    case J::Array:
      for (const J& item : value.items())
        if (auto r = check_finite(item); !r) return r;
      return {};
    case J::Map:
      for (const auto& [k, v] : value.members())
        if (auto r = check_finite(v); !r) return r;
      return {};
    case J::Object:
      for (const auto& [k, v] : value.pairs())
        if (auto r = check_finite(v); !r) return r;
      return {};
    default:
      return {};
  }
}

}  // namespace accel::gotheme
