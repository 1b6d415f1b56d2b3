/*
 * Reads theming manifests from disk, works out which files each one refers to, and judges whether
 * a target can run. Load stamps each manifest with its file name and path, All strings the
 * directories together and Find picks one by id. Inspect then adds the resolved paths to a copy,
 * and Doctor builds on Inspect to add a status. The stamped manifestPath is the link back to the
 * source directory: it decides whether a manifest is the payload's or a shell module's. Nothing is
 * cached, so each Find lists and parses the directories again.
 */
#include "nexil/theme/targets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/session/env.h"
#include "nexil/theme/accel_path.h"
#include "nexil/theme/apply.h"

namespace nexil::theme {

namespace {

using look::Object;
using look::Value;

// A manifest is a few kilobytes; far more is no manifest. The shell's
// configuration runs to some hundred kilobytes.
constexpr std::size_t kManifestBytes = 4 << 20;
constexpr std::size_t kConfigBytes = 16 << 20;

// stat follows links, so a dangling link counts as absent, while a directory counts as present.
bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The pointer leads into the object, so it is good only while that object lives unchanged. Null
// covers both an absent key and a value of another kind.
const std::string* stringOf(const Object& o, std::string_view key) {
  const Value* v = o.Get(key);
  return v && v->kind == Value::Kind::String ? &v->text : nullptr;
}

// Folds an absent key, a value of another kind and an empty string into "", so callers need to
// test only for emptiness.
std::string textOf(const Object& o, std::string_view key) {
  const std::string* s = stringOf(o, key);
  return s ? *s : "";
}

// The entries of a directory, sorted byte-wise; none when it cannot be
// listed.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order. Sorting fixes which manifest Find meets first when two share an id.
  std::sort(names.begin(), names.end());
  return names;
}

// A manifest without a path counts as the payload's. Both sides are cleaned so that a doubled
// slash does not make one directory look like two.
bool payloadManifest(const Object& manifest, const TargetDirs& dirs) {
  const std::string path = textOf(manifest, "manifestPath");
  return path.empty() || base::clean_path(base::dir_name(path)) == base::clean_path(dirs.TargetsDir);
}

// One string and a list of strings are both accepted. Items of another kind are dropped, and any
// other kind of value gives no names.
std::vector<std::string> inputNames(const Object& manifest) {
  std::vector<std::string> names;
  const Value* inputs = manifest.Get("inputs");
  if (!inputs) return names;
  if (inputs->kind == Value::Kind::String) names.push_back(inputs->text);
  if (inputs->kind == Value::Kind::Array) {
    for (const Value& item : inputs->items) {
      if (item.kind == Value::Kind::String) names.push_back(item.text);
    }
  }
  return names;
}

}  // namespace

std::vector<Object> Load(const std::string& directory) {
  std::vector<Object> out;
  for (const std::string& name : entries(directory)) {
    if (!name.ends_with(".json")) continue;
    const std::string path = base::join_path(directory, name);
    // A link to a manifest is followed, but a directory that happens to be named like one is
    // refused.
    auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kManifestBytes});
    if (!bytes) continue;
    auto value = look::Parse(*bytes);
    if (!value || value->kind != Value::Kind::Object) continue;
    Object manifest = std::move(value->object);
    // Only presence is tested, so a `manifest` of 7 stays 7. A manifestPath kept here is also the
    // one modulesFor resolves from later.
    if (!manifest.Get("manifest")) manifest.Set("manifest", Value::String(name));
    if (!manifest.Get("manifestPath")) manifest.Set("manifestPath", Value::String(path));
    out.push_back(std::move(manifest));
  }
  return out;
}

std::vector<Object> All(const TargetDirs& dirs) {
  std::vector<Object> out = Load(dirs.TargetsDir);
  if (dirs.ShellModulesDir.empty()) return out;
  for (const std::string& module : entries(dirs.ShellModulesDir)) {
    const std::string targets = base::join_path(base::join_path(dirs.ShellModulesDir, module), "colors/targets");
    // Most kinds of module need no special case: without a colors/targets directory, Load returns
    // an empty list.
    for (Object& manifest : Load(targets)) out.push_back(std::move(manifest));
  }
  return out;
}

std::optional<Object> Find(const std::string& id, const TargetDirs& dirs) {
  for (Object& manifest : All(dirs)) {
    const std::string* own = stringOf(manifest, "id");
    // The loop variable is a reference into a temporary list, so the move hands the manifest over
    // instead of copying it. The payload's come first in All and therefore win over a shell
    // module's of the same id.
    if (own && *own == id) return std::move(manifest);
  }
  return std::nullopt;
}

std::string modulesFor(const Object& manifest, const TargetDirs& dirs) {
  if (payloadManifest(manifest, dirs)) return dirs.ModulesDir;
  // With /elsewhere/colors/targets/x.json the directory is /elsewhere/colors/targets, its parent
  // /elsewhere/colors, and the result /elsewhere/colors/modules.
  const std::string targets = base::clean_path(base::dir_name(textOf(manifest, "manifestPath")));
  return base::join_path(base::dir_name(targets), "modules");
}

std::string join(const std::string& dir, const std::string& name) {
  if (name.starts_with('/')) return base::clean_path(name);
  return base::clean_path(base::join_path(dir, name));
}

std::string generatedDir() {
  // The palette is written under the state home, so that is where the
  // targets read it.
  return base::xdg_dir("XDG_STATE_HOME") + "/quickshell/user/generated";
}

Object Inspect(const Object& manifest, const TargetDirs& dirs) {
  Object out = manifest;
  const std::string id = textOf(manifest, "id");
  const std::string native = textOf(manifest, "native");
  const std::string module = textOf(manifest, "module");
  const std::string manifestPath = textOf(manifest, "manifestPath");
  // All four conditions must hold. Unlike payloadManifest, this makes no allowance for a manifest
  // without a path.
  const bool nativeTarget = !native.empty() && native == id && module.empty() &&
                            base::clean_path(base::dir_name(manifestPath)) == base::clean_path(dirs.TargetsDir);
  if (nativeTarget) {
    const std::string accel = AccelPath(session::NewEnv(base::proc::Environment()));
    // One answer fills both flags, so Doctor reports a refused native target as a missing module,
    // not as one that is not executable.
    const bool offered = capability(accel, {"app-target-native", "--capability", native}, "app-target-native-v1");
    out.Set("modulePath", Value::String(accel));
    out.Set("moduleExists", Value::Bool(offered));
    out.Set("moduleExecutable", Value::Bool(offered));
  } else {
    const std::string path = module.empty() ? "" : join(modulesFor(manifest, dirs), module);
    struct stat st {};
    const bool found = !path.empty() && ::stat(path.c_str(), &st) == 0;
    out.Set("modulePath", Value::String(path));
    out.Set("moduleExists", Value::Bool(found));
    // Any one execute bit is enough: 0700 passes, 0644 does not. The mode is read only when stat
    // has filled it.
    out.Set("moduleExecutable", Value::Bool(found && (st.st_mode & 0111) != 0));
  }
  std::vector<Value> resolved;
  const std::string generated = generatedDir();
  for (const std::string& name : inputNames(manifest)) {
    Object input;
    const std::string path = join(generated, name);
    input.Set("name", Value::String(name));
    input.Set("path", Value::String(path));
    input.Set("exists", Value::Bool(exists(path)));
    resolved.push_back(Value::Of(std::move(input)));
  }
  out.Set("resolvedInputs", Value::Array(std::move(resolved)));
  return out;
}

std::optional<Value> LoadConfig(const std::string& path) {
  auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kConfigBytes});
  if (!bytes) return std::nullopt;
  auto value = look::Parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Object Doctor(const Object& manifest, const std::optional<Value>& config, const TargetDirs& dirs) {
  Object out = Inspect(manifest, dirs);
  const std::string key = textOf(manifest, "configKey");
  const Value* found = nullptr;
  if (!key.empty() && config) {
    // Follows the dotted key one object at a time. For "a.b" the first dot is at 1, so the segment
    // is "a" and `at` becomes 2; no further dot is found, so "b" is the last. A missing member, or
    // a step into something that is no object, leaves null and ends the loop. The pointer stays
    // inside `config`, so changes to `out` do not disturb it.
    found = &*config;
    for (std::size_t at = 0; found;) {
      const std::size_t dot = key.find('.', at);
      const std::string segment = key.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      found = found->kind == Value::Kind::Object ? found->object.Get(segment) : nullptr;
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
  }
  std::vector<Value> problems, warnings;
  // Inspect sets these keys on both of its branches, which is why the lookups here are
  // dereferenced without a null check. Removing a Set there would break this.
  const bool moduleExists = out.Get("moduleExists")->isTrue();
  if (!moduleExists) problems.push_back(Value::String("module file is missing"));
  if (moduleExists && !out.Get("moduleExecutable")->isTrue()) {
    warnings.push_back(Value::String("module file is not executable"));
  }
  std::string missing;
  for (const Value& input : out.Get("resolvedInputs")->items) {
    if (input.object.Get("exists")->isTrue()) continue;
    if (!missing.empty()) missing += ", ";
    missing += input.object.Get("name")->text;
  }
  if (!missing.empty()) warnings.push_back(Value::String("missing generated inputs: " + missing));
  // Only a boolean false closes the gate. An absent key, null or a value of another kind passes
  // without a warning.
  if (found && found->kind == Value::Kind::Bool && !found->boolean) {
    warnings.push_back(Value::String("config gate disabled: " + key + "=false"));
  }
  // Must be chosen before the two lists are moved into `out` below, since it depends on whether
  // they are empty.
  const char* status = !problems.empty() ? "error" : !warnings.empty() ? "warn" : "ok";
  out.Set("status", Value::String(status));
  out.Set("problems", Value::Array(std::move(problems)));
  out.Set("warnings", Value::Array(std::move(warnings)));
  out.Set("configValue", found ? *found : Value{});
  return out;
}

std::string DefaultConfig() {
  const std::string config = base::xdg_dir("XDG_CONFIG_HOME");
  const std::string current = base::join_path(config, "nexil/config.json");
  const std::string older = base::join_path(config, "vivid-lattice/config.json");
  struct stat st {};
  // lstat looks at the link itself; stat would report what it leads to, and S_ISLNK would never
  // hold.
  const bool olderLink = ::lstat(older.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // A link gives way whenever the current file exists. A link with no current file beside it is
  // still used if it leads to something. When neither path exists, the current one is returned.
  if ((olderLink && exists(current)) || !exists(older)) return current;
  return older;
}

}  // namespace nexil::theme
