/*
 * Reads, edits and rewrites one JSON settings file, with each edit packed as a function over the
 * parsed document. update_config runs the sequence: check the path, take the lock, check again,
 * read, parse, apply the edit, compare, and hand the new text to atomic_write together with the
 * bytes first read. The lock only keeps out writers that also take it, so those bytes let
 * atomic_write notice the others. The edits built at the end all go through put, which walks or
 * creates the nested objects.
 */
#include "accel/palette/publication/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "accel/palette/publication/atomic_write.h"
#include "accel/palette/publication/internal/fs.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::publication {

namespace {

Result<Value> parse_config(std::string_view bytes) { return jsonvalue::parse(bytes); }

// Non-negative values take the unsigned form and only negative ones the signed form: 10 goes
// through of_unsigned, -1 through of_signed.
jsonvalue::Number integer(std::int64_t v) {
  return v >= 0 ? jsonvalue::Number::of_unsigned(static_cast<std::uint64_t>(v)) : jsonvalue::Number::of_signed(v);
}

}  // namespace

Result<Value> read_config(const std::string& path) {
  auto bytes = detail::read_settings(path);
  if (!bytes) {
    // Only a missing file counts as empty settings; any other read error is returned with the
    // path.
    if (bytes.error().code == ENOENT) return Value(Value::Object{});
    return fail_os(bytes.error().os_code(), path);
  }
  auto doc = parse_config(*bytes);
  if (!doc) return doc;
  if (!doc->is_object()) return fail(ErrorKind::InvalidInput, "config must be an object");
  return doc;
}

Result<LockHandle> lock_config(const std::string& path) {
  const std::string lock = path + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail_os(errno, lock);
  // The handle owns the descriptor before the wait begins, so a timeout leaves nothing for this
  // function to close by hand.
  LockHandle handle(fd, true);
  if (auto held = detail::flock_within(fd, lock, std::chrono::seconds(5)); !held) {
    return std::unexpected(held.error());
  }
  return handle;
}

Result<void> update_config(const std::string& path, const Edit& edit) {
  struct stat st{};
  // The switch never creates config.json.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto held = lock_config(path);
  if (!held) return std::unexpected(held.error());
  // The stat above follows links, so a link to a regular file gets this far and is refused here.
  // This call also refills st under the lock, and its mode is the one the new file gets.
  if (::lstat(path.c_str(), &st) != 0) return fail_os(errno, path);
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidInput, "refusing linked config file");
  auto bytes = detail::read_settings(path);
  if (!bytes) return fail_os(bytes.error().os_code(), path);
  auto doc = parse_config(*bytes);
  if (!doc) return std::unexpected(doc.error());
  // The edit works in place, so a copy is needed to tell whether it changed anything. Values are
  // compared, not text: odd spacing alone never causes a rewrite.
  const Value before = *doc;
  if (auto edited = edit(*doc); !edited) return edited;
  if (*doc == before) return {};
  return atomic_write(path, jsonvalue::pretty(*doc) + "\n", st.st_mode & 07777, std::string_view(*bytes));
}

// A failing call leaves the document as it was: below a null or missing member everything is new,
// so a blocking value can only be met before anything is created. With no names, the document
// itself is replaced.
Result<void> put(Value& document, std::span<const std::string_view> names, Value value) {
  Value* cur = &document;
  for (std::string_view name : names) {
    if (cur->is_null()) *cur = Value(Value::Object{});
    if (!cur->is_object()) return fail(ErrorKind::InvalidInput, "config is not an object at " + std::string(name));
    cur = &cur->members()[std::string(name)];
  }
  *cur = std::move(value);
  return {};
}

Result<void> put(Value& document, std::initializer_list<std::string_view> names, Value value) {
  return put(document, std::span<const std::string_view>(names.begin(), names.size()), std::move(value));
}

std::string number(const Value& document, std::string_view pointer, std::string_view fallback) {
  const Value* v = document.pointer(pointer);
  if (v && v->kind() == Value::Kind::Number) return jsonvalue::number_text(v->number());
  if (v && v->is_string() && !v->str().empty() && v->str() != "null") return v->str();
  return std::string(fallback);
}

Edit per_monitor_edit(std::string monitor, std::int64_t first, std::int64_t last, std::string path) {
  return [monitor = std::move(monitor), first, last, path = std::move(path)](Value& doc) -> Result<void> {
    Value::Array entries;
    if (const Value* old = doc.pointer("/background/wallpapersByMonitor"); old && old->is_array()) {
      // Entries without a text "monitor" are kept. An old value that is not an array is dropped
      // whole.
      for (const Value& e : old->items()) {
        const Value* m = e.get("monitor");
        if (m && m->is_string() && m->str() == monitor) continue;
        entries.push_back(e);
      }
    }
    Value::Object entry;
    entry["monitor"] = Value(monitor);
    entry["path"] = Value(path);
    entry["workspaceFirst"] = Value(integer(first));
    entry["workspaceLast"] = Value(integer(last));
    entries.emplace_back(std::move(entry));
    return put(doc, {"background", "wallpapersByMonitor"}, Value(std::move(entries)));
  };
}

Edit accent_clearing_edit() {
  return [](Value& doc) { return put(doc, {"appearance", "palette", "accentColor"}, Value(std::string())); };
}

Edit wallpaper_and_accent_edit(std::optional<std::string> accent, std::optional<std::string> wallpaper,
                               bool skip_config_write, std::optional<std::string> still) {
  return [accent = std::move(accent), wallpaper = std::move(wallpaper), skip_config_write,
          still = std::move(still)](Value& doc) -> Result<void> {
    if (accent) {
      if (auto r = put(doc, {"appearance", "palette", "accentColor"}, Value(*accent)); !r) return r;
    }
    if (wallpaper && !skip_config_write) {
      if (auto r = put(doc, {"background", "wallpaperPath"}, Value(*wallpaper)); !r) return r;
      // Without a still the empty text is written on purpose, so the thumbnail of an earlier
      // wallpaper does not stay behind.
      std::string thumb = still ? base::utf8::lossy(*still, base::utf8::Replace::MaximalSubpart) : std::string();
      if (auto r = put(doc, {"background", "thumbnailPath"}, Value(std::move(thumb))); !r) return r;
    }
    return {};
  };
}

}  // namespace accel::publication
