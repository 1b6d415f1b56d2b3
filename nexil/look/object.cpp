#include "nexil/look/object.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::look {

const Value* Object::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

Value* Object::Get(std::string_view key) {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void Object::Set(const std::string& key, Value value) {
  auto [it, added] = values_.insert_or_assign(key, std::move(value));
  if (added) keys_.push_back(key);
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::Number(std::string text) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::move(text);
  return v;
}

Value Value::Native(std::int64_t n) {
  Value v;
  v.kind = Kind::Native;
  v.text = std::to_string(n);
  return v;
}

Value Value::Native(double d) {
  if (!std::isfinite(d)) return Value{};
  Value v;
  v.kind = Kind::Native;
  v.text = gofmt::Marshal(nlohmann::ordered_json(d));
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::Of(Object object) {
  Value v;
  v.kind = Kind::Object;
  v.object = std::move(object);
  return v;
}

namespace {

// The writer, Equal and the tree's own destruction walk it recursively; a
// settings file never nests anywhere near this deep.
constexpr std::size_t kMaxDepth = 1000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offending byte as the reader names it: in single quotes, escaped
// where it is not printable.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string one;
  base::utf8::append(one, static_cast<unsigned char>(c));
  std::string q = gofmt::Quote(one);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::expected<Value, std::string> read() {
    enum class Want { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd };
    struct Open {
      Value value;
      std::string key;
    };
    std::vector<Open> open;
    Want want = Want::Value;
    for (;;) {
      skipSpace();
      if (i_ == s_.size()) {
        return std::unexpected(std::string(open.empty() && want == Want::Value ? "EOF" : "unexpected EOF"));
      }
      const char c = s_[i_];
      Value done;
      bool complete = false;
      switch (want) {
        case Want::Value:
        case Want::ValueOrEnd:
          if (want == Want::ValueOrEnd && c == ']') {
            ++i_;
            done = std::move(open.back().value);
            open.pop_back();
            complete = true;
            break;
          }
          if (c == '{' || c == '[') {
            if (open.size() >= kMaxDepth) return std::unexpected(std::string("exceeded max depth"));
            ++i_;
            Open o;
            o.value.kind = c == '{' ? Value::Kind::Object : Value::Kind::Array;
            open.push_back(std::move(o));
            want = c == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
            continue;
          }
          if (auto v = scalar(); !v) {
            return std::unexpected(v.error());
          } else {
            done = std::move(*v);
          }
          complete = true;
          break;
        case Want::Key:
        case Want::KeyOrEnd:
          if (want == Want::KeyOrEnd && c == '}') {
            ++i_;
            done = std::move(open.back().value);
            open.pop_back();
            complete = true;
            break;
          }
          if (c != '"') return std::unexpected(invalid(c, "looking for beginning of object key string"));
          open.back().key.clear();
          if (auto r = string(open.back().key); !r) return std::unexpected(r.error());
          want = Want::Colon;
          continue;
        case Want::Colon:
          if (c != ':') return std::unexpected(invalid(c, "after object key"));
          ++i_;
          want = Want::Value;
          continue;
        case Want::CommaOrEnd: {
          const bool list = open.back().value.kind == Value::Kind::Array;
          if (c == ',') {
            ++i_;
            want = list ? Want::Value : Want::Key;
            continue;
          }
          if (c != (list ? ']' : '}')) {
            return std::unexpected(invalid(c, list ? "after array element" : "after object key:value pair"));
          }
          ++i_;
          done = std::move(open.back().value);
          open.pop_back();
          complete = true;
          break;
        }
      }
      if (!complete) continue;
      if (open.empty()) {
        skipSpace();
        if (i_ != s_.size()) return std::unexpected(std::string("more after the JSON value"));
        return done;
      }
      Open& into = open.back();
      if (into.value.kind == Value::Kind::Array) {
        into.value.items.push_back(std::move(done));
      } else {
        into.value.object.Set(into.key, std::move(done));
      }
      want = Want::CommaOrEnd;
    }
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  static std::string invalid(char c, std::string_view context) {
    return "invalid character " + quoteChar(c) + " " + std::string(context);
  }
  std::string cutOrInvalid(std::string_view context) const {
    if (i_ >= s_.size()) return "unexpected EOF";
    return invalid(s_[i_], context);
  }

  std::expected<Value, std::string> scalar() {
    const char c = s_[i_];
    if (c == '"') {
      Value v;
      v.kind = Value::Kind::String;
      if (auto r = string(v.text); !r) return std::unexpected(r.error());
      return v;
    }
    if (c == '-' || isDigit(c)) return number();
    if (c == 't') return literal("true", Value::Bool(true));
    if (c == 'f') return literal("false", Value::Bool(false));
    if (c == 'n') return literal("null", Value{});
    return std::unexpected(invalid(c, "looking for beginning of value"));
  }

  std::expected<Value, std::string> literal(std::string_view word, Value v) {
    for (std::size_t k = 0; k < word.size(); ++k, ++i_) {
      if (i_ >= s_.size()) return std::unexpected(std::string("unexpected EOF"));
      if (s_[i_] != word[k]) {
        return std::unexpected(invalid(s_[i_], "in literal " + std::string(word) + " (expecting " +
                                                   quoteChar(word[k]) + ")"));
      }
    }
    return v;
  }

  std::expected<Value, std::string> number() {
    const std::size_t start = i_;
    auto digits = [&] {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    };
    if (s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (i_ < s_.size() && isDigit(s_[i_])) {
      digits();
    } else {
      return std::unexpected(cutOrInvalid("in numeric literal"));
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return std::unexpected(cutOrInvalid("after decimal point in numeric literal"));
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return std::unexpected(cutOrInvalid("in exponent of numeric literal"));
      digits();
    }
    return Value::Number(std::string(s_.substr(start, i_ - start)));
  }

  // A string literal at i_, decoded with each bad byte as U+FFFD.
  std::expected<void, std::string> string(std::string& out) {
    const std::size_t start = i_;
    if (gofmt::ReadString(s_, i_, out)) return {};
    // Say why: walk the literal again to the byte that stopped it.
    std::size_t k = start + 1;
    while (k < s_.size()) {
      const char c = s_[k];
      if (static_cast<unsigned char>(c) < 0x20) return std::unexpected(invalid(c, "in string literal"));
      if (c == '"') break;
      if (c != '\\') {
        ++k;
        continue;
      }
      if (++k >= s_.size()) break;
      const char e = s_[k];
      if (e == 'u') {
        for (int h = 1; h <= 4; ++h) {
          if (k + h >= s_.size()) return std::unexpected(std::string("unexpected EOF"));
          if (!isHex(s_[k + h])) return std::unexpected(invalid(s_[k + h], "in \\u hexadecimal character escape"));
        }
        k += 5;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return std::unexpected(invalid(e, "in string escape code"));
      }
      ++k;
    }
    return std::unexpected(std::string("unexpected EOF"));
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The shell's writer: controls as \b \f \n \r \t or lower-case \u00xx,
// U+2028 and U+2029 escaped, a bad byte as U+FFFD, everything else raw.
void escape(std::string& out, std::string_view s) { gofmt::AppendText(out, s); }

void write(std::string& out, const Value& v, std::string& indent);

void writeObject(std::string& out, const Object& o, std::string& indent) {
  out += "{\n";
  indent += "    ";
  const auto& keys = o.Keys();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    out += indent;
    escape(out, keys[k]);
    out += ": ";
    write(out, *o.Get(keys[k]), indent);
    if (k + 1 < keys.size()) out += ',';
    out += '\n';
  }
  indent.resize(indent.size() - 4);
  out += indent;
  out += '}';
}

void write(std::string& out, const Value& v, std::string& indent) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Value::Kind::Number:
    case Value::Kind::Native:
      out += v.text;
      return;
    case Value::Kind::String:
      escape(out, v.text);
      return;
    case Value::Kind::Array:
      out += "[\n";
      indent += "    ";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        out += indent;
        write(out, v.items[k], indent);
        if (k + 1 < v.items.size()) out += ',';
        out += '\n';
      }
      indent.resize(indent.size() - 4);
      out += indent;
      out += ']';
      return;
    case Value::Kind::Object:
      writeObject(out, v.object, indent);
      return;
  }
}

bool asDouble(const std::string& text, double& d) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, d);
  return ec == std::errc() && p == end;
}

}  // namespace

std::expected<Value, std::string> Parse(std::string_view text) { return Reader(text).read(); }

std::string Format(const Value& value) {
  std::string out, indent;
  write(out, value, indent);
  out += '\n';
  return out;
}

std::string Format(const Object& object) {
  std::string out, indent;
  writeObject(out, object, indent);
  out += '\n';
  return out;
}

std::string Compact(const Value& value) {
  std::string text = Format(value);
  text.pop_back();
  if (auto compact = gofmt::Compact(text, gofmt::HTML::Keep)) return *compact;
  return text;
}

bool Equal(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.boolean == b.boolean;
    case Value::Kind::Number: {
      if (a.text == b.text) return true;
      double x = 0, y = 0;
      return asDouble(a.text, x) && asDouble(b.text, y) && x == y;
    }
    case Value::Kind::String:
    case Value::Kind::Native:
      return a.text == b.text;
    case Value::Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t k = 0; k < a.items.size(); ++k) {
        if (!Equal(a.items[k], b.items[k])) return false;
      }
      return true;
    case Value::Kind::Object:
      if (a.object.Len() != b.object.Len()) return false;
      for (const std::string& key : a.object.Keys()) {
        const Value* other = b.object.Get(key);
        if (other == nullptr || !Equal(*a.object.Get(key), *other)) return false;
      }
      return true;
  }
  return false;
}

std::string Plain(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.boolean ? "true" : "false";
    case Value::Kind::Number:
    case Value::Kind::Native:
    case Value::Kind::String:
      return v.text;
    default:
      return Compact(v);
  }
}

void Set(Object& object, Value value, const std::vector<std::string>& keys) {
  if (keys.empty()) throw std::invalid_argument("look::Set needs at least one key");
  Object* at = &object;
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    Value* member = at->Get(keys[k]);
    if (member == nullptr || member->kind != Value::Kind::Object) {
      at->Set(keys[k], Value::Of(Object{}));
      member = at->Get(keys[k]);
    }
    at = &member->object;
  }
  at->Set(keys.back(), std::move(value));
}

}  // namespace nexil::look
