// The JSON value of the earlier generators' reader: objects keep their
// members in document order (a repeated key stays twice) and numbers keep
// the text the input wrote, so nothing is decided before the caller knows
// which field it fills.
#pragma once

#include <string>
#include <vector>

namespace accel::gojson {

struct Member;

struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Null;
  bool boolean = false;
  // A number's text as written, or a string's decoded text.
  std::string text;
  std::vector<Value> items;
  std::vector<Member> members;
};

// A member of an object. Not a std::pair: clang, instantiating the pair
// while Value is still being completed, asks whether Value can be
// default-constructed, which needs the destructor of this very vector of
// pairs, and stops.
struct Member {
  std::string key;
  Value value;
};

using Members = std::vector<Member>;

}  // namespace accel::gojson
