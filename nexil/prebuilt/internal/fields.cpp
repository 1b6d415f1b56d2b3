#include "nexil/prebuilt/internal/fields.h"
#include "nexil/gofmt/gofmt.h"

#include <algorithm>

namespace nexil::prebuilt::detail {

namespace {
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool spaceASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::expected<nlohmann::ordered_json, Error> parseJSON(std::string_view bytes) {
  try {
    return gofmt::Parse<nlohmann::ordered_json>(bytes);
  } catch (const nlohmann::ordered_json::exception& e) {
    std::string what = e.what();
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return std::unexpected(Error(what));
  }
}

bool sameKey(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && spaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && spaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

Error fieldError(std::string_view type, std::string_view field, std::string_view want) {
  return Error("cannot read " + std::string(type) + "." + std::string(field) + ": not " + std::string(want));
}

std::expected<void, Error> readText(const nlohmann::ordered_json& v, std::string& out, std::string_view type,
                                    std::string_view field) {
  if (!v.is_string()) return std::unexpected(fieldError(type, field, "a string"));
  out = v.get<std::string>();
  return {};
}

}  // namespace nexil::prebuilt::detail
