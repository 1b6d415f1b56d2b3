/*
 * Builds the JSON values the commands answer with and prints each as one line on standard output.
 * An error goes out the same way, as an object with the single key "error".
 */
#include "accel/niriconfig/document.h"

#include <string>

#include "base/output.h"

namespace accel::niriconfig {

void emit(const Json& value) {
  std::string text;
  py::dumps_into(value, text);
  text.push_back('\n');
  (void)base::out(text);
}

void error(std::string_view message) { emit(obj({{"error", s(message)}})); }

Json obj(std::initializer_list<std::pair<std::string_view, Json>> pairs) {
  Json::Object entries;
  entries.reserve(pairs.size());
  for (const auto& [key, value] : pairs) entries.push_back(py::Entry{std::string(key), value});
  return Json(std::move(entries));
}

Json s(std::string_view text) { return Json(std::string(text)); }

// Never creates a parent: an empty path, a first argument that is no object, or a missing or
// non-object parent leaves everything as it was.
void put(Json& object, std::initializer_list<std::string_view> path, Json value) {
  if (path.size() == 0 || !object.is_object()) return;
  auto key = path.begin();
  Json* target = &object;
  if (path.size() >= 2) {
    target = object.get(*key);
    if (target == nullptr || !target->is_object()) return;
    ++key;
  }
  target->set(std::string(*key), std::move(value));
}

}  // namespace accel::niriconfig
