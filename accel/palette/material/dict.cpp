/*
 * Keeps the pairs in one vector and finds a key by scanning it from the front, which is what
 * preserves insertion order. Unique keys rest on set, the one place that appends.
 */
#include "accel/palette/material/dict.h"

namespace accel::material::script {

// The pointer aims into the vector: a later set that appends can leave it dangling.
const std::string* Dict::get(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

void Dict::set(std::string_view key, std::string value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

std::string Dict::get_or(std::string_view key) const {
  const std::string* v = get(key);
  return v ? *v : std::string();
}

bool Dict::truthy(std::string_view key) const {
  const std::string* v = get(key);
  return v && !v->empty();
}

void Dict::update(const Dict& other) {
  for (const auto& [k, v] : other.entries_) set(k, v);
}

py::Json Dict::json() const {
  py::Json::Object members;
  members.reserve(entries_.size());
  for (const auto& [k, v] : entries_) members.push_back(py::Entry{k, py::Json(v)});
  return py::Json(std::move(members));
}

}  // namespace accel::material::script
