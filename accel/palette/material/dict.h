// The script's dict of str to str: insertion-ordered, unique keys, a
// replaced value keeps its entry's place.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/py/json.h"

namespace accel::material::script {

class Dict {
 public:
  using Entry = std::pair<std::string, std::string>;

  const std::string* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // d[key] = value: in place when the key exists, else appended.
  void set(std::string_view key, std::string value);
  // d.get(key, "").
  std::string get_or(std::string_view key) const;
  // bool(d.get(key)): present and not empty.
  bool truthy(std::string_view key) const;
  // d.update(other), in the other's order.
  void update(const Dict& other);
  // A JSON object of strings, in order.
  py::Json json() const;

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace accel::material::script
