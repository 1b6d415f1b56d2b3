/*
 * Merges a look and the shell's defaults into a configuration object by one recursive walk. Apply
 * narrows the defaults to the root keys and hands them to an applier, whose walk and visit call
 * each other once per nested object. The path of the key in hand grows and shrinks with that
 * recursion and names the entries of the result, which Apply moves out at the end.
 */
#include "nexil/look/apply.h"

#include <algorithm>

namespace nexil::look {

namespace {

// Number and Native share one name, so the type check in visit lets either replace the other.
std::string_view kindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Number:
    case Value::Kind::Native:
      return "a number";
    case Value::Kind::Bool:
      return "true or false";
    case Value::Kind::Array:
      return "a list";
    case Value::Kind::String:
      return "text";
    case Value::Kind::Object:
      return "an object";
    case Value::Kind::Null:
      break;
  }
  return "null";
}

std::string dotted(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    if (!out.empty()) out += '.';
    out += k;
  }
  return out;
}

class applier {
 public:
  Applied result;

  // `cur` takes what `lk` sets and, below the keys `lk` leaves out, what
  // `def` holds.
  void walk(Object& cur, const Object* def, const Object* lk, bool top) {
    // Default keys come first, then those only the look has. Keys found only in the configuration
    // are not visited and so stay.
    std::vector<std::string> keys;
    if (def) keys = def->Keys();
    if (lk) {
      for (const std::string& k : lk->Keys())
        if (!def || !def->Get(k)) keys.push_back(k);
    }
    for (const std::string& k : keys) {
      path_.push_back(k);
      visit(cur, def, lk, k, top);
      path_.pop_back();
    }
  }

 private:
  void visit(Object& cur, const Object* def, const Object* lk, const std::string& k, bool top) {
    if (top && !isRootKey(k)) {
      result.skips.push_back({k, "not part of a look"});
      return;
    }
    const Value* l = lk ? lk->Get(k) : nullptr;
    if (personal(path_)) {
      if (l) result.skips.push_back({dotted(path_), "yours, kept"});
      return;
    }
    const Value* d = def ? def->Get(k) : nullptr;
    if (d && l && d->kind != Value::Kind::Null && kindName(*l) != kindName(*d)) {
      result.skips.push_back({dotted(path_), "should be " + std::string(kindName(*d))});
      // The refused value gives way to the default: with default 5 and look "big", the skip says
      // "should be a number" and 5 is applied.
      l = nullptr;
    }
    const bool dObject = d && d->kind == Value::Kind::Object;
    const bool lObject = l && l->kind == Value::Kind::Object;
    if (dObject || lObject) {
      Value* existing = cur.Get(k);
      if (existing && existing->kind == Value::Kind::Object) {
        walk(existing->object, dObject ? &d->object : nullptr, lObject ? &l->object : nullptr, false);
        return;
      }
      Object sub;
      walk(sub, dObject ? &d->object : nullptr, lObject ? &l->object : nullptr, false);
      // An object that received nothing is not stored, so refused or personal keys leave no empty
      // object behind.
      if (sub.Len() > 0) cur.Set(k, Value::Of(std::move(sub)));
      return;
    }
    const Value* target = l ? l : d;
    if (!target) return;
    const Value* old = cur.Get(k);
    if (old && Equal(*old, *target)) return;
    // Recorded before Set, because old points into cur.
    result.changes.push_back({dotted(path_), old ? std::optional<Value>(*old) : std::nullopt, *target, !old});
    cur.Set(k, *target);
  }

  std::vector<std::string> path_;
};

}  // namespace

Applied Apply(Object& config, const Object* defaults, const File& look) {
  Object base;
  if (defaults) {
    for (std::string_view key : kRootKeys) {
      if (const Value* v = defaults->Get(key)) base.Set(std::string(key), *v);
    }
  }
  applier a;
  a.walk(config, &base, look.Config ? &*look.Config : nullptr, true);
  return std::move(a.result);
}

}  // namespace nexil::look
