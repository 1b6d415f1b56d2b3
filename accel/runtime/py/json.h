// A JSON value with Python's data model (ints stay ints, floats stay floats,
// objects keep insertion order, NaN and Infinity are values), its reader
// with json.loads' grammar, and writers giving json.dumps' exact text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace accel::py {

struct Entry;

class Json {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Str, List, Object };
  using Int = __int128;
  using List = std::vector<Json>;
  using Object = std::vector<Entry>;  // insertion order; lookups take the first

  Json() noexcept;
  Json(std::nullptr_t) noexcept;
  Json(bool b) noexcept;
  Json(Int i) noexcept;
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Json(T i) noexcept : Json(static_cast<Int>(i)) {}
  Json(double f) noexcept;
  Json(std::string s) noexcept;
  Json(std::string_view s);
  Json(const char* s);
  Json(List&& l) noexcept;
  Json(const List& l);
  Json(Object&& o) noexcept;
  Json(const Object& o);

  Json(const Json&);
  Json(Json&&) noexcept;
  Json& operator=(const Json&);
  Json& operator=(Json&&) noexcept;
  ~Json();

  static Json list();    // an empty List
  static Json object();  // an empty Object

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_str() const noexcept { return kind() == Kind::Str; }
  bool is_list() const noexcept { return kind() == Kind::List; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Payload access; the kind must match (checked: a mismatch is a defect).
  bool boolean() const;
  Int integer() const;
  double number() const;
  const std::string& str() const;
  std::string& str();
  const List& items() const;
  List& items();
  const Object& entries() const;
  Object& entries();

  // The value of the first entry whose key equals `key` byte for byte;
  // none when this is not an Object or no entry matches.
  const Json* get(std::string_view key) const;
  Json* get(std::string_view key);

  // d[key] = value: replaces the first matching entry's value in place, or
  // appends a new entry. This must be an Object.
  void set(std::string key, Json value);
  // list.append(value). This must be a List.
  void push(Json value);

  // Deep copy (the same as copying).
  Json clone() const { return *this; }

  // Python's type name of the kind ("NoneType", "bool", "int", ...).
  std::string_view type_name() const noexcept;

 private:
  std::variant<std::monostate, bool, Int, double, std::string, List, Object> v_;
};

struct Entry {
  std::string key;
  Json value;
};

// Defined here, where Entry is complete, so copies and moves inline.
inline Json::Json() noexcept = default;
inline Json::Json(const Json&) = default;
inline Json::Json(Json&&) noexcept = default;
inline Json& Json::operator=(const Json&) = default;
inline Json& Json::operator=(Json&&) noexcept = default;
inline Json::~Json() = default;

// Bitwise structural equality (NaN equals NaN; order of entries matters).
bool operator==(const Json& a, const Json& b);
inline bool operator==(const Entry& a, const Entry& b) {
  return a.key == b.key && a.value == b.value;
}

// A cursor over one text. The text is borrowed for the parser's lifetime.
// Bytes that are not UTF-8 inside a string fail like any other fault.
class Parser {
 public:
  // The deepest nesting json.loads takes when a script calls it at its
  // top level: its scanner counts each array and object against Python's
  // recursion limit (1000), which the script's frames, loads', decode's
  // and raw_decode's have already used four of. Deeper fails, so hostile
  // input cannot exhaust the stack.
  static constexpr int kMaxDepth = 995;

  explicit Parser(std::string_view text, std::size_t pos = 0) noexcept
      : text_(text), pos_(pos) {}

  // One value at the cursor (no white space skipped before it); the cursor
  // ends just after it. None on any failure, without message or position.
  std::optional<Json> value();
  // With the cursor on a quote: the string literal's text.
  std::optional<std::string> string();
  // Advances past `c` when it is the byte under the cursor.
  bool eat(char c) noexcept;
  // Skips space, tab, line feed and carriage return.
  void skip_ws() noexcept;

  std::size_t pos() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // After a failed value(): '[' or '{' when the first fault was an array
  // or object nested past kMaxDepth (where Python raises RecursionError),
  // else '\0'.
  char too_deep() const noexcept { return too_deep_; }

 private:
  std::optional<Json> value_at(int depth);
  std::optional<Json> list_at(int depth);
  std::optional<Json> object_at(int depth);
  std::optional<Json> number();
  bool word(std::string_view w) noexcept;

  std::string_view text_;
  std::size_t pos_;
  char too_deep_ = '\0';
};

// A whole document: white space, one value, white space, end of text.
// None when any step fails.
std::optional<Json> parse_document(std::string_view text);

// The exception json.loads raises for a document that does not decode:
// RecursionError for nesting past Parser::kMaxDepth, else
// json.decoder.JSONDecodeError "Expecting value".
struct LoadError {
  std::string type;
  std::string message;
};
// The same reading as parse_document, with the reason of a failure.
std::expected<Json, LoadError> loads(std::string_view text);

// json.dumps(value) with default arguments, appended to `out`.
void dumps_into(const Json& value, std::string& out);
// json.dumps(value, indent=2) for a value standing at nesting `level`,
// appended to `out`; a whole document is level 0. No final line feed.
void dump_into(const Json& value, int level, std::string& out);
// A JSON string literal with Python's ASCII-only escaping.
void json_str(std::string_view text, std::string& out);

// What a float that is not finite becomes in compact_sorted_into: Python's
// NaN and Infinity, or null for a peer that reads strict JSON.
enum class NonFinite : std::uint8_t { Python, Null };

// json.dumps(value, separators=(',', ':'), sort_keys=True,
// ensure_ascii=False) appended to `out`: one line without spaces, the keys
// of every object in ascending byte order (code-point order in UTF-8),
// strings escaped only where JSON requires it (quote, backslash, control
// characters) and all else written as it is.
void compact_sorted_into(const Json& value, std::string& out, NonFinite nonfinite = NonFinite::Python);

}  // namespace accel::py
