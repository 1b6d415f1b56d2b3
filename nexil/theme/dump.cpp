#include "nexil/theme/dump.h"

#include <cmath>
#include <string_view>

#include "base/decimal.h"
#include "base/utf8.h"
#include "nexil/cli/pyjson.h"
#include "nexil/gofmt/digits.h"

namespace nexil::theme {

namespace {

using look::Value;

// The shortest text that reads back to `d`, in the layout of Python's
// float repr: positional between 1e-4 and 1e16 (with ".0" when whole),
// else a mantissa and a signed exponent of at least two digits.
// Apart from gofmt's float64 form on purpose (Go: 1e-6 and 1e21, no ".0", 1e-07 as 1e-7).
std::string floatRepr(double d) {
  const auto [negative, digits, exp] = gofmt::ShortestDigits(d);
  const std::string sign = negative ? "-" : "";
  if (d != 0 && (exp < -4 || exp >= 16)) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int mag = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (mag < 10) out += '0';
    return out + std::to_string(mag);
  }
  std::string out = sign;
  if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    return out;
  }
  const std::size_t whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
  return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string number(const std::string& text) {
  if (text == "-0") return "0";
  if (text.find_first_of(".eE") == std::string::npos) return text;
  const std::optional<double> d = base::parse_decimal(text);
  if (!d || !std::isfinite(*d)) return text;
  return floatRepr(*d);
}

// As Python writes it, each byte of an ill-formed stretch read as U+FFFD.
void quote(std::string& out, std::string_view s) {
  cli::WriteString(out, base::utf8::lossy(s, base::utf8::Replace::PerByte));
}

// Python's layout (cli::DumpIndented's) over look's tree, whose numbers keep their text;
// apart from look::Format's on purpose, the shell's: four spaces a level, `[\n]` when empty.
void dump(std::string& out, const Value& v, std::string& indent) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Value::Kind::Number:
    case Value::Kind::Native:
      out += number(v.text);
      return;
    case Value::Kind::String:
      quote(out, v.text);
      return;
    case Value::Kind::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      indent += "  ";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        out += '\n';
        out += indent;
        dump(out, v.items[k], indent);
      }
      indent.resize(indent.size() - 2);
      out += '\n';
      out += indent;
      out += ']';
      return;
    case Value::Kind::Object: {
      const auto& keys = v.object.Keys();
      if (keys.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      indent += "  ";
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k) out += ',';
        out += '\n';
        out += indent;
        quote(out, keys[k]);
        out += ": ";
        dump(out, *v.object.Get(keys[k]), indent);
      }
      indent.resize(indent.size() - 2);
      out += '\n';
      out += indent;
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string Dump(const Value& value) {
  std::string out, indent;
  dump(out, value, indent);
  return out;
}

std::string Dump(const Value* value) { return value ? Dump(*value) : "null"; }

std::string Text(const Value* value) {
  if (!value) return "None";
  switch (value->kind) {
    case Value::Kind::Null:
      return "None";
    case Value::Kind::Bool:
      return value->boolean ? "True" : "False";
    case Value::Kind::Number:
    case Value::Kind::Native:
      return number(value->text);
    case Value::Kind::String:
      return value->text;
    case Value::Kind::Array:
    case Value::Kind::Object:
      return look::Compact(*value);
  }
  return "";
}

}  // namespace nexil::theme
