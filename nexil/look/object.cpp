#include "nexil/look/object.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace nexil::look {

const Value* Object::get(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it == values.end() ? nullptr : &it->second;
}

void Object::set(const std::string& key, Value value) {
  auto [it, added] = values.insert_or_assign(key, std::move(value));
  if (added) keys.push_back(key);
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

namespace {

// Builds the tree from the parser's events. The integer events carry no
// text; an integer's decimal form is its text unless it was written "-0".
class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return put(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(json::number_integer_t n) { return number(std::to_string(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return number(std::to_string(n)); }
  bool number_float(json::number_float_t, const json::string_t& written) { return number(written); }
  bool string(json::string_t& s) { return put(Value::String(std::move(s))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    Value v;
    v.kind = Value::Kind::Object;
    return open(std::move(v));
  }
  bool key(json::string_t& k) {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Value v;
    v.kind = Value::Kind::Array;
    return open(std::move(v));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Value root;
  std::string error_;

 private:
  bool number(std::string text) {
    Value v;
    v.kind = Value::Kind::Number;
    v.text = std::move(text);
    return put(std::move(v));
  }
  // Values under construction live on `open_` until their end, so no
  // pointer into a growing container is held.
  bool put(Value v) {
    if (open_.empty()) {
      root = std::move(v);
    } else if (open_.back().kind == Value::Kind::Array) {
      open_.back().items.push_back(std::move(v));
    } else {
      open_.back().object.set(keys_.back(), std::move(v));
    }
    return true;
  }
  bool open(Value v) {
    // Go's decoder refuses deeper documents; a value this deep would also
    // outgrow the stack of every walk over it.
    if (open_.size() >= 10000) {
      error_ = "exceeded max depth";
      return false;
    }
    open_.push_back(std::move(v));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return put(std::move(done));
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;
};

void appendJSON(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
      out += nlohmann::json(v.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    case Value::Kind::Array: {
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        appendJSON(out, v.items[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const std::string& k : v.object.keys) {
        if (!first) out += ',';
        first = false;
        appendJSON(out, Value::String(k));
        out += ':';
        appendJSON(out, *v.object.get(k));
      }
      out += '}';
      return;
    }
    default:
      out += Plain(v);
  }
}

}  // namespace

std::expected<Object, ParseError> ParseObject(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &b);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ParseError{e.what()});
  }
  if (!ok) return std::unexpected(ParseError{b.error_});
  if (b.root.kind != Value::Kind::Object) return std::unexpected(ParseError{"", true});
  return std::move(b.root.object);
}

std::string Plain(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.boolean ? "true" : "false";
    case Value::Kind::Number:
    case Value::Kind::String:
      return v.text;
    default: {
      std::string out;
      appendJSON(out, v);
      return out;
    }
  }
}

}  // namespace nexil::look
