/*
 * Shows a Jay TOML configuration as JSON, or changes one scalar or one monitor's output rule in it
 * while leaving the rest of the text to the editing document. Each text is read twice: toml++
 * judges it and supplies typed values, and the tomledit Document supplies entry order and takes
 * the edits. An edit goes into the Document, is rendered, and must pass toml++ again before it is
 * returned. The command line path resolves and reads the file, edits the text in memory, writes it
 * back if the file still holds what was read, and prints the new state as JSON.
 */
#include "accel/session/jay_config/jay_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "accel/runtime/unitext/numbers.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/read_file.h"
#include "accel/runtime/toml/toml.h"
#include "base/utf8.h"

namespace accel::jay_config {
namespace {

using tomledit::Document;
using tomledit::Entry;
using tomledit::Table;
using tomledit::Value;

constexpr std::string_view kUsage =
    "Expected read, set <key> <value-json> or set-output <connector> <serial> <policy> <mode>";
constexpr std::size_t kMaxFile = std::size_t{16} << 20;

// The system's error and the file it refused.
std::string os_text(int code, std::string_view path) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + "): " + std::string(path);
}

// Run on input and again on rendered output, so an edit that would yield invalid TOML is reported
// as an error instead of being written.
std::expected<toml::table, std::string> checked(std::string_view text) {
  toml::parse_result r = base::toml_parse(text, "jay-config");
  if (!r) {
    const toml::parse_error& e = r.error();
    return std::unexpected(
        fmt::format("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column));
  }
  return std::move(r).table();
}

// parsed() calls this after checked(), so an ordinary syntax error is reported with toml++'s line
// and column; this message is left for text toml++ accepts but the Document does not.
std::expected<Document, std::string> structure(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected("TOML structure not understood: " + doc.error());
  return doc;
}

// Used for the first read and for the comparison just before writing, so both apply the same size
// limit, file type rule and UTF-8 check.
std::expected<std::string, std::string> read_text(const std::string& path) {
  base::ReadOptions o;
  o.follow_link = true;
  o.regular_only = true;
  o.max_bytes = kMaxFile;
  auto bytes = base::read_file(path, o);
  if (!bytes) return std::unexpected(os_text(bytes.error().os_code(), path));
  if (!base::utf8::valid(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// TOML's basic string, not JSON's: DEL is escaped too, in upper-case hex.
std::string basic_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Unsigned, because where char is signed the bytes of a multi-byte UTF-8 character would be
    // negative, fall below 0x20 and be escaped one by one. As it stands they pass through
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// TOML has words for the non-finite values, so they can be written here, whereas node_json has to
// turn them into null.
std::string float_toml(double f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  return jsonvalue::double_text(f);
}

// A decimal floating-point text as Rust's f64 parser takes it: a sign,
// digits with an optional point and fraction (or a fraction alone), an
// exponent; or inf, infinity, nan in any letter case.
std::optional<double> parse_float(std::string_view s) {
  // The shape is checked by hand before from_chars runs, since from_chars takes no leading "+" and
  // accepts forms such as "nan(x)" that must be refused here. The sign is cut off first and
  // applied to the result at the end.
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  auto lower = [](std::string_view w) {
    std::string out(w);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  };
  const std::string word = lower(body);
  if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (word == "nan") return std::nan("");
  std::size_t i = 0, digits = 0;
  auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  // Counts digits on both sides of the point together: "5." and ".5" pass, while "." and "e5" have
  // none and are refused.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (!is_digit(i)) return std::nullopt;
    while (is_digit(i)) ++i;
  }
  // Anything left over, a trailing space included, refuses the whole text.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Past the largest double reads as infinity, below the smallest as zero.
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Range errors are caught here too: "1e400" has become infinity and "1e-400" zero by this point,
// and both are refused, as are nan and negative numbers.
std::optional<double> positive_finite(std::string_view s) {
  auto v = parse_float(s);
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

// Digits with an optional "+", not zero, within 32 bits.
std::optional<std::uint32_t> dimension(std::string_view s) {
  auto v = unitext::parse_u32(s);
  if (!v || *v == 0) return std::nullopt;
  return v;
}

// The accepted characters are a subset of TOML's bare keys, so a segment never needs quotes. An
// underscore is refused although TOML would allow it, and so is an empty segment.
bool valid_segment(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Turns a JSON value into the TOML text put() stores. Null, arrays and objects end in the error at
// the bottom.
std::expected<std::string, std::string> scalar_toml(const jsonvalue::Value& v) {
  using Kind = jsonvalue::Value::Kind;
  using Form = jsonvalue::Number::Form;
  switch (v.kind()) {
    case Kind::Bool: return std::string(v.boolean() ? "true" : "false");
    case Kind::String: return basic_string(v.str());
    case Kind::Number: {
      const jsonvalue::Number& n = v.number();
      switch (n.form) {
        case Form::Signed: return std::to_string(n.i);
        case Form::Unsigned:
          // TOML integers are signed 64-bit. 9223372036854775807 is still written as an integer;
          // 9223372036854775808 is one too many and becomes a float.
          if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(n.u);
          return float_toml(static_cast<double>(n.u));
        case Form::Double: return float_toml(n.f);
        // A number kept as digits is narrowed to a double, so it may lose precision, and one
        // beyond the double range is written as inf.
        case Form::Digits: return float_toml(std::strtod(n.digits.c_str(), nullptr));
      }
      break;
    }
    default: break;
  }
  return std::unexpected(std::string("Expected a scalar setting"));
}

// --- TOML to JSON ---------------------------------------------------------

void json_string(std::string_view s, std::string& out) { jsonvalue::write_string(s, out); }

std::string two(int v) { return fmt::format("{:02}", v); }

std::string time_text(const toml::time& t) {
  std::string out = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond) {
    // Padding to nine digits before trimming keeps the leading zeros that give the fraction its
    // value: 1000000 ns becomes "001000000" and then ".001", and 500000000 ns becomes ".5".
    std::string frac = fmt::format("{:09}", t.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string date_text(const toml::date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

// JSON has no date type, so dates and times are wrapped in a one-member object that a reader can
// tell apart from a plain string.
void datetime_json(const std::string& text, std::string& out) {
  out += "{\"$__toml_private_datetime\":";
  json_string(text, out);
  out += '}';
}

// Declared ahead because tables and nodes recurse into each other.
void node_json(const toml::node& node, Document& doc, Value* cst, std::string& out);

// Walks two views of one table side by side: `logical` gives the order of the members, `table`
// their parsed values. Both must come from the same text. Iterating the toml++ table alone would
// lose the order in the file.
void table_json(const toml::table& table, Document& doc, Table* logical, std::string& out) {
  out += '{';
  bool first = true;
  auto member = [&](std::string_view key, const toml::node& node, Value* cst, Table* sub) {
    if (!first) out += ',';
    first = false;
    json_string(key, out);
    out += ':';
    // With a Document table at hand the recursion keeps source order below this level as well;
    // otherwise node_json decides from the value node.
    if (sub && node.is_table()) {
      table_json(*node.as_table(), doc, sub, out);
    } else {
      node_json(node, doc, cst, out);
    }
  };
  for (Entry& e : logical->entries) {
    const toml::node* node = table.get(e.name);
    if (!node) continue;
    switch (e.kind) {
      case Entry::Kind::Value:
        // An inline table is opened through the Document so that its members, too, follow the
        // order in which they were written.
        member(e.name, *node, e.value,
               e.value->kind == Value::Kind::Inline ? doc.inline_table(e.value) : nullptr);
        break;
      case Entry::Kind::Table: member(e.name, *node, nullptr, e.table); break;
      case Entry::Kind::ArrayOfTables: {
        if (!first) out += ',';
        first = false;
        json_string(e.name, out);
        out += ":[";
        const toml::array* arr = node->as_array();
        // Sections and parsed elements are paired by position. If the parsed value is no array the
        // loop does not run and the member is an empty list.
        for (std::size_t i = 0; arr && i < arr->size(); ++i) {
          if (i) out += ',';
          const toml::node& elem = *arr->get(i);
          if (i < e.elems.size() && elem.is_table())
            table_json(*elem.as_table(), doc, e.elems[i], out);
          else
            node_json(elem, doc, nullptr, out);
        }
        out += ']';
        break;
      }
    }
  }
  out += '}';
}

void node_json(const toml::node& node, Document& doc, Value* cst, std::string& out) {
  switch (node.type()) {
    case toml::node_type::table: {
      // An inline table reached without its source node keeps toml++'s
      // order; every path from the document has the node.
      if (cst && cst->kind == Value::Kind::Inline) {
        table_json(*node.as_table(), doc, doc.inline_table(cst), out);
      } else {
        out += '{';
        bool first = true;
        for (auto&& [k, v] : *node.as_table()) {
          if (!first) out += ',';
          first = false;
          json_string(k.str(), out);
          out += ':';
          node_json(v, doc, nullptr, out);
        }
        out += '}';
      }
      return;
    }
    case toml::node_type::array: {
      const toml::array& arr = *node.as_array();
      out += '[';
      for (std::size_t i = 0; i < arr.size(); ++i) {
        if (i) out += ',';
        // Passes the matching source element down, so inline tables inside arrays, at any depth of
        // nesting, keep their order. Without a match the element is still written, just without
        // source order.
        Value* inner = cst && cst->kind == Value::Kind::Array && i < cst->elems.size() ? cst->elems[i].value.get()
                                                                                      : nullptr;
        node_json(*arr.get(i), doc, inner, out);
      }
      out += ']';
      return;
    }
    case toml::node_type::string: json_string(node.as_string()->get(), out); return;
    case toml::node_type::integer: out += std::to_string(node.as_integer()->get()); return;
    case toml::node_type::floating_point: {
      const double f = node.as_floating_point()->get();
      // JSON cannot express inf or nan, so both are shown as null.
      out += std::isfinite(f) ? jsonvalue::double_text(f) : "null";
      return;
    }
    case toml::node_type::boolean: out += node.as_boolean()->get() ? "true" : "false"; return;
    case toml::node_type::date: datetime_json(date_text(node.as_date()->get()), out); return;
    case toml::node_type::time: datetime_json(time_text(node.as_time()->get()), out); return;
    case toml::node_type::date_time: {
      const toml::date_time& dt = node.as_date_time()->get();
      std::string text = date_text(dt.date) + "T" + time_text(dt.time);
      // A local date-time has no offset and gets no suffix, which keeps it distinct from one in
      // UTC, which ends in "Z".
      if (dt.offset) {
        const int minutes = dt.offset->minutes;
        if (minutes == 0) {
          text += "Z";
        } else {
          // The sign is taken off before dividing, since both quotient and remainder of a negative
          // number would carry it. For -330 minutes, m is 330 and the text is "-05:30".
          const int m = minutes < 0 ? -minutes : minutes;
          text += (minutes < 0 ? "-" : "+") + two(m / 60) + ":" + two(m % 60);
        }
      }
      datetime_json(text, out);
      return;
    }
    default: out += "null"; return;
  }
}

// Whether the last rule is this monitor's: its match holds exactly the
// identity and nothing else.
bool is_rule_for(const toml::node* rule, std::string_view key, std::string_view value) {
  // Each step passes null on, so a missing rule, a rule that is not a table or one without a match
  // table ends as false.
  const toml::table* t = rule ? rule->as_table() : nullptr;
  const toml::node* match = t ? t->get("match") : nullptr;
  const toml::table* m = match ? match->as_table() : nullptr;
  // A match with a further condition is narrower than the monitor itself: one holding both
  // connector and serial-number is not taken as the rule for either alone.
  if (!m || m->size() != 1) return false;
  const toml::node* id = m->get(key);
  return id && id->is_string() && id->as_string()->get() == value;
}

// The text as both readers take it, once: toml++'s table, which judges
// it, and the document that keeps its comments and spacing for an edit.
struct Parsed {
  toml::table table;
  Document doc;
};

std::expected<Parsed, std::string> parsed(std::string_view text) {
  auto table = checked(text);
  if (!table) return std::unexpected(table.error());
  auto doc = structure(text);
  if (!doc) return std::unexpected(doc.error());
  return Parsed{std::move(*table), std::move(*doc)};
}

// Reads the toml++ table, which edits to the Document do not update, so this is correct only for a
// freshly parsed text.
std::string json_of(Parsed& p) {
  std::string out;
  table_json(p.table, p.doc, p.doc.root(), out);
  out += '\n';
  return out;
}

}  // namespace

std::expected<std::string, std::string> to_json(std::string_view text) {
  auto p = parsed(text);
  if (!p) return std::unexpected(p.error());
  return json_of(*p);
}

// Walks one segment per call and writes at the last one; `segments` must not be empty. For
// {"mode", "width"} in a table without "mode", it inserts mode = {} and then puts width inside. A
// failure can leave the Document partly changed, so callers must drop it and not render it.
std::expected<void, std::string> put(Document& doc, Table* table, std::span<const std::string> segments,
                                     const std::string& toml) {
  Entry* e = doc.find(table, segments[0]);
  if (segments.size() == 1) {
    if (!e) {
      doc.insert(table, segments[0], toml);
      return {};
    }
    // An existing scalar may be replaced by one of another type, but an array or table is never
    // overwritten by a scalar.
    if (e->kind == Entry::Kind::Value && e->value->kind == Value::Kind::Scalar) {
      Document::replace(e->value, toml);
      return {};
    }
    return std::unexpected(std::string("Setting is not a scalar"));
  }
  // A missing parent is created as an inline table, which the test for Kind::Inline below then
  // opens like one that was already in the file.
  if (!e) e = doc.insert(table, segments[0], "{}");
  Table* next = nullptr;
  if (e->kind == Entry::Kind::Table) next = e->table;
  if (e->kind == Entry::Kind::Value && e->value->kind == Value::Kind::Inline) next = doc.inline_table(e->value);
  // Reached when the parent is a scalar, an array or an array of tables, none of which can take a
  // named member.
  if (!next) return std::unexpected(std::string("Setting parent is not a table"));
  return put(doc, next, segments.subspan(1), toml);
}

namespace {

// The dotted setting path's keys, each one a key a setting may have.
std::expected<std::vector<std::string>, std::string> setting_path(std::string_view key_path) {
  std::vector<std::string> segments;
  // Every piece is checked, empty ones included, so "", "a." and "a..b" are refused and the result
  // has at least one segment, as put() requires. "a.b" gives "a" from 0 and "b" from 2.
  for (std::size_t from = 0;;) {
    const std::size_t dot = key_path.find('.', from);
    segments.emplace_back(key_path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (!valid_segment(segments.back())) return std::unexpected(std::string("Invalid setting path"));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return segments;
}

// The parsed text with the scalar set at `segments`, rendered.
std::expected<std::string, std::string> set_in(Parsed& p, std::span<const std::string> segments,
                                               const jsonvalue::Value& value) {
  auto toml = scalar_toml(value);
  if (!toml) return std::unexpected(toml.error());
  if (auto ok = put(p.doc, p.doc.root(), segments, *toml); !ok) return std::unexpected(ok.error());
  std::string rendered = p.doc.render();
  // The rendered text is parsed again because the Document was edited as text fragments; the
  // parsed table itself is not needed, just the verdict.
  if (auto ok = checked(rendered); !ok) return std::unexpected(ok.error());
  return rendered;
}

}  // namespace

// Works on text alone, without touching a file. The path is judged before the text is parsed, and
// the value after it, so with several faults the path's error is the one returned.
std::expected<std::string, std::string> edit(std::string_view text, std::string_view key_path,
                                             const jsonvalue::Value& value) {
  auto segments = setting_path(key_path);
  if (!segments) return std::unexpected(segments.error());
  auto p = parsed(text);
  if (!p) return std::unexpected(p.error());
  return set_in(*p, *segments, value);
}

// Translates one command line setting into the TOML members it stands for, each with its path
// inside the rule and its finished TOML text. An unknown key and a bad value give the same error.
std::expected<std::vector<Field>, std::string> output_fields(std::string_view key, std::string_view value) {
  const auto invalid = std::unexpected(std::string("Invalid Jay output setting"));
  if (key == "mode") {
    const std::size_t at = value.find('@');
    if (at == std::string_view::npos) return invalid;
    const std::string_view size = value.substr(0, at), rate = value.substr(at + 1);
    const std::size_t x = size.find('x');
    if (x == std::string_view::npos) return invalid;
    auto w = dimension(size.substr(0, x)), h = dimension(size.substr(x + 1));
    auto r = positive_finite(rate);
    if (!w || !h || !r) return invalid;
    return std::vector<Field>{{{"mode", "width"}, std::to_string(*w)},
                              {{"mode", "height"}, std::to_string(*h)},
                              {{"mode", "refresh-rate"}, float_toml(*r)}};
  }
  if (key == "scale") {
    auto s = positive_finite(value);
    if (!s) return invalid;
    return std::vector<Field>{{{"scale"}, float_toml(*s)}};
  }
  if (key == "transform") {
    // Compared exactly, letter case included; nothing outside this list reaches the file.
    for (std::string_view w : {"none", "flip", "rotate-90", "rotate-180", "rotate-270", "flip-rotate-90",
                               "flip-rotate-180", "flip-rotate-270"})
      if (value == w) return std::vector<Field>{{{"transform"}, basic_string(value)}};
    return invalid;
  }
  if (key == "vrr" || key == "tearing") {
    // Both settings take the same words and store them under their own name, as vrr.mode or
    // tearing.mode.
    for (std::string_view w : {"never", "always", "variant1", "variant2", "variant3"})
      if (value == w) return std::vector<Field>{{{std::string(key), "mode"}, basic_string(value)}};
    return invalid;
  }
  return invalid;
}

namespace {

// An output rule's words, judged before any text is looked at.
std::expected<std::vector<Field>, std::string> output_words(std::string_view connector, std::string_view key,
                                                            std::string_view value) {
  // Required even when a serial is given, although the rule is then matched by the serial alone.
  if (connector.empty()) return std::unexpected(std::string("Missing Jay output connector"));
  return output_fields(key, value);
}

// The parsed text with the rule of the output `connector` (or `serial`)
// given `fields`, rendered.
std::expected<std::string, std::string> output_in(Parsed& p, std::string_view connector, std::string_view serial,
                                                  const std::vector<Field>& fields) {
  // A serial takes precedence over the connector, and just one of the two is written to or looked
  // for in the match table.
  const std::string id_key = serial.empty() ? "connector" : "serial-number";
  const std::string id_value(serial.empty() ? connector : serial);
  Document& doc = p.doc;

  Entry* outputs = doc.find(doc.root(), "outputs");
  if (!outputs) outputs = doc.add_array_of_tables("outputs");
  // The rules may be written as [[outputs]] sections or as one array of inline tables. The form
  // found in the file is kept; sections are used when there was no "outputs" at all.
  const bool sections = outputs->kind == Entry::Kind::ArrayOfTables;
  if (!sections && !(outputs->kind == Entry::Kind::Value && outputs->value->kind == Value::Kind::Array))
    return std::unexpected(std::string("Jay outputs must be an array of rules"));

  // This table was parsed before the edit, so an "outputs" added above is absent from it; `old` is
  // then null and a new rule is appended.
  const toml::node* old_rules = p.table.get("outputs");
  const toml::array* old = old_rules ? old_rules->as_array() : nullptr;
  Table* rule = nullptr;
  // Just the last rule is considered for reuse. With rules for DP-1 and then HDMI-A-1, a change to
  // DP-1 leaves both alone and appends a third rule at the end.
  if (old && !old->empty() && is_rule_for(&old->back(), id_key, id_value)) {
    if (sections && !outputs->elems.empty()) {
      rule = outputs->elems.back();
    } else if (!sections && !outputs->value->elems.empty() &&
               outputs->value->elems.back().value->kind == Value::Kind::Inline) {
      rule = doc.inline_table(outputs->value->elems.back().value.get());
    }
  }
  if (!rule) {
    // A new rule begins with a match table holding the one identity, which is the shape
    // is_rule_for accepts, so the next change to the same monitor extends this rule instead of
    // appending another.
    rule = sections ? doc.append_element(outputs) : doc.inline_table(doc.append_inline(outputs->value));
    Entry* match = doc.insert(rule, "match", "{}");
    doc.insert(doc.inline_table(match->value), id_key, basic_string(id_value));
  }
  // A mode brings three fields. If one of them cannot be put, the function returns before
  // rendering, and the half-edited Document is not used.
  for (const Field& f : fields)
    if (auto ok = put(doc, rule, f.path, f.toml); !ok) return std::unexpected(ok.error());
  std::string rendered = doc.render();
  if (auto ok = checked(rendered); !ok) return std::unexpected(ok.error());
  return rendered;
}

}  // namespace

std::expected<std::string, std::string> edit_output(std::string_view text, std::string_view connector,
                                                    std::string_view serial, std::string_view key,
                                                    std::string_view value) {
  auto fields = output_words(connector, key, value);
  if (!fields) return std::unexpected(fields.error());
  auto p = parsed(text);
  if (!p) return std::unexpected(p.error());
  return output_in(*p, connector, serial, *fields);
}

std::expected<void, std::string> write(const std::string& path, std::string_view old_text, std::string_view new_text) {
  // An edit that changes nothing leaves the file untouched, its modification time included.
  if (new_text == old_text) return {};
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_text(errno, path));
  const std::string name = ".nexil-jay-config-" + std::to_string(::getpid());
  base::WriteOptions o;
  o.durable = true;
  // Carries over the permission bits of the existing file; the mask drops the file type and the
  // set-id and sticky bits.
  o.file_mode = st.st_mode & 0777;
  // One name per process, taken exclusively: a leftover of an earlier
  // process with the same id is never reused.
  o.temp_name = [&] { return name; };
  // Declared outside the callback so that its exact message is still at hand after write_file has
  // returned its own kind of error.
  std::string refused;
  // Compares the file with the text the edit was based on, so a change made by another program in
  // between is reported instead of being overwritten.
  o.verify = [&]() -> std::expected<void, std::string> {
    auto now = read_text(path);
    if (!now) refused = now.error();
    else if (*now != old_text) refused = "Jay's configuration changed while editing; try again";
    if (!refused.empty()) return std::unexpected(refused);
    return {};
  };
  auto w = base::write_file(path, new_text, o);
  if (!w) {
    if (!refused.empty()) return std::unexpected(refused);
    // A failure that carries no system error code is reported as a general I/O error, since code 0
    // would read as success.
    return std::unexpected(os_text(w.error().code ? w.error().code : EIO, path));
  }
  return {};
}

std::expected<std::string, std::string> execute(std::span<const std::string> args) {
  // args[0] is the command, args[1] the file and the rest belong to the command. The file is read
  // and parsed before the command is looked at, so an unknown command on a broken file reports the
  // file.
  if (args.size() < 2) return std::unexpected(std::string("Expected read or set and a config file"));
  // Links are resolved once, so reading, comparing and writing all use the same target path, and
  // later messages name it. The file must already exist. The buffer comes from malloc and is freed
  // after copying.
  char* resolved = ::realpath(args[1].c_str(), nullptr);
  if (!resolved) return std::unexpected(os_text(errno, args[1]));
  const std::string path(resolved);
  std::free(resolved);
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  // A file that does not parse is named, as a file that cannot be read is.
  auto p = parsed(*text);
  if (!p) return std::unexpected(p.error() + ": " + path);
  const std::string& word = args[0];
  if (word == "read" && args.size() == 2) return json_of(*p);
  std::expected<std::string, std::string> changed;
  if (word == "set" && args.size() == 4) {
    auto value = jsonvalue::parse(args[3]);
    if (!value) return std::unexpected(value.error().text);
    auto segments = setting_path(args[2]);
    if (!segments) return std::unexpected(segments.error());
    changed = set_in(*p, *segments, *value);
  } else if (word == "set-output" && args.size() == 6) {
    // The arguments are connector, serial, setting and value, in that order. An empty serial is
    // allowed and selects matching by connector.
    auto fields = output_words(args[2], args[4], args[5]);
    if (!fields) return std::unexpected(fields.error());
    changed = output_in(*p, args[2], args[3], *fields);
  } else {
    return std::unexpected(std::string(kUsage));
  }
  if (!changed) return std::unexpected(changed.error());
  if (auto ok = write(path, *text, *changed); !ok) return std::unexpected(ok.error());
  // The new text is parsed afresh because p.table still holds the values from before the edit.
  return to_json(*changed);
}

// The JSON already ends with a line feed, while error texts get theirs here. The return value is
// the exit status: 0 with the JSON on standard output, 1 with the message on the error stream.
int run(std::span<const std::string> args) {
  auto out = execute(args);
  if (!out) {
    base::err(out.error() + "\n");
    return 1;
  }
  base::out(*out);
  return 0;
}

}  // namespace accel::jay_config
