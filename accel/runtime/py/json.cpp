/*
 * Turns JSON text into Json values and appends Json values to a string as spaced one-line,
 * indented or sorted compact text. Reading starts in loads, which drives one Parser. value_at
 * picks a branch by the first byte, and list_at and object_at call back into it one level deeper.
 * They all share the cursor pos_, and a failure passes straight up as an empty optional without
 * putting the cursor back. The writers recurse over kind() and leave scalars to dump_into, so
 * numbers come out alike in every layout.
 */
#include "accel/runtime/py/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/py/py.h"
#include "base/utf8.h"

namespace accel::py {

// ---- the value ------------------------------------------------------------

Json::Json(std::nullptr_t) noexcept {}
// The index given here must equal the position of the matching Kind, because kind() is a plain
// cast of v_.index(). Bool is enumerator 1 and bool is alternative 1, so reordering either list
// means changing the other and every numbered std::get in this file.
Json::Json(bool b) noexcept : v_(std::in_place_index<1>, b) {}
Json::Json(Int i) noexcept : v_(std::in_place_index<2>, i) {}
Json::Json(double f) noexcept : v_(std::in_place_index<3>, f) {}
Json::Json(std::string s) noexcept : v_(std::in_place_index<4>, std::move(s)) {}
Json::Json(std::string_view s) : v_(std::in_place_index<4>, s) {}
// A string literal needs this overload. Without it the built-in conversion from pointer to bool
// would win over the one to std::string, and Json("x") would hold true.
Json::Json(const char* s) : v_(std::in_place_index<4>, s) {}
Json::Json(List&& l) noexcept : v_(std::in_place_index<5>, std::move(l)) {}
Json::Json(const List& l) : v_(std::in_place_index<5>, l) {}
Json::Json(Object&& o) noexcept : v_(std::in_place_index<6>, std::move(o)) {}
Json::Json(const Object& o) : v_(std::in_place_index<6>, o) {}
Json Json::list() { return Json(List{}); }
Json Json::object() { return Json(Object{}); }

// This and the accessors below use std::get by index, which throws std::bad_variant_access when
// the value is of another kind. No conversion takes place, so number() on an Int throws too.
bool Json::boolean() const { return std::get<1>(v_); }
Json::Int Json::integer() const { return std::get<2>(v_); }
double Json::number() const { return std::get<3>(v_); }
const std::string& Json::str() const { return std::get<4>(v_); }
std::string& Json::str() { return std::get<4>(v_); }
const Json::List& Json::items() const { return std::get<5>(v_); }
Json::List& Json::items() { return std::get<5>(v_); }
const Json::Object& Json::entries() const { return std::get<6>(v_); }
Json::Object& Json::entries() { return std::get<6>(v_); }

// A linear scan that stops at the first match. The pointer leads into the entry vector, so
// appending an entry, by set for example, can leave it dangling.
const Json* Json::get(std::string_view key) const {
  const Object* o = std::get_if<6>(&v_);
  if (!o) return nullptr;
  for (const Entry& e : *o)
    if (e.key == key) return &e.value;
  return nullptr;
}

Json* Json::get(std::string_view key) {
  // as_const selects the const overload, without which this would call itself forever. Casting
  // const away is sound because this object was reached as non-const.
  return const_cast<Json*>(std::as_const(*this).get(key));
}

// Each call scans from the front, so building an object of n keys this way costs about n * n / 2
// comparisons. object_at avoids that with KeyIndex. Later entries with the same key are left as
// they are.
void Json::set(std::string key, Json value) {
  Object& o = std::get<6>(v_);
  for (Entry& e : o) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  o.push_back(Entry{std::move(key), std::move(value)});
}

void Json::push(Json value) { std::get<5>(v_).push_back(std::move(value)); }

std::string_view Json::type_name() const noexcept {
  switch (kind()) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::List: return "list";
    case Kind::Object: return "dict";
  }
  return "object";
}

bool operator==(const Json& a, const Json& b) {
  // Kinds are compared before payloads, so the Int 1 and the Float 1.0 differ here although Python
  // holds them equal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Json::Kind::Null: return true;
    case Json::Kind::Bool: return a.boolean() == b.boolean();
    case Json::Kind::Int: return a.integer() == b.integer();
    case Json::Kind::Float:
      // Comparing bits makes a NaN equal to itself and tells 0.0 from -0.0, which are written as
      // different text.
      return std::bit_cast<std::uint64_t>(a.number()) == std::bit_cast<std::uint64_t>(b.number());
    case Json::Kind::Str: return a.str() == b.str();
    case Json::Kind::List: return a.items() == b.items();
    case Json::Kind::Object: return a.entries() == b.entries();
  }
  return false;
}

// ---- the reader -----------------------------------------------------------

namespace {

using detail::hex_value;

// Code units of consecutive \u escapes become characters once the run
// ends: surrogate pairs join, every unpaired surrogate is U+FFFD.
void flush_units(std::vector<char16_t>& units, std::string& out) {
  // For D83D DE00 the high half gives 0x3D << 10 = 0xF400 and the low half 0x200, so the sum with
  // 0x10000 is U+1F600. A high half followed by another high half consumes just itself, which
  // leaves the second free to pair with what comes next.
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  // Callers take a non-empty vector as the sign of a pending run, so it has to be emptied here or
  // the same characters would be written again.
  units.clear();
}

// Finds earlier keys of one object in constant time once it has grown
// past a handful of entries; small objects just scan.
class KeyIndex {
 public:
  static constexpr std::size_t kLinear = 8;

  // Index of the entry with `key`, or npos.
  std::size_t find(const Json::Object& o, std::string_view key) {
    // The table is not consulted at this size, and added() skips its upkeep by the same test. The
    // two conditions must stay alike, or lookups would miss entries that were not recorded.
    if (o.size() <= kLinear) {
      for (std::size_t i = 0; i < o.size(); ++i)
        if (o[i].key == key) return i;
      return npos;
    }
    // With added() called after every append, the table exists from the ninth entry on. This
    // covers an index first used on an object that is already larger.
    if (slots_.empty()) rebuild(o, 64);
    // The slot count is 64 doubled some number of times, a power of two, so the mask keeps exactly
    // the low bits of the hash.
    std::size_t mask = slots_.size() - 1;
    // Linear probing, which needs a free slot to stop at. There is one because rebuilding keeps
    // the table at most half full.
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      // A slot holds the entry index plus one, so that zero can mean free. Indexes stay right when
      // the entry vector reallocates, where pointers would not.
      std::uint32_t v = slots_[s];
      if (v == 0) return npos;
      // Different keys can share a slot, so the key itself is compared before the entry is
      // accepted.
      if (o[v - 1].key == key) return v - 1;
    }
  }

  // Records that entry `index` of `o` (just appended) exists.
  void added(const Json::Object& o, std::size_t index) {
    if (o.size() <= kLinear) return;
    // The 33rd entry in 64 slots gives 66 > 64 and doubles the table to 128. The rebuild walks all
    // of `o`, the new entry included, hence the return without a separate insert.
    if (slots_.empty() || (o.size() * 2 > slots_.size())) {
      rebuild(o, slots_.empty() ? 64 : slots_.size() * 2);
      return;
    }
    insert(o[index].key, index);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static std::size_t hash(std::string_view k) { return std::hash<std::string_view>{}(k); }
  // Does not look for an equal key, so the caller must know that it is absent. object_at has just
  // asked find().
  void insert(std::string_view key, std::size_t index) {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(key) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(index + 1);
  }
  void rebuild(const Json::Object& o, std::size_t size) {
    while (o.size() * 2 > size) size *= 2;
    // Old slots cannot be kept, since a key's place depends on the mask and the mask changes with
    // the size.
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < o.size(); ++i) insert(o[i].key, i);
  }
  std::vector<std::uint32_t> slots_;
};

}  // namespace

bool Parser::eat(char c) noexcept {
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

void Parser::skip_ws() noexcept {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool Parser::word(std::string_view w) noexcept {
  // substr shortens its result at the end of the text, so a cut-off word compares unequal instead
  // of reading past it. A failed match leaves the cursor alone, and what follows a match is not
  // examined: "truex" yields true with the cursor on x.
  if (text_.substr(pos_, w.size()) != w) return false;
  pos_ += w.size();
  return true;
}

std::optional<Json> Parser::value() { return value_at(0); }

// `depth` counts the arrays and objects around this value. The caller must have skipped white
// space, as a blank falls to number() and is refused.
std::optional<Json> Parser::value_at(int depth) {
  if (at_end()) return std::nullopt;
  switch (text_[pos_]) {
    case '"': {
      auto s = string();
      if (!s) return std::nullopt;
      return Json(std::move(*s));
    }
    case '-':
      // Tried before number(), which would take the minus and then fail on the I. When the word
      // does not match, number() still finds the cursor on the minus.
      if (word("-Infinity")) return Json(-HUGE_VAL);
      return number();
    case 'I':
      if (word("Infinity")) return Json(HUGE_VAL);
      return std::nullopt;
    case 'N':
      if (word("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
      return std::nullopt;
    case 't':
      if (word("true")) return Json(true);
      return std::nullopt;
    case 'f':
      if (word("false")) return Json(false);
      return std::nullopt;
    case 'n':
      if (word("null")) return Json(nullptr);
      return std::nullopt;
    // The outermost array has depth 1, so kMaxDepth levels are accepted and the next one is
    // refused.
    case '[': return list_at(depth + 1);
    case '{': return object_at(depth + 1);
    // No check for a digit is needed here, because number() refuses any other byte.
    default: return number();
  }
}

std::optional<Json> Parser::list_at(int depth) {
  if (depth > kMaxDepth) {
    // Keeps which bracket went too deep, for the wording in loads(). Every caller returns as soon
    // as it sees the failure, so nothing later replaces it.
    too_deep_ = '[';
    return std::nullopt;
  }
  ++pos_;  // '['
  skip_ws();
  Json::List items;
  // Only here may the bracket close without a value before it. Inside the loop a value must follow
  // each comma, so "[1,]" fails when value_at meets the bracket.
  if (eat(']')) return Json(std::move(items));
  for (;;) {
    skip_ws();
    auto v = value_at(depth);
    if (!v) return std::nullopt;
    items.push_back(std::move(*v));
    skip_ws();
    if (!eat(',')) break;
  }
  if (!eat(']')) return std::nullopt;
  return Json(std::move(items));
}

std::optional<Json> Parser::object_at(int depth) {
  if (depth > kMaxDepth) {
    too_deep_ = '{';
    return std::nullopt;
  }
  ++pos_;  // '{'
  skip_ws();
  if (at_end()) return std::nullopt;
  Json::Object entries;
  if (eat('}')) return Json(std::move(entries));
  KeyIndex index;
  for (;;) {
    skip_ws();
    if (at_end() || text_[pos_] != '"') return std::nullopt;
    auto key = string();
    if (!key) return std::nullopt;
    skip_ws();
    if (!eat(':')) return std::nullopt;
    skip_ws();
    auto v = value_at(depth);
    if (!v) return std::nullopt;
    // A repeated key keeps its first position and takes the last value,
    // as a Python dict does.
    std::size_t at = index.find(entries, *key);
    if (at != KeyIndex::npos) {
      entries[at].value = std::move(*v);
    } else {
      entries.push_back(Entry{std::move(*key), std::move(*v)});
      // Must follow the push_back, since added() reads the key back from the entry and decides by
      // the new size.
      index.added(entries, entries.size() - 1);
    }
    skip_ws();
    if (!eat(',')) break;
  }
  if (!eat('}')) return std::nullopt;
  return Json(std::move(entries));
}

// Takes the longest prefix that is a number and leaves the rest to the caller. "01" yields 0 with
// the cursor on the 1, and the caller then refuses it for lack of a comma, a bracket or the end.
std::optional<Json> Parser::number() {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (pos_ < n && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n || !is_digit(text_[pos_])) return std::nullopt;
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  // The point counts only with a digit behind it, so "1." reads as the integer 1 and leaves the
  // point unread.
  if (pos_ + 1 < n && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
    pos_ += 2;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // Looks ahead with its own index and moves the cursor only once a digit is found. In "1e+" the
    // cursor therefore stays on the e and the value remains an integer.
    std::size_t e = pos_ + 1;
    if (e < n && (text_[e] == '+' || text_[e] == '-')) ++e;
    if (e < n && is_digit(text_[e])) {
      while (e < n && is_digit(text_[e])) ++e;
      pos_ = e;
      is_float = true;
    }
  }
  std::string_view num = text_.substr(start, pos_ - start);
  if (!is_float) {
    const std::size_t first = start + (negative ? 1 : 0);
    if (int_end - first <= 18) {
      // Up to 18 digits always fit; the common case needs no 128-bit work.
      std::int64_t v = 0;
      for (std::size_t i = first; i < int_end; ++i) v = v * 10 + (text_[i] - '0');
      // "-0" becomes the Int 0 and loses its sign, while "-0.0" goes the float way and keeps it.
      return Json(static_cast<Json::Int>(negative ? -v : v));
    }
    using U = unsigned __int128;
    // The largest magnitude allowed is 2^127 with a minus and 2^127 - 1 without, the two ends of
    // the Int range.
    const U limit = (U(1) << 127) - (negative ? 0 : 1);
    const U limit_div10 = limit / 10;
    const unsigned limit_mod10 = static_cast<unsigned>(limit % 10);
    U v = 0;
    bool fits = true;
    for (std::size_t i = first; i < int_end; ++i) {
      unsigned d = static_cast<unsigned>(text_[i] - '0');
      // Tested before multiplying, so v cannot pass the limit. The positive limit ends in 7 and
      // the negative one in 8: with v at limit_div10, a last digit 8 is refused without a minus
      // and accepted with one.
      if (v > limit_div10 || (v == limit_div10 && d > limit_mod10)) {
        fits = false;
        break;
      }
      v = v * 10 + d;
    }
    if (fits) {
      // Negating in unsigned arithmetic reaches -2^127 too, whose positive counterpart does not
      // exist as an Int.
      Json::Int i = negative ? static_cast<Json::Int>(U(0) - v) : static_cast<Json::Int>(v);
      return Json(i);
    }
  }
  // Integers outside the Int range end here along with real floats, so they change kind and keep
  // only a double's precision.
  return Json(detail::decimal_to_double(num));
}

std::optional<std::string> Parser::string() {
  if (!eat('"')) return std::nullopt;
  const std::size_t n = text_.size();
  std::string out;
  std::vector<char16_t> units;
  for (;;) {
    // Plain bytes are gathered as one run and copied with a single append. The run ends at a
    // quote, a backslash or a control character.
    const std::size_t run = pos_;
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // Bytes that are not UTF-8 fail like any other error, so every
      // string the reader returns is valid UTF-8.
      char32_t cp;
      std::size_t len = decode_utf8_at(text_, pos_, cp);
      if (len == 0) return std::nullopt;
      pos_ += len;
    }
    if (pos_ > run) {
      // The pending units stand before this run in the text, so they must be written first. It
      // also ends the chance to pair: a high half, an x and a low half give U+FFFD, x, U+FFFD.
      if (!units.empty()) flush_units(units, out);
      out.append(text_.data() + run, pos_ - run);
    }
    if (pos_ >= n) return std::nullopt;
    char c = text_[pos_];
    if (c == '"') {
      if (!units.empty()) flush_units(units, out);
      ++pos_;
      return out;
    }
    if (c != '\\') return std::nullopt;  // a raw control character
    ++pos_;
    if (pos_ >= n) return std::nullopt;
    char esc = text_[pos_++];
    if (esc == 'u') {
      if (pos_ + 4 > n) return std::nullopt;
      unsigned unit = 0;
      for (int k = 0; k < 4; ++k) {
        int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
        if (h < 0) return std::nullopt;
        unit = (unit << 4) | static_cast<unsigned>(h);
      }
      pos_ += 4;
      units.push_back(static_cast<char16_t>(unit));
      continue;
    }
    if (!units.empty()) flush_units(units, out);
    switch (esc) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: return std::nullopt;
    }
  }
}

std::optional<Json> parse_document(std::string_view text) {
  auto v = loads(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::expected<Json, LoadError> loads(std::string_view text) {
  Parser p(text);
  p.skip_ws();
  auto v = p.value();
  // Depth is asked about first, since a too deep document also has no value and would otherwise be
  // reported as a plain decoding error.
  if (!v && p.too_deep()) {
    return std::unexpected(LoadError{"RecursionError", std::string("maximum recursion depth exceeded while decoding a JSON ") +
                                                           (p.too_deep() == '[' ? "array" : "object") +
                                                           " from a unicode string"});
  }
  if (v) p.skip_ws();
  // A good value with text left over, as in "1 2", fails just as a bad value does.
  if (!v || !p.at_end()) return std::unexpected(LoadError{"json.decoder.JSONDecodeError", "Expecting value"});
  return std::move(*v);
}

// ---- the writers ----------------------------------------------------------

namespace {

void write_int(Json::Int i, std::string& out) {
  // The longest result is a minus and the 39 digits of 2^127, so 40 bytes are enough.
  char buf[48];
  if (i >= INT64_MIN && i <= INT64_MAX) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(i));
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return;
  }
  using U = unsigned __int128;
  // The magnitude is taken in unsigned arithmetic because negating the lowest Int would overflow.
  U v = i < 0 ? U(0) - static_cast<U>(i) : static_cast<U>(i);
  // Digits come out lowest first, so the buffer is filled from its end backwards and the text
  // starts at p.
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  if (i < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

// repr's text ("1e-07", "1e+16"), not jsonvalue::double_text's ("1e-7", "1e16").
void write_float(double f, std::string& out) {
  if (std::isnan(f)) {
    out.append("NaN");
  } else if (std::isinf(f)) {
    // These words are the ones value_at accepts, so such a float can be read back.
    out.append(f > 0 ? "Infinity" : "-Infinity");
  } else {
    out.append(float_repr(f));
  }
}

void write_unit(unsigned u, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
  out.append(buf, 6);
}

void indent(int level, std::string& out) { out.append(static_cast<std::size_t>(2 * level), ' '); }

}  // namespace

// ensure_ascii escapes all non-ASCII, which jsonvalue::write_string keeps as it is.
void json_str(std::string_view text, std::string& out) {
  out.push_back('"');
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = i;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++i;
    }
    out.append(text.data() + run, i - run);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Each continue belongs to the outer loop and starts the next run. Only bytes without a short
    // escape fall through to the code below.
    switch (c) {
      case '"': out.append("\\\""); ++i; continue;
      case '\\': out.append("\\\\"); ++i; continue;
      case '\b': out.append("\\b"); ++i; continue;
      case '\t': out.append("\\t"); ++i; continue;
      case '\n': out.append("\\n"); ++i; continue;
      case '\f': out.append("\\f"); ++i; continue;
      case '\r': out.append("\\r"); ++i; continue;
      default: break;
    }
    if (c < 0x80) {
      write_unit(c, out);
      ++i;
      continue;
    }
    // A UTF-8 sequence; a malformed byte stands for U+FFFD.
    const char32_t cp = base::utf8::next(text, i, base::utf8::Replace::PerByte);
    if (cp >= 0x10000) {
      // The reverse of the joining in flush_units: U+1F600 leaves 0xF600, whose upper part 0x3D
      // gives D83D and whose lower ten bits 0x200 give DE00.
      char32_t v = cp - 0x10000;
      write_unit(0xD800 + (v >> 10), out);
      write_unit(0xDC00 + (v & 0x3FF), out);
    } else {
      write_unit(cp, out);
    }
  }
  out.push_back('"');
}

void dumps_into(const Json& value, std::string& out) {
  switch (value.kind()) {
    case Json::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const Json& v : value.items()) {
        if (!first) out.append(", ");
        first = false;
        dumps_into(v, out);
      }
      out.push_back(']');
      return;
    }
    case Json::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Entry& e : value.entries()) {
        if (!first) out.append(", ");
        first = false;
        json_str(e.key, out);
        out.append(": ");
        dumps_into(e.value, out);
      }
      out.push_back('}');
      return;
    }
    // Only scalars arrive here, and they ignore the level, so the 0 has no effect.
    default: dump_into(value, 0, out);
  }
}

// The value starts right at the end of `out`: the caller has already indented its line or written
// its key. `level` governs the lines after the first.
void dump_into(const Json& value, int level, std::string& out) {
  switch (value.kind()) {
    case Json::Kind::Null: out.append("null"); return;
    case Json::Kind::Bool: out.append(value.boolean() ? "true" : "false"); return;
    case Json::Kind::Int: write_int(value.integer(), out); return;
    case Json::Kind::Float: write_float(value.number(), out); return;
    case Json::Kind::Str: json_str(value.str(), out); return;
    case Json::Kind::List: {
      const auto& items = value.items();
      // Without this case an empty list would be spread over two lines, where Python writes [] on
      // one.
      if (items.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& v : items) {
        out.append(first ? "\n" : ",\n");
        first = false;
        indent(level + 1, out);
        dump_into(v, level + 1, out);
      }
      out.push_back('\n');
      indent(level, out);
      out.push_back(']');
      return;
    }
    case Json::Kind::Object: {
      const auto& entries = value.entries();
      if (entries.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Entry& e : entries) {
        out.append(first ? "\n" : ",\n");
        first = false;
        indent(level + 1, out);
        json_str(e.key, out);
        out.append(": ");
        dump_into(e.value, level + 1, out);
      }
      out.push_back('\n');
      indent(level, out);
      out.push_back('}');
      return;
    }
  }
}

void compact_sorted_into(const Json& value, std::string& out, NonFinite nonfinite) {
  switch (value.kind()) {
    // ensure_ascii=False escapes only what JSON requires, as jsonvalue's writer does.
    case Json::Kind::Str: jsonvalue::write_string(value.str(), out); return;
    case Json::Kind::Float:
      // The choice is handed down through every list and object, so a NaN deep inside becomes null
      // too.
      if (nonfinite == NonFinite::Null && !std::isfinite(value.number())) {
        out += "null";
        return;
      }
      dumps_into(value, out);
      return;
    case Json::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        compact_sorted_into(item, out, nonfinite);
      }
      out.push_back(']');
      return;
    }
    case Json::Kind::Object: {
      // Pointers are sorted instead of entries, which leaves the value in insertion order and
      // copies no subtree.
      std::vector<const Entry*> sorted;
      sorted.reserve(value.entries().size());
      for (const Entry& entry : value.entries()) sorted.push_back(&entry);
      // std::string compares its bytes as unsigned, so non-ASCII keys come after ASCII ones.
      // Entries with the same key are all written, and the stable sort keeps their order.
      std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (const Entry* entry : sorted) {
        if (!first) out.push_back(',');
        first = false;
        jsonvalue::write_string(entry->key, out);
        out.push_back(':');
        compact_sorted_into(entry->value, out, nonfinite);
      }
      out.push_back('}');
      return;
    }
    default:
      // null, booleans and numbers read the same in both forms.
      dumps_into(value, out);
  }
}

}  // namespace accel::py
