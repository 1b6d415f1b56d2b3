/*
 * Reads JSON text into Value trees or straight into compact text, and writes Value trees as
 * compact or indented text. parse() builds a Reader and calls value(), which recurses through
 * next_element() or next_key() for containers and uses string_body() or number() for leaves; end()
 * then checks that nothing but whitespace follows. These steps share one cursor, pos_: peek_ws()
 * stops on a byte without taking it, and the step that asked decides whether to eat it. A failed
 * step returns an Error with line and column, which its callers pass up unchanged.
 */
#include "accel/runtime/jsonvalue/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "accel/runtime/quote/quote.h"
#include "base/utf8.h"

namespace accel::jsonvalue {

// Numbers of different forms are unequal even where their values agree: 1 reads as Unsigned and
// 1.0 as Double, so they differ. Digits compare as spelled.
bool Number::operator==(const Number& o) const {
  if (form != o.form) return false;
  switch (form) {
    case Form::Unsigned: return u == o.u;
    case Form::Signed: return i == o.i;
    case Form::Double: return f == o.f;
    case Form::Digits: return digits == o.digits;
  }
  return false;
}

// Null means either that this is no object or that the key is absent; a member holding JSON null
// still gives a pointer. The pointer refers into this object, so it must not outlive the member.
const Value* Value::get(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& m = members();
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

namespace {

// An array index as a pointer token: decimal digits, no sign, no leading
// zero.
std::optional<std::size_t> index_token(std::string_view t) {
  if (t.empty() || t.front() == '+' || (t.front() == '0' && t.size() != 1)) return std::nullopt;
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first byte that is not a digit, so "12x" ends short and is refused. A
  // value too large for size_t sets ec, and so does a minus sign, as v is unsigned.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Works in one pass, so the result of an escape is not read again: "~01" gives "~1", not "/". A ~
// before another byte or at the end stays as it is.
std::string unescape_token(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '~' && i + 1 < t.size() && (t[i + 1] == '0' || t[i + 1] == '1')) {
      out += t[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Follows one token per step: "/a/0" takes member a and then its item 0. The empty pointer names
// this value itself, while "/" on an object names the member with the empty key. A token that
// leads nowhere makes cur null, which is also the result.
const Value* Value::pointer(std::string_view ptr) const {
  if (ptr.empty()) return this;
  if (ptr.front() != '/') return nullptr;
  const Value* cur = this;
  std::size_t start = 1;
  while (cur) {
    std::size_t slash = ptr.find('/', start);
    std::string token = unescape_token(ptr.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                          : slash - start));
    if (cur->is_object()) {
      cur = cur->get(token);
    } else if (cur->is_array()) {
      auto i = index_token(token);
      cur = i && *i < cur->items().size() ? &cur->items()[*i] : nullptr;
    } else {
      cur = nullptr;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return cur;
}

// ---- reader ----

Error Reader::error_at(std::size_t index, std::string_view message) const {
  std::size_t start_of_line = 0, line = 1;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  // The kind hangs on the wording: a message about text that ends early must begin with "EOF while
  // parsing", or callers that branch on the kind get InvalidData.
  ErrorKind kind = message.starts_with("EOF while parsing") ? ErrorKind::UnexpectedEof : ErrorKind::InvalidData;
  return error(kind, std::string(message) + " at line " + std::to_string(line) + " column " +
                         std::to_string(index - start_of_line));
}

// For a byte already eaten, as pos_ is then one past it.
Error Reader::error_here(std::string_view message) const { return error_at(pos_, message); }

// For a byte only peeked at: one is added to count it, but not beyond the end of the text.
Error Reader::error_peek(std::string_view message) const {
  return error_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), message);
}

std::optional<unsigned char> Reader::peek_ws() {
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

// The caller has eaten the first letter. Each byte is taken before it is compared, so that
// error_here() points at the mismatch: "nul1" fails at column 4.
Result<void> Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    char got = text_[pos_++];
    if (got != want) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Result<Value> Reader::number(bool positive) {
  // With positive false the caller has already eaten the minus sign, and start steps back over it
  // so that slice covers the whole number. Otherwise pos_ is still on the first digit.
  const std::size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  unsigned char c = static_cast<unsigned char>(text_[pos_++]);
  // A leading zero must be the whole integer part: "0.5" passes and "01" fails.
  if (c == '0') {
    if (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) {
      return std::unexpected(error_peek("invalid number"));
    }
  } else if (c >= '1' && c <= '9') {
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  } else {
    return std::unexpected(error_here("invalid number"));
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_, ++digits;
    // The point needs a digit after it. "1." at the end of the text counts as an early end, "1.x"
    // as an invalid number.
    if (digits == 0) {
      return std::unexpected(error_peek(pos_ < text_.size() ? "invalid number" : "EOF while parsing a value"));
    }
    is_float = true;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return std::unexpected(error_here("invalid number"));
    while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    is_float = true;
  }
  const std::string_view slice = text_.substr(start, pos_ - start);
  if (!is_float) {
    std::string_view digits = positive ? slice : slice.substr(1);
    std::uint64_t magnitude = 0;
    // The scan above has admitted digits only, so this can fail only by overflow, which goes on to
    // the wide cases below.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (positive) return Value(Number::of_unsigned(magnitude));
      // -0 reads as the double -0.0, as a negated zero is not an integer
      // with a sign of its own.
      if (magnitude == 0) return Value(Number::of_double(-0.0));
      // The negative range reaches one further than the positive one. 2^63 has no positive
      // int64_t, so negating it would overflow and the minimum is returned directly.
      // -9223372036854775809 falls through to the wide cases.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        return Value(Number::of_signed(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                                   : -static_cast<std::int64_t>(magnitude)));
      }
    }
    if (wide_ == Wide::Double) {
      // strtod needs a terminating zero, which slice, a view into the text, does not promise.
      // Overflow comes back as infinity, which JSON cannot express, so it is refused.
      std::string copy(slice);
      double f = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(f)) return std::unexpected(error_here("number out of range"));
      return Value(Number::of_double(f));
    }
    // Wider than 64 bits: the digits stay as written, so a rewrite of the
    // document never changes this member.
    Number n;
    n.form = Number::Form::Digits;
    n.digits = std::string(slice);
    return Value(std::move(n));
  }
  // A fraction or an exponent makes a double even when the value is whole, so 1e2 is later written
  // as 100.0. An overflow such as 1e999 fails here whatever wide_ says.
  std::string copy(slice);
  double f = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(f)) return std::unexpected(error_here("number out of range"));
  return Value(Number::of_double(f));
}

Result<std::uint16_t> Reader::hex4() {
  // The subtraction relies on pos_ being no greater than the size, as both are unsigned. The
  // cursor moves to the end so that the error is reported where the text ran out.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error_here("EOF while parsing a string"));
  }
  std::uint16_t v = 0;
  for (int k = 0; k < 4; ++k) {
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::unexpected(error_here("invalid escape"));
    v = static_cast<std::uint16_t>(v * 16 + d);
  }
  return v;
}

// gojson reads a lone surrogate as U+FFFD where this fails, as Go and serde differ.
Result<std::string> Reader::string_body() {
  // The opening quote has been eaten by the caller, and success leaves pos_ just after the closing
  // one. out collects the decoded text, not the source spelling.
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = hex4();
          if (!first) return std::unexpected(first.error());
          char32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error_here("lone trailing surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate means nothing alone, so the escape for its other half must
            // follow at once.
            for (char want : {'\\', 'u'}) {
              if (pos_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
              if (text_[pos_++] != want) return std::unexpected(error_here("unexpected end of hex escape"));
            }
            auto second = hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF) {
              return std::unexpected(error_here("lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          base::utf8::append(out, cp);
          break;
        }
        default: return std::unexpected(error_here("invalid escape"));
      }
      continue;
    }
    // JSON requires these bytes to be escaped. The byte is eaten before the error is made, so a
    // raw newline is reported at column 0 of the next line.
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      char32_t cp;
      // The decoded cp is not used; the call serves to check the sequence and find its length, and
      // the source bytes are then copied as they stand.
      std::size_t n = base::utf8::decode_at(text_, pos_, cp);
      if (n == 0) {
        ++pos_;
        return std::unexpected(error_here("invalid unicode code point"));
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    out += static_cast<char>(c);
    ++pos_;
  }
}

// Must run while the bracket is still unread, since error_peek() counts it. With depth_left_ at 3,
// two nested containers open and the third fails. This bounds the recursion of value() and
// compact_value(), and with it their use of the stack.
Result<void> Reader::enter() {
  if (--depth_left_ == 0) return std::unexpected(error_peek("recursion limit exceeded"));
  return {};
}

// True leaves pos_ on the first byte of an element; false leaves it on the unread ] for
// end_array(). The caller sets first to true before the loop, and it is cleared here so that later
// calls demand a comma.
Result<bool> Reader::next_element(bool& first) {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a list"));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(error_peek("expected `,` or `]`"));
    eat();
    c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  }
  first = false;
  // Reached only after a comma, as a ] without one has returned above: "[1,]" fails here.
  if (*c == ']') return std::unexpected(error_peek("trailing comma"));
  return true;
}

// Keeps the contract of next_element(). On true pos_ is on the opening quote of the key, which the
// caller must eat before string_body().
Result<bool> Reader::next_key(bool& first) {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
  if (*c == '}') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(error_peek("expected `,` or `}`"));
    eat();
    c = peek_ws();
    if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  }
  first = false;
  if (*c == '"') return true;
  if (*c == '}') return std::unexpected(error_peek("trailing comma"));
  return std::unexpected(error_peek("key must be a string"));
}

Result<void> Reader::colon() {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(error_peek("expected `:`"));
  eat();
  return {};
}

// Once next_element() has returned false the bracket is known to be there. The other branches
// answer a caller that stops asking for elements before the list ends.
Result<void> Reader::end_array() {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a list"));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    auto n = peek_ws();
    // At the end of the text n is empty and compares unequal to ']', which gives "trailing
    // characters".
    return std::unexpected(error_peek(n == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(error_peek("expected `,` or `]`"));
}

// Unlike end_array(), this reports a comma where it stands, without looking at what follows it.
Result<void> Reader::end_object() {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing an object"));
  if (*c == '}') {
    eat();
    return {};
  }
  return std::unexpected(error_peek(*c == ',' ? "trailing comma" : "trailing characters"));
}

Result<void> Reader::end() {
  if (peek_ws()) return std::unexpected(error_peek("trailing characters"));
  return {};
}

// Reads one value and leaves pos_ just after it, so what may follow is for the caller to check.
Result<Value> Reader::value() {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return std::unexpected(r.error());
      return Value();
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return std::unexpected(r.error());
      return Value(true);
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return std::unexpected(r.error());
      return Value(false);
    // The minus sign is eaten here, but a leading digit in the default case is not; the argument
    // tells number() which of the two holds.
    case '-': eat(); return number(false);
    case '"': {
      eat();
      auto s = string_body();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Value::Array items;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = value();
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      // Gives back the level taken by enter(). The error returns above skip this, so depth_left_
      // stays lowered in a reader that has failed.
      leave();
      if (auto r = end_array(); !r) return std::unexpected(r.error());
      return Value(std::move(items));
    }
    case '{': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Value::Object members;
      bool first = true;
      while (true) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        eat();
        auto key = string_body();
        if (!key) return std::unexpected(key.error());
        if (auto r = colon(); !r) return std::unexpected(r.error());
        auto v = value();
        if (!v) return v;
        // A repeated key: the later value stands.
        members.insert_or_assign(std::move(*key), std::move(*v));
      }
      leave();
      if (auto r = end_object(); !r) return std::unexpected(r.error());
      return Value(std::move(members));
    }
    default:
      if (is_digit(*c)) return number(true);
      return std::unexpected(error_peek("expected value"));
  }
}

// A null out runs the same checks but collects no text.
Result<void> Reader::skip_value() { return compact_value(nullptr); }

// On failure out may already hold part of the text, such as an opening bracket, so the caller must
// not use what was appended.
Result<void> Reader::compact_value(std::string* out) {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  if (*c == '[') {
    if (auto r = enter(); !r) return r;
    eat();
    if (out) *out += '[';
    bool first = true, wrote = false;
    while (true) {
      auto more = next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // exchange returns the old value, so the first element gets no comma and each later one
      // does.
      if (out && std::exchange(wrote, true)) *out += ',';
      if (auto r = compact_value(out); !r) return r;
    }
    leave();
    if (auto r = end_array(); !r) return r;
    if (out) *out += ']';
    return {};
  }
  if (*c == '{') {
    if (auto r = enter(); !r) return r;
    eat();
    // Each member's decoded key and then its value's text, one after
    // another, for the members to be written in key order at the end.
    struct Member {
      // Offsets into held rather than views, because held may move its buffer as it grows.
      std::size_t key, key_size, value, value_size;
    };
    std::string held;
    std::vector<Member> members;
    bool first = true;
    while (true) {
      auto more = next_key(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      eat();
      auto key = string_body();
      if (!key) return std::unexpected(key.error());
      if (auto r = colon(); !r) return r;
      // For {"b":1,"a":2} held becomes b1a2, and the second member has key 2, key_size 1, value 3
      // and value_size 1.
      Member m{held.size(), key->size(), 0, 0};
      if (out) held += *key;
      m.value = held.size();
      if (auto r = compact_value(out ? &held : nullptr); !r) return r;
      m.value_size = held.size() - m.value;
      if (out) members.push_back(m);
    }
    leave();
    if (auto r = end_object(); !r) return r;
    if (!out) return {};
    auto key_of = [&](const Member& m) { return std::string_view(held).substr(m.key, m.key_size); };
    std::stable_sort(members.begin(), members.end(),
                     [&](const Member& a, const Member& b) { return key_of(a) < key_of(b); });
    *out += '{';
    bool wrote = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // A repeated key: the later value stands, as in value().
      if (i + 1 < members.size() && key_of(members[i + 1]) == key_of(members[i])) continue;
      if (std::exchange(wrote, true)) *out += ',';
      write_string(key_of(members[i]), *out);
      *out += ':';
      out->append(held, members[i].value, members[i].value_size);
    }
    *out += '}';
    return {};
  }
  // Leaves pass through a Value, so they come out in the writer's spelling and not as written: 1e2
  // becomes 100.0.
  auto v = value();
  if (!v) return std::unexpected(v.error());
  if (out) *out += compact(*v);
  return {};
}

namespace {

std::string describe_number(const Number& n) {
  switch (n.form) {
    case Number::Form::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Form::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Form::Double: return "floating point `" + double_text(n.f) + "`";
    // Digits are shown through the nearest double, so the message may carry fewer digits than the
    // text did.
    case Number::Form::Digits: return "floating point `" + double_text(std::strtod(n.digits.c_str(), nullptr)) + "`";
  }
  return "number";
}

}  // namespace

// Reads a scalar in full before complaining, so that the message can show it and a malformed one
// reports its own syntax error instead of the wrong type.
Error Reader::invalid_type(std::string_view expected) {
  auto c = peek_ws();
  std::string what;
  if (!c) return error_peek("EOF while parsing a value");
  switch (*c) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      what = "null";
      break;
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      what = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      what = "boolean `false`";
      break;
    case '"': {
      eat();
      auto s = string_body();
      if (!s) return s.error();
      what = "string " + quote::text(*s);
      break;
    }
    // Containers are not eaten, so the column counts only the bytes before the bracket: a text of
    // "[1]" is reported at column 0.
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: {
      if (*c != '-' && !is_digit(*c)) return error_peek("expected value");
      bool positive = *c != '-';
      if (!positive) eat();
      auto n = number(positive);
      if (!n) return n.error();
      what = describe_number(n->number());
    }
  }
  return error_here("invalid type: " + what + ", expected " + std::string(expected));
}

// A value of the wrong type may be eaten on the way to the error, so the caller cannot try another
// type at the same place.
Result<std::string> Reader::string_value(std::string_view expected) {
  auto c = peek_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(invalid_type(expected));
  eat();
  return string_body();
}

Result<Value> parse(std::string_view text, Reader::Wide wide) { return parse(text, wide, Reader::kMaxDepth); }

Result<Value> parse(std::string_view text, Reader::Wide wide, int max_depth) {
  Reader r(text, wide, max_depth);
  auto v = r.value();
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return v;
}

// ---- writer ----

// serde's text: Go's writer ("1", "1e+21") and Python's repr ("1e-07") differ.
std::string double_text(double f) {
  // Zero is handled apart because -0.0 == 0 holds, and only signbit tells the two apart.
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double. For
  // a finite f these fit easily in buf, so ec is not looked at.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_at)) {
    if (ch != '.') digits += ch;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus sign but not a plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int n = static_cast<int>(digits.size());
  // For 123.45 the digits are 12345 and the exponent is 2, so n is 5, k is -2 and kk is 3: the
  // point goes after the third digit.
  const int k = exponent - (n - 1);  // the power of ten of the last digit
  const int kk = n + k;              // where the decimal point goes
  // Whole numbers with at most 16 digits are written out: 1e15 has kk 16 and fits, 1e16 has kk 17
  // and keeps its exponent. The ".0" makes the text read back as a double.
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4 and gets four zeros after the point; 0.000001 has kk -5 and becomes 1e-6.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (n == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    // The point goes after the first digit, so the exponent is kk - 1: 1.5e20 has kk 21 and is
    // written 1.5e20.
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string number_text(const Number& n) {
  switch (n.form) {
    case Number::Form::Unsigned: return std::to_string(n.u);
    case Number::Form::Signed: return std::to_string(n.i);
    case Number::Form::Double: return double_text(n.f);
    case Number::Form::Digits: return n.digits;
  }
  return {};
}

// serde's rule: Go's writer also escapes <, >, & and U+2028/2029, ensure_ascii all non-ASCII.
void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The bytes are taken as unsigned so that those of multi-byte characters do not fall under the c
  // < 0x20 test; they are copied unchanged, and s is not checked for valid UTF-8.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

void indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// The caller has already placed the cursor where v starts. level is the depth of v itself and sets
// the indent of its closing bracket, while its children stand one level deeper.
void write_pretty(const Value& v, int level, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.boolean() ? "true" : "false"; break;
    case Value::Kind::Number: out += number_text(v.number()); break;
    case Value::Kind::String: write_string(v.str(), out); break;
    case Value::Kind::Array: {
      if (v.items().empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1, out);
        write_pretty(item, level + 1, out);
      }
      out += '\n';
      indent(level, out);
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      if (v.members().empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : v.members()) {
        if (!first) out += ",\n";
        first = false;
        indent(level + 1, out);
        write_string(key, out);
        out += ": ";
        write_pretty(member, level + 1, out);
      }
      out += '\n';
      indent(level, out);
      out += '}';
      break;
    }
  }
}

// Handles only the containers; scalars go to write_pretty(), which ignores level for them, so both
// layouts spell them alike.
void write_compact(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ',';
        first = false;
        write_compact(item, out);
      }
      out += ']';
      break;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.members()) {
        if (!first) out += ',';
        first = false;
        write_string(key, out);
        out += ':';
        write_compact(member, out);
      }
      out += '}';
      break;
    }
    default: write_pretty(v, 0, out);
  }
}

}  // namespace

std::string compact(const Value& v) {
  std::string out;
  write_compact(v, out);
  return out;
}

// Indents by two spaces a level and ends without a newline.
std::string pretty(const Value& v) {
  std::string out;
  write_pretty(v, 0, out);
  return out;
}

}  // namespace accel::jsonvalue
