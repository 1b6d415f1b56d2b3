/*
 * Turns a configuration into a look, and a look into file text and back. Export keeps the root
 * keys, lets delta strip what equals the defaults or is personal, and reads family, design and
 * wallpaper from the unstripped configuration. Bytes writes a format number first and the other
 * fields in a fixed order; Read insists on that number but leaves fields of the wrong kind empty.
 * The tables and patterns are built on first use and only read afterwards.
 */
#include "nexil/look/file.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/clock.h"
#include "base/path.h"

#ifndef NEXIL_LOOK_WALLHAVEN_HOST
// A build may define its own host. It has to be a bare host name, because Link puts the scheme
// before it and the path after it.
#define NEXIL_LOOK_WALLHAVEN_HOST "w.wallhaven.cc"
#endif

namespace nexil::look {

namespace {

using Keys = std::vector<std::string>;

// Whole keys: a prefix covers the setting it names and all below it.
const std::vector<Keys>& personalPrefixes() {
  static const std::vector<Keys> prefixes = {
      {"appearance", "recentThemes"},        {"appearance", "favoriteThemes"},
      {"background", "wallpapersByMonitor"}, {"background", "autoWallpaper"},
      {"background", "multiMonitor"},        {"background", "hideUpscaleNotification"},
      {"nexil", "anime"},                    {"nexil", "wallpaper"},
      {"nexil", "palette"},                  {"lock", "security"},
      {"lock", "launchOnStartup"},           {"lock", "useHyprlock"},
      {"ferrows", "behavior"},
  };
  return prefixes;
}

const RE2& personalLastKey() {
  // Only "path" may match as an ending, so wallpaperPath and iconPATH both count. The other names
  // are anchored at the start too: city matches, cityName does not.
  static const RE2 re("(?i)(path|^pinnedItems|^screenList|^city|^screenCastOutput)$");
  return re;
}

// The string at the key path in the first object that has one.
std::string text(std::initializer_list<const Object*> objects, std::initializer_list<std::string_view> keys) {
  for (const Object* o : objects) {
    const Object* at = o;
    const Value* v = nullptr;
    for (std::string_view k : keys) {
      v = at ? at->Get(k) : nullptr;
      if (!v) break;
      // A value that is no object ends the walk, since the next key then finds nothing.
      at = v->kind == Value::Kind::Object ? &v->object : nullptr;
    }
    // An empty string counts as found, so an empty setting in the configuration hides the default.
    if (v && v->kind == Value::Kind::String) return v->text;
  }
  return {};
}

// The members of `object` that `base` lacks or holds otherwise, personal
// ones left out; an object member only when something below it differs.
Object delta(const Object& object, const Object* base, Keys& path) {
  Object out;
  for (const std::string& key : object.Keys()) {
    // One path vector is shared by the whole recursion. Each push is matched by the pop at the end
    // of the loop, so the caller gets it back unchanged.
    path.push_back(key);
    const Value& value = *object.Get(key);
    const Value* other = base ? base->Get(key) : nullptr;
    // A personal key drops its whole subtree, as nothing below it is visited.
    if (!personal(path)) {
      if (value.kind == Value::Kind::Object) {
        // A base value of another kind counts as missing, so everything non-personal below is
        // kept.
        Object sub = delta(value.object, other && other->kind == Value::Kind::Object ? &other->object : nullptr, path);
        // An object left empty is dropped, even when the base lacks the key.
        if (sub.Len() > 0) out.Set(key, Value::Of(std::move(sub)));
      } else if (!other || !Equal(*other, value)) {
        out.Set(key, value);
      }
    }
    path.pop_back();
  }
  return out;
}

const Value* member(const Object& o, std::string_view key, Value::Kind kind) {
  const Value* v = o.Get(key);
  return v && v->kind == kind ? v : nullptr;
}

std::string stringMember(const Object& o, std::string_view key) {
  const Value* v = member(o, key, Value::Kind::String);
  return v ? v->text : std::string();
}

}  // namespace

bool personal(const Keys& keys) {
  for (const Keys& prefix : personalPrefixes()) {
    // The length is checked first because std::equal would otherwise read past the end of a
    // shorter key path.
    if (keys.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), keys.begin())) return true;
  }
  // The pattern sees only the last key: iconPath is personal, but iconPath.x asked for on its own
  // is not.
  return !keys.empty() && RE2::PartialMatch(keys.back(), personalLastKey());
}

File Export(const Object* config, const Object* defaults) {
  File look;
  look.Made = Time::Local(base::clock::now());
  look.Made.nanos = 0;
  Object root;
  if (config) {
    for (const std::string& key : config->Keys()) {
      if (isRootKey(key)) root.Set(key, *config->Get(key));
    }
  }
  Keys path;
  // wallpaperPath ends in "path" and is left out here; it is taken from the configuration again
  // below.
  look.Config = delta(root, defaults, path);
  look.Family = text({config, defaults}, {"panelFamily"});
  if (look.Family == "nexil") look.Design = text({config, defaults}, {"nexil", "appearance", "design"});
  // The defaults are not consulted, so a stock wallpaper is not recorded as the user's. The link
  // is made before the string is moved away.
  if (std::string wallpaper = text({config}, {"background", "wallpaperPath"}); !wallpaper.empty()) {
    look.Wallpaper.URL = Link(wallpaper);
    look.Wallpaper.Path = std::move(wallpaper);
  }
  return look;
}

std::string Link(std::string_view path) {
  static const RE2 re(R"(^wallhaven-([a-z0-9]{6})\.(jpg|jpeg|png)$)");
  const std::string name = base::base_name(std::string(path));
  std::string id, ext;
  if (!RE2::FullMatch(name, re, &id, &ext)) return {};
  // The first two characters of the id name the folder: ab12cd gives /full/ab/wallhaven-ab12cd.jpg
  // for a jpg.
  return std::string("https://") + NEXIL_LOOK_WALLHAVEN_HOST + "/full/" + id.substr(0, 2) + "/wallhaven-" + id + "." +
         ext;
}

std::string File::Bytes() {
  if (!Config) Config = Object{};
  Object out;
  out.Set("nexilLook", Value::Number("1"));
  if (!Name.empty()) out.Set("name", Value::String(Name));
  out.Set("made", Value::String(Made.RFC3339()));
  out.Set("family", Value::String(Family));
  if (!Design.empty()) out.Set("design", Value::String(Design));
  if (!Wallpaper.Path.empty() || !Wallpaper.URL.empty()) {
    Object w;
    if (!Wallpaper.Path.empty()) w.Set("path", Value::String(Wallpaper.Path));
    if (!Wallpaper.URL.empty()) w.Set("url", Value::String(Wallpaper.URL));
    out.Set("wallpaper", Value::Of(std::move(w)));
  }
  out.Set("config", Value::Of(*Config));
  return Format(out);
}

std::expected<File, std::string> Read(std::string_view bytes) {
  auto value = Parse(bytes);
  if (!value) return std::unexpected("not a look file: " + value.error());
  const Value* version =
      value->kind == Value::Kind::Object ? member(value->object, "nexilLook", Value::Kind::Number) : nullptr;
  if (!version) return std::unexpected(std::string("not a look file (no nexilLook field)"));
  // The number is compared as text, so 1.0 and 0 are refused as well as 2.
  if (version->text != "1")
    return std::unexpected("look format " + version->text + " is newer than this nexil reads (1): update nexil");
  Object& o = value->object;
  File look;
  look.Name = stringMember(o, "name");
  look.Family = stringMember(o, "family");
  look.Design = stringMember(o, "design");
  if (const Value* made = member(o, "made", Value::Kind::String)) {
    // A date that cannot be parsed leaves Made at its zero value and does not fail the read.
    if (auto t = ParseRFC3339(made->text)) look.Made = *t;
  }
  if (const Value* w = member(o, "wallpaper", Value::Kind::Object)) {
    look.Wallpaper.Path = stringMember(w->object, "path");
    look.Wallpaper.URL = stringMember(w->object, "url");
  }
  Value* config = o.Get("config");
  // Config is set in either case, so it is present after every successful read.
  look.Config = config && config->kind == Value::Kind::Object ? std::move(config->object) : Object{};
  return look;
}

}  // namespace nexil::look
