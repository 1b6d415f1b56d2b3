#include "accel/music/innertube/json.h"

#include <cstddef>

#include "base/utf8.h"

namespace accel::innertube {

namespace {

// Deeper documents are refused before the parser sees them: the printer
// and the copies walk a value recursively.
constexpr std::size_t kMaxDepth = 2000;

std::string where(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Where the nesting first passes the limit, if it does.
std::optional<std::size_t> too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view raw) {
  std::string owned;
  std::string_view text = raw;
  if (!base::utf8::valid(raw)) {
    owned = base::utf8::lossy(raw, base::utf8::Replace::MaximalSubpart);
    text = owned;
  }
  if (auto at = too_deep(text)) return std::unexpected("nesting too deep" + where(text, *at));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    std::string description = what;
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <description>"
    if (auto colon = what.find(": "); colon != std::string::npos) description = what.substr(colon + 2);
    std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    return std::unexpected(description + where(text, offset));
  } catch (const Json::out_of_range& e) {
    // A number beyond a double's range ("1e400") is the reader's own
    // fault with the document, not the program's; nlohmann tells no
    // place for it.
    std::string what = e.what();
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    return std::unexpected(what);
  }
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_empty(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return v.get<double>() == 0.0;
    case Json::value_t::string: return v.get_ref<const std::string&>().empty();
    case Json::value_t::array: return v.empty();
    case Json::value_t::object: return v.empty();
    default: return false;
  }
}

}  // namespace accel::innertube
