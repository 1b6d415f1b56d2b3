/*
 * Builds JSON values and prints them, each as one line of standard output. An error takes the same
 * way out as any other document: it is wrapped by obj and s, then handed to emit. No state is kept
 * between calls, so lines appear in call order.
 */
#include "accel/niri/niriconfig/document.h"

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
  // Appended without looking for an equal key, which is how repeated keys survive.
  for (const auto& [key, value] : pairs) entries.push_back(py::Entry{std::string(key), value});
  return Json(std::move(entries));
}

Json s(std::string_view text) { return Json(std::string(text)); }

void put(Json& object, std::initializer_list<std::string_view> path, Json value) {
  if (path.size() == 0 || !object.is_object()) return;
  auto key = path.begin();
  Json* target = &object;
  // With {"g", "y"}, target moves from the root to member g and key to "y"; a missing g is not
  // created.
  if (path.size() >= 2) {
    target = object.get(*key);
    if (target == nullptr || !target->is_object()) return;
    ++key;
  }
  target->set(std::string(*key), std::move(value));
}

bool truthy(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return false;
    case Json::Kind::Bool: return value.boolean();
    case Json::Kind::Int: return value.integer() != 0;
    case Json::Kind::Float: return value.number() != 0.0;
    case Json::Kind::Str: return !value.str().empty();
    case Json::Kind::List: return !value.items().empty();
    case Json::Kind::Object: return !value.entries().empty();
  }
  return false;
}

}  // namespace accel::niriconfig
