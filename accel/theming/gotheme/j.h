// The JSON tree the theme generators build their documents in: decoded
// objects arrive as key-sorted maps (as the earlier generators' maps
// iterated), while documents whose member order matters are objects that
// keep the order they were built in, duplicates included.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace accel::gotheme {

class J {
 public:
  enum Kind { String, Number, Bool, Null, Array, Map, Object };
  using Items = std::vector<J>;
  // std::string orders keys as unsigned bytes: "B" < "_" < "a".
  using Members = std::map<std::string, J>;
  using Pairs = std::vector<std::pair<std::string, J>>;

  J() = default;  // null
  static J string(std::string text);
  static J number(double x);
  static J boolean(bool b);
  static J null() { return J(); }
  static J array(Items items = {});
  static J map(Members members = {});
  static J object(Pairs pairs = {});

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  double num() const { return number_; }
  bool flag() const { return flag_; }
  const Items& items() const { return items_; }
  Items& items() { return items_; }
  const Members& members() const { return members_; }
  Members& members() { return members_; }
  const Pairs& pairs() const { return pairs_; }
  Pairs& pairs() { return pairs_; }

  // Appends to an array.
  J& push(J value);
  // Sets a map's key, replacing an earlier value.
  J& set(const std::string& key, J value);
  // Appends a member to an object, even when the key is already there.
  J& add(std::string key, J value);

  // A deep copy (copies are always deep; this says so where it matters).
  J clone() const { return *this; }

  friend bool operator==(const J&, const J&) = default;

 private:
  Kind kind_ = Null;
  std::string text_;
  double number_ = 0;
  bool flag_ = false;
  Items items_;
  Members members_;
  Pairs pairs_;
};

}  // namespace accel::gotheme
