#include "nexil/doctor/helpers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include "base/read_file.h"
#include "nexil/doctor/env.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::doctor {

namespace {

// Integers become doubles as a generic decoder makes them; a value out of
// a double's range fails the decode.
bool toDoubles(nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
      v = static_cast<double>(v.get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      v = static_cast<double>(v.get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      return std::isfinite(v.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (auto& item : v)
        if (!toDoubles(item)) return false;
      return true;
    default:
      return true;
  }
}

nlohmann::ordered_json ordered(const nlohmann::json& v) {
  if (v.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : v.items()) out[key] = ordered(item);
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : v) out.push_back(ordered(item));
    return out;
  }
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  return nullptr;
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExec(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string realpath(const std::string& path) {
  if (path.empty()) return {};
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

bool readJSON(const std::string& path, nlohmann::json& target) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (!bytes) return false;
  nlohmann::json v = nlohmann::json::parse(*bytes, nullptr, false);
  if (v.is_discarded() || !(v.is_object() || v.is_null()) || !toDoubles(v)) return false;
  target = std::move(v);
  return true;
}

std::string shortestDecimal(double value) {
  // The shortest digits that read back, laid out without an exponent: a
  // fixed-form conversion would pick the digits nearest the exact value
  // instead (1e23 as 99999999999999991611392).
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return {};
  std::string_view sci(buf, end - buf);
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  if (exp.starts_with('+')) exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

std::string firstString(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return {};
  for (std::string_view key : keys) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) continue;
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      if (s.empty()) continue;
      return s;
    }
    if (it->is_boolean()) {
      if (!it->get<bool>()) continue;
      return "true";
    }
    if (it->is_number_float()) return shortestDecimal(it->get<double>());
    return gofmt::Marshal(ordered(*it));
  }
  return {};
}

}  // namespace nexil::doctor
