/*
 * Reads text-to-text maps from JSON or SCSS files, then merges them and picks values from them.
 * Both readers get their input through read_text, which limits what may be read and replaces bytes
 * that are not UTF-8, so the parsers work on valid text. Failures come back as message strings;
 * once the file is read, parse_scss cannot fail and skips what it does not recognise.
 */
#include "accel/theming/gotheme/string_map.h"

#include <cerrno>

#include "accel/runtime/gojson/reader.h"
#include "accel/theming/gotheme/text.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::gotheme {

namespace {

// The palette files are a few kilobytes; a bigger one is no palette.
constexpr std::size_t kInputCap = 4u << 20;

// A FIFO, a device or a file past the cap is refused at once, never waited
// on or read to its end; a directory fails as reading one does.
std::expected<std::string, std::string> read_text(const std::string& path) {
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.regular_only = true;
  opts.max_bytes = kInputCap;
  auto bytes = base::read_file(path, opts);
  if (!bytes) return std::unexpected(os_error_text(bytes.error().os_code()));
  return base::utf8::lossy(*bytes, base::utf8::Replace::MaximalSubpart);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// `$name:<space>value;` starting at the `$` at `at`: the name and value.
bool variable_at(std::string_view line, std::size_t at, std::string& name, std::string& value) {
  std::size_t i = at + 1;
  while (i < line.size() && is_name(line[i])) ++i;
  // The name must have at least one character and be followed directly by the colon, so "$:
  // #123456;" and "$bad name: #123456;" are both refused.
  if (i == at + 1 || i >= line.size() || line[i] != ':') return false;
  const std::string_view n = line.substr(at + 1, i - at - 1);
  ++i;
  while (i < line.size() && (line[i] == '\t' || line[i] == '\n' || line[i] == '\f' || line[i] == '\r' || line[i] == ' '))
    ++i;
  const std::string_view rest = line.substr(i);
  std::size_t len = 0;
  if (rest.size() >= 7 && rest[0] == '#') {
    len = 7;
    // One character that is not a hex digit puts len back to 0, which the check below takes as no
    // value.
    for (std::size_t k = 1; k < 7; ++k)
      if (!is_hex(rest[k])) len = 0;
  } else if (rest.starts_with("True")) {
    len = 4;
  } else if (rest.starts_with("False")) {
    len = 5;
  }
  // The semicolon must come right after the value: in "#aabbcc ;" and "#aabbccdd;" the character
  // at index 7 is a space and a d, so neither counts.
  if (len == 0 || rest.size() <= len || rest[len] != ';') return false;
  name = std::string(n);
  value = std::string(rest.substr(0, len));
  return true;
}

}  // namespace

std::expected<StringMap, std::string> read_string_map_json(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  auto value = gojson::parse(*text);
  if (!value) return std::unexpected(value.error());
  StringMap out;
  if (value->kind == gojson::Value::Null) return out;
  if (value->kind != gojson::Value::Object) return std::unexpected("json: cannot unmarshal into map");
  for (const auto& [key, v] : value->members) {
    if (v.kind == gojson::Value::String) {
      out[key] = v.text;
    } else {
      // Members come in document order with repeats kept, so a later non-string must undo an
      // earlier string.
      out.erase(key);
    }
  }
  return out;
}

std::expected<StringMap, std::string> parse_scss(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  StringMap out;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    // Without a further newline, nl is npos and substr takes all that is left, so a last line with
    // no line end is still parsed before the loop stops.
    const std::string_view line = go_trim_space(rest.substr(0, nl));
    std::string name, value;
    // A $ that starts no variable does not end the line: the search goes on behind it, so "$bad
    // name: #123456; $late: #654321;" gives late. The break after a match keeps it to one variable
    // a line.
    for (std::size_t at = line.find('$'); at != std::string_view::npos; at = line.find('$', at + 1)) {
      if (variable_at(line, at, name, value)) {
        out[name] = value;
        break;
      }
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

StringMap merge(const StringMap& base, const std::vector<StringMap>& overrides) {
  StringMap out = base;
  for (const StringMap& m : overrides)
    for (const auto& [k, v] : m) out[k] = v;
  return out;
}

std::string pick(const StringMap& map, const std::string& key, const std::string& fallback) {
  const auto it = map.find(key);
  // An empty value counts as unset, so a blank entry does not hide the fallback.
  return it != map.end() && !it->second.empty() ? it->second : fallback;
}

}  // namespace accel::gotheme
