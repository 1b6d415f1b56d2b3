/*
 * Builds the snapshot by reading the shell's surface file, blanking what the configuration
 * switches off, and writing the rest under a name of this process. The caller deletes it through
 * RemoveOnDrop.
 */
#include "accel/palette/switchwall/surface.h"

#include <unistd.h>

#include "accel/palette/publication/atomic_write.h"
#include "base/read_file.h"

namespace accel::switchwall {

using jsonvalue::Value;

namespace {

bool is_false(const Value& config, std::string_view pointer) {
  const Value* v = config.pointer(pointer);
  return v && v->kind() == Value::Kind::Bool && !v->boolean();
}

bool nonempty_text(const Value& doc, std::string_view key) {
  const Value* v = doc.get(key);
  return v && v->is_string() && !v->str().empty();
}

}  // namespace

void RemoveOnDrop::remove() {
  // The cleared path makes a second call, or the destructor after it, do nothing.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

jsonvalue::Result<std::string> surface_snapshot(const std::string& generated, const Value& config) {
  // A file that is missing, unparsable or not an object leaves this empty object.
  Value doc = Value::Object{};
  if (auto bytes = base::read_file(generated + "/nexil-surface.json")) {
    if (auto parsed = jsonvalue::parse(*bytes); parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  bool material_off = is_false(config, "/nexil/appearance/materialForApps");
  bool accent_off = is_false(config, "/nexil/appearance/accentForApps");
  auto& members = doc.members();
  // The generation becomes "stale" only when a non-empty value is about to be blanked, so this
  // must precede the blanking; an accent already "" keeps "g1".
  if (((material_off && nonempty_text(doc, "seed")) || (accent_off && nonempty_text(doc, "accent"))) &&
      members.contains("generation")) {
    members["generation"] = Value("stale");
  }
  if (material_off) {
    members["seed"] = Value("");
    members["roles"] = Value(Value::Object{});
  }
  if (accent_off) members["accent"] = Value("");
  std::string path = generated + "/.nexil-surface-" + std::to_string(::getpid()) + ".snapshot";
  if (auto w = publication::atomic_write(path, jsonvalue::compact(doc), 0600); !w) {
    return std::unexpected(w.error());
  }
  return path;
}

}  // namespace accel::switchwall
