/*
 * Builds and extends J values, in which kind_ says which value field counts. Each factory fills
 * that one field and leaves the others at their defaults, so the defaulted operator== can compare
 * all fields.
 */
#include "accel/theming/gotheme/j.h"

namespace accel::gotheme {

J J::string(std::string text) {
  J j;
  j.kind_ = String;
  j.text_ = std::move(text);
  return j;
}

J J::number(double x) {
  J j;
  j.kind_ = Number;
  j.number_ = x;
  return j;
}

J J::boolean(bool b) {
  J j;
  j.kind_ = Bool;
  j.flag_ = b;
  return j;
}

J J::array(Items items) {
  J j;
  j.kind_ = Array;
  j.items_ = std::move(items);
  return j;
}

J J::map(Members members) {
  J j;
  j.kind_ = Map;
  j.members_ = std::move(members);
  return j;
}

J J::object(Pairs pairs) {
  J j;
  j.kind_ = Object;
  j.pairs_ = std::move(pairs);
  return j;
}

// Expects an array: kind_ is neither checked nor changed. A later push may move the items and end
// the returned reference.
J& J::push(J value) {
  items_.push_back(std::move(value));
  return items_.back();
}

J& J::set(const std::string& key, J value) { return members_[key] = std::move(value); }

J& J::add(std::string key, J value) {
  pairs_.emplace_back(std::move(key), std::move(value));
  return pairs_.back().second;
}

}  // namespace accel::gotheme
