/*
 * Renders values and strings the way Python prints them and handles related text work: line
 * splitting, base 16 numbers, environment references and time stamps. str_of walks a Json tree
 * through str_into, which passes nested strings and object keys to repr_str; int16 uses repr_str
 * as well, for its error text. Text is handled as UTF-8 bytes throughout. Nothing is kept between
 * calls except the compiled pattern in expandvars, and Python errors come back as an Exc inside
 * std::expected.
 */
#include "accel/runtime/pyrt/text.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/re.h"
#include "base/clock.h"
#include "base/utf8.h"

namespace accel::pyrt {

namespace {

// Writes exactly `digits` lower-case digits, highest first and zero-padded: 0x200B with 4 gives
// 200b. Higher bits are dropped, so the caller must choose a width that holds the whole character.
void append_hex(std::string& out, char32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(v >> (4 * k)) & 15]);
}

// Every character accepted here is below 0x100, which is why two hex digits are enough in
// repr_str.
bool repr_as_x(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD; }

// Every range here fits in four hex digits. The one from 0xD800 takes in the surrogates and the
// private-use block that follows them.
bool repr_as_u(char32_t c) {
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x2064) || c == 0x3000 || (c >= 0xD800 && c <= 0xF8FF) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

// `nested` is false only for the outermost value: a string there prints bare, while one inside a
// list or object is quoted, as str(['a']) gives ['a'] in Python.
void str_into(const py::Json& v, bool nested, std::string& out) {
  using K = py::Json::Kind;
  switch (v.kind()) {
    case K::Null: out += "None"; return;
    case K::Bool: out += v.boolean() ? "True" : "False"; return;
    case K::Int: {
      py::Json only(v.integer());
      py::dumps_into(only, out);
      return;
    }
    case K::Float: out += py::float_repr(v.number()); return;
    case K::Str:
      if (nested)
        out += repr_str(v.str());
      else
        out += v.str();
      return;
    case K::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out += ", ";
        first = false;
        str_into(e, true, out);
      }
      out += ']';
      return;
    }
    case K::Object: {
      out += '{';
      bool first = true;
      for (const auto& e : v.entries()) {
        if (!first) out += ", ";
        first = false;
        out += repr_str(e.key);
        out += ": ";
        str_into(e.value, true, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string repr_str(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only when that saves escaping. Text that holds both kinds gets single
  // quotes, with its single quotes escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (std::size_t i = 0; i < text.size();) {
    // A byte that starts no well-formed character is U+FFFD alone.
    const std::size_t at = i;
    const char32_t c = base::utf8::next(text, i, base::utf8::Replace::PerByte);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == static_cast<char32_t>(quote)) {
      out.push_back('\\');
      out.push_back(quote);
    } else if (repr_as_x(c)) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (repr_as_u(c)) {
      out += "\\u";
      append_hex(out, c, 4);
    } else if (c >= 0x100000) {
      // Plane 16 does not fit in four digits, so it takes the eight-digit form: U+10FFFD becomes
      // \U0010fffd.
      out += "\\U";
      append_hex(out, c, 8);
    } else if (c == 0xFFFD) {
      // A malformed byte arrives here as U+FFFD too. Copying the source slice, as the last branch
      // does, would put the bad byte into the result.
      out += base::utf8::kReplacement;
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  out.push_back(quote);
  return out;
}

std::string str_of(const py::Json& value) {
  std::string out;
  str_into(value, false, out);
  return out;
}

std::expected<std::string, Exc> as_str(const py::Json& value, std::string_view attribute) {
  if (value.is_str()) return value.str();
  return std::unexpected(
      exc("AttributeError", "'" + std::string(value.type_name()) + "' object has no attribute '" +
                                std::string(attribute) + "'"));
}

std::string expandvars(std::string_view text) {
  static const Regex var = re(R"re(\$([A-Za-z0-9_]+|\{[^}]*\}))re");
  std::string out;
  // `pos` is where the next search starts, `done` where uncopied text starts. When a reference is
  // kept, only `pos` moves, so the reference goes out with the next piece copied.
  std::size_t done = 0;
  std::size_t pos = 0;
  while (auto m = var.search(text, pos)) {
    pos = m->end();
    std::string_view name = *m->group(1);
    while (name.starts_with('{')) name.remove_prefix(1);
    while (name.ends_with('}')) name.remove_suffix(1);
    // A name with a NUL in it names no variable, though getenv() would read
    // only its first part.
    const char* value = name.find('\0') == std::string_view::npos ? std::getenv(std::string(name).c_str()) : nullptr;
    if (!value || !base::utf8::valid(value)) continue;
    out.append(text.substr(done, m->start() - done));
    out += value;
    done = m->end();
  }
  out.append(text.substr(done));
  return out;
}

std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t boundary = 0;  // bytes of the boundary at i
    if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) {
      boundary = 1;
    } else if (c == '\r') {
      // CR LF is one boundary; taken as two it would add an empty line.
      boundary = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      // U+0085 in UTF-8; the branch below takes U+2028 and U+2029.
      boundary = 2;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      boundary = 3;
    }
    if (boundary) {
      lines.push_back(text.substr(start, i - start));
      i += boundary;
      start = i;
    } else {
      ++i;
    }
  }
  // A boundary at the very end adds no empty last line: "a\n" gives one line, "\n" gives one empty
  // line and "" gives none.
  if (start < n) lines.push_back(text.substr(start));
  return lines;
}

std::expected<std::int64_t, Exc> int16(std::string_view text) {
  if (auto v = py::parse_int(text, 16)) return *v;
  return std::unexpected(exc("ValueError", "invalid literal for int() with base 16: " + repr_str(text)));
}

std::string now_strftime(std::string_view pattern) {
  std::time_t now = std::chrono::system_clock::to_time_t(base::clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  std::string year = std::to_string(tm.tm_year + 1900);
  while (year.size() < 4) year.insert(year.begin(), '0');
  const std::pair<std::string_view, std::string> fields[] = {
      {"%Y", year},
      {"%m", two(tm.tm_mon + 1)},
      {"%d", two(tm.tm_mday)},
      {"%H", two(tm.tm_hour)},
      {"%M", two(tm.tm_min)},
      {"%S", two(tm.tm_sec)},
  };
  std::string text(pattern);
  // Each pass works on the result of the one before. The digits put in cannot complete another
  // directive, since each of the six ends in a letter, so "%%Y" becomes "%" and the year.
  for (const auto& [directive, value] : fields) {
    std::string next;
    next.reserve(text.size() + 8);
    std::size_t at = 0;
    for (;;) {
      std::size_t hit = text.find(directive, at);
      if (hit == std::string::npos) break;
      next.append(text, at, hit - at);
      next += value;
      at = hit + directive.size();
    }
    next.append(text, at);
    text = std::move(next);
  }
  return text;
}

}  // namespace accel::pyrt
