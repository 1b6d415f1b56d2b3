/*
 * Decodes JSON text into J trees in two passes: check_valid accepts or rejects the whole text,
 * then a Dec walks it and relies on the syntax being right. Dec carries a byte position, the path
 * of keys and indexes down to the value being read, and the first error saved. A path segment must
 * be pushed before its value is read and popped after it, because place() words whatever the path
 * holds when an error arises. A number out of range does not stop the walk, so a result can hold
 * both a value and an error.
 */
#include "accel/runtime/gojsonv/decode.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "accel/runtime/gojsonv/validate.h"
#include "base/utf8.h"

namespace accel::gojsonv {

namespace {

// The fixed "C" locale keeps '.' as the decimal point whatever locale the process has set. The
// copy supplies the terminating zero that strtod_l needs and a string_view does not promise. A
// number too large, such as 1e400, comes back as infinity, which any() tests for.
double to_double(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string t(text);
  return strtod_l(t.c_str(), nullptr, c_locale);
}

// The caller must know that `c` is a hex digit, since any other byte falls through to the last
// line and yields a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The kind word of the value starting with `c` in a type error.
const char* kind_of(char c) {
  switch (c) {
    case '"': return "string";
    case '[': return "array";
    case '{': return "object";
    case 't': case 'f': return "bool";
    default: return "number";
  }
}

}  // namespace

void Dec::skip_space() {
  while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
}

// The first error wins: {"a":1e400,"b":2e400} reports only the one at a.
void Dec::save(std::string error) {
  if (!error_) error_ = std::move(error);
}

std::string Dec::place() const {
  std::string p;
  for (std::size_t k = 0; k < path_.size(); ++k) {
    if (k) p += '.';
    if (const auto* key = std::get_if<std::string>(&path_[k])) {
      for (char c : *key) {
        // The tilde and slash are escaped, so the key x~/y appears as x~0~1y. A dot in a key is
        // left as it is.
        if (c == '~') p += "~0";
        else if (c == '/') p += "~1";
        else p += c;
      }
    } else {
      p += std::to_string(std::get<std::size_t>(path_[k]));
    }
  }
  // An empty text comes from an empty path, but also from a single empty key.
  if (p.empty()) return "Go value";
  // The last segment is cut from the joined text, not taken from path_, so a key can count as an
  // index: both the key 7 and the key a.5 end in digits and get the short form, as in ".a.5".
  const std::size_t dot = p.rfind('.');
  const std::string_view last = dot == std::string::npos ? std::string_view(p) : std::string_view(p).substr(dot + 1);
  bool index = !last.empty();
  for (char c : last) index = index && c >= '0' && c <= '9';
  return index ? "." + p : "Go struct field ." + p;
}

std::string Dec::string() {
  std::string out;
  // Reads four digits with no bounds check; validation or is_u_escape must have vouched for them.
  auto hex4 = [&](std::size_t at) -> char32_t {
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<char32_t>(hex_value(s_[at + k]));
    return v;
  };
  auto is_u_escape = [&](std::size_t at) {
    if (at + 6 > s_.size() || s_[at] != '\\' || s_[at + 1] != 'u') return false;
    for (std::size_t k = 2; k < 6; ++k) {
      const char c = s_[at + k];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  };
  ++pos_;  // the opening quote
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (c == '\\') {
      const char e = s_[pos_ + 1];
      if (e == 'u') {
        const char32_t cp = hex4(pos_ + 2);
        pos_ += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && is_u_escape(pos_)) {
          const char32_t lo = hex4(pos_ + 2);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            base::utf8::append(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
            pos_ += 6;
            continue;
          }
        }
        base::utf8::append(out, cp);  // any other surrogate becomes U+FFFD
        continue;
      }
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e; break;  // " / and the backslash
      }
      pos_ += 2;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s_, pos_, cp);
    // Validation lets ill-formed bytes through, so they are replaced here, one replacement
    // character for each byte stepped over.
    if (n == 0) {
      out += base::utf8::kReplacement;
      ++pos_;
    } else {
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }
  return out;
}

J Dec::any() {
  // Containers open on an explicit stack: validated text may nest 10000
  // levels deep.
  struct Open {
    // A container still being filled. `key` is the member whose value is being read, and `index`
    // is the position of the next array element.
    J value;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Open> open;
  // Reads a key up to and past its colon and puts it on the path. It serves the first member and
  // those after a comma.
  auto begin_member = [&](Open& o) {
    skip_space();
    o.key = string();
    skip_space();
    ++pos_;  // the colon
    path_.emplace_back(o.key);
  };
  while (true) {
    skip_space();
    const char c = peek();
    J done;
    if (c == '{' || c == '[') {
      ++pos_;
      skip_space();
      // An empty container is finished at once and needs neither a stack entry nor a path segment.
      if (peek() == (c == '{' ? '}' : ']')) {
        ++pos_;
        done = c == '{' ? J::map() : J::array();
      } else if (c == '{') {
        open.push_back({J::map(), {}, 0});
        begin_member(open.back());
        continue;
      } else {
        open.push_back({J::array(), {}, 0});
        path_.emplace_back(std::size_t{0});
        continue;
      }
    } else if (c == '"') {
      done = J::string(string());
    } else if (c == 't' || c == 'f' || c == 'n') {
      done = c == 'n' ? J::null() : J::boolean(c == 't');
      pos_ += c == 'f' ? 5 : 4;
    } else {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && (std::string_view("0123456789+-.eE").find(s_[pos_]) != std::string_view::npos)) ++pos_;
      const std::string_view text = s_.substr(start, pos_ - start);
      const double x = to_double(text);
      // The infinite value still goes into the tree and decoding continues; only the saved error
      // tells the caller.
      if (std::isinf(x)) save("json: cannot unmarshal number " + std::string(text) + " into " + place() + " of type float64");
      done = J::number(x);
    }

    // Hands the finished value to the innermost container, then closes as many as end here. In
    // [[1]] the 1 enters the inner array, which becomes `done`, enters the outer one and is
    // returned.
    while (true) {
      if (open.empty()) return done;
      Open& o = open.back();
      // Removes the finished value's segment, so the path again matches the open containers before
      // the next one is pushed.
      path_.pop_back();
      if (o.value.kind() == J::Map) {
        // A repeated key takes the later value.
        o.value.set(o.key, std::move(done));
      } else {
        o.value.push(std::move(done));
        ++o.index;
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        if (o.value.kind() == J::Map) {
          begin_member(o);
        } else {
          path_.emplace_back(o.index);
        }
        break;
      }
      ++pos_;  // the closing bracket
      // The value must be moved out before pop_back, which destroys the entry `o` refers to.
      done = std::move(o.value);
      open.pop_back();
    }
  }
}

// The position must be on an opening brace; both callers peek for it first.
J::Members Dec::map() {
  J j = any();
  return std::move(j.members());
}

// A null gives neither map nor error. Invalid text or a wrong type gives an empty map with an
// error, and a number out of range gives the full map with an error.
MapResult unmarshal_map(std::string_view text) {
  if (auto ok = check_valid(text); !ok) return {J::Members{}, ok.error()};
  Dec d(text);
  d.skip_space();
  const char c = d.peek();
  if (c == 'n') return {std::nullopt, std::nullopt};
  if (c == '{') {
    J::Members m = d.map();
    return {std::move(m), d.error()};
  }
  return {J::Members{}, std::string("json: cannot unmarshal ") + kind_of(c) +
                            " into Go value of type map[string]interface {}"};
}

// Invalid text or a value that is not a list gives no list. A wrong element only leaves a null in
// its place, so later elements keep their indexes.
SliceResult unmarshal_map_slice(std::string_view text) {
  if (auto ok = check_valid(text); !ok) return {std::nullopt, ok.error()};
  Dec d(text);
  d.skip_space();
  const char c = d.peek();
  if (c == 'n') return {std::nullopt, std::nullopt};
  if (c != '[') {
    return {std::nullopt, std::string("json: cannot unmarshal ") + kind_of(c) +
                              " into Go value of type []map[string]interface {}"};
  }
  d.advance();
  J::Items list;
  d.skip_space();
  if (d.peek() == ']') return {std::move(list), std::nullopt};
  for (std::size_t index = 0;; ++index) {
    d.skip_space();
    const char e = d.peek();
    d.path().emplace_back(index);
    if (e == '{') {
      list.push_back(J::map(d.map()));
    } else {
      if (e != 'n') {
        // Saved before any() walks the element, so the type error comes ahead of a range error
        // inside it: [[1e400]] reports the array at .0.
        d.save(std::string("json: cannot unmarshal ") + kind_of(e) + " into " + d.place() +
               " of type map[string]interface {}");
      }
      (void)d.any();  // skipped; an error is already saved unless it was null
      list.push_back(J::null());
    }
    d.path().pop_back();
    d.skip_space();
    // In validated text, anything but a comma here is the closing bracket.
    if (d.peek() != ',') break;
    d.advance();
  }
  return {std::move(list), d.error()};
}

}  // namespace accel::gojsonv
