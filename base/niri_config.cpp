/*
 * Reads and changes the niri configuration, refusing a change once a file read earlier differs on
 * disk. An Edit holds the lock's descriptor and registers itself as the process's live edit; while
 * it lives, its reads record the bytes they found in one map shared through seen(). Before write
 * and remove touch the disk they compare that whole map with it, and afterwards they record their
 * own result, so that a later change expects it. EditScope joins a live edit or begins its own.
 */
#include "base/niri_config.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/hooks.h"
#include "base/lock_in.h"
#include "base/path.h"
#include "base/xdg.h"

namespace base::niri {

namespace {

constexpr ReadOptions kRead{.regular_only = true, .follow_link = true, .max_bytes = kMaxBytes};

// What the live edit has seen: the settings pages' editor reads its files
// from deep inside code that knows nothing of the edit, so the record is
// the process's, kept while an Edit lives.
struct Seen {
  // Guards both fields below. It is not recursive, so nothing called while it is held may call
  // seen()'s other users.
  std::mutex mutex;
  const Edit* live = nullptr;
  // What the next change must still find at each path; nullopt stands for a file that was absent.
  std::map<std::string, std::optional<std::string>, std::less<>> bytes;
};

Seen& seen() {
  static Seen s;
  return s;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::function<void(const std::string&)>& recheck_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::expected<void, EditError> refuse(std::string path) { return std::unexpected(EditError{.changed = std::move(path)}); }

}  // namespace

std::string dir_in(std::string_view config_home) { return join_path(config_home, "niri"); }

std::string dir() { return dir_in(xdg_dir("XDG_CONFIG_HOME")); }

std::string file_in(std::string_view config_home, std::string_view name) {
  return join_path(dir_in(config_home), name);
}

std::string file(std::string_view name) { return join_path(dir(), name); }

// The main file comes first, then the .kdl drop-ins sorted by name, since readdir promises no
// order. A drop-in directory that can't be opened just adds nothing.
std::vector<std::string> files_in(std::string_view config_home) {
  std::vector<std::string> out{file_in(config_home, kMain)};
  const std::string dropins = file_in(config_home, kDropins);
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dropins.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name.ends_with(".kdl")) names.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(join_path(dropins, name));
  return out;
}

// A missing file is an answer (nullopt), not an error, so that its absence can be recorded and
// compared like any content.
std::expected<std::optional<std::string>, ReadError> read(const std::string& path) {
  auto bytes = read_file(path, kRead);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().step == ReadError::Step::Open && bytes.error().code == ENOENT) return std::nullopt;
  return std::unexpected(bytes.error());
}

std::string changed_text(std::string_view path) {
  return "file changed meanwhile, not overwriting it: " + std::string(path);
}

std::string EditError::text() const { return changed ? changed_text(*changed) : describe(write); }

void note_read(std::string_view path, std::optional<std::string> bytes, bool replace) {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  if (!s.live) return;
  if (replace) {
    s.bytes.insert_or_assign(std::string(path), std::move(bytes));
  } else if (!s.bytes.contains(path)) {
    // The first read stands: if a file read as "a" becomes "b" and is read again, the record stays
    // "a" and the next write is refused.
    s.bytes.emplace(std::string(path), std::move(bytes));
  }
}

std::optional<std::string> changed_since_read() {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  for (const auto& [path, bytes] : s.bytes) {
    auto now = read(path);
    // A file that can no longer be read counts as changed, as does one that appeared or vanished.
    if (!now || *now != bytes) return path;
  }
  return std::nullopt;
}

Edit::Edit(int fd) : fd_(fd), live_(true) {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  s.bytes.clear();
  s.live = this;
}

// The live pointer must follow the object to its new address, and the emptied source must give up
// both descriptor and liveness, or its destructor would close the lock and clear the records.
Edit::Edit(Edit&& other) noexcept : fd_(other.fd_), live_(other.live_) {
  other.fd_ = -1;
  other.live_ = false;
  if (live_) {
    Seen& s = seen();
    std::lock_guard held(s.mutex);
    s.live = this;
  }
}

// The records go before the descriptor is closed, so they don't outlast the lock.
Edit::~Edit() {
  if (live_) {
    Seen& s = seen();
    std::lock_guard held(s.mutex);
    s.bytes.clear();
    s.live = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
}

const Edit* Edit::live() {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  return s.live;
}

std::expected<Edit, std::string> Edit::begin(std::chrono::milliseconds wait,
                                             const std::function<void(const std::string& path)>& on_wait) {
  return begin_in(env("XDG_RUNTIME_DIR"), env("XDG_CACHE_HOME"), env("HOME"), wait, on_wait);
}

std::expected<Edit, std::string> Edit::begin_in(const std::string& runtime, const std::string& cache,
                                                const std::string& home, std::chrono::milliseconds wait,
                                                const std::function<void(const std::string& path)>& on_wait) {
  // Without a home the lock has no cache place; the runtime one still counts.
  const std::string cache_home = xdg_dir_if_home(cache.c_str(), home_dir(home.c_str()), xdg_default("XDG_CACHE_HOME"));
  auto fd = lock_niri_config(xdg_absolute(runtime.c_str()), cache_home, wait, on_wait);
  if (!fd) return std::unexpected(fd.error());
  return Edit(*fd);
}

std::expected<std::optional<std::string>, ReadError> Edit::read(const std::string& path) const {
  auto bytes = niri::read(path);
  if (bytes) note_read(path, *bytes, false);
  return bytes;
}

std::optional<std::string> Edit::changed() const { return changed_since_read(); }

// Compares the records twice, here and again from the verify callback given to write_file; the
// caller's own verify runs only if nothing moved.
std::expected<void, EditError> Edit::write(const std::string& path, std::string_view bytes,
                                           WriteOptions options) const {
  // Before the write too: one made in place has no moment before a rename.
  if (auto moved = changed()) return refuse(std::move(*moved));
  std::optional<std::string> moved;
  // Taken out first, because the next statement overwrites options.verify.
  auto own = std::move(options.verify);
  options.verify = [&]() -> std::expected<void, std::string> {
    if constexpr (kTestHooks) {
      if (recheck_hook()) recheck_hook()(path);
    }
    moved = changed();
    if (moved) return std::unexpected(changed_text(*moved));
    if (own) return own();
    return {};
  };
  auto done = write_file(path, bytes, options);
  if (!done) {
    // Set only by the callback, so it tells a refusal over a changed file from any other write
    // failure.
    if (moved) return refuse(std::move(*moved));
    return std::unexpected(EditError{.write = std::move(done.error())});
  }
  // What this edit wrote is what its next write must still find.
  note_read(path, std::string(bytes), true);
  return {};
}

std::expected<void, EditError> Edit::remove(const std::string& path) const {
  if (auto moved = changed()) return refuse(std::move(*moved));
  if (auto done = remove_file(path); !done) return std::unexpected(EditError{.write = std::move(done.error())});
  // From here on the file must stay absent: one that reappears refuses the next change.
  note_read(path, std::nullopt, true);
  return {};
}

// A joined edit is only pointed to, so it must outlive the scope, and `wait` goes unused.
// Otherwise own_ holds the new edit, whose lock ends with the scope.
std::expected<EditScope, std::string> EditScope::join(std::chrono::milliseconds wait) {
  EditScope scope;
  scope.live_ = Edit::live();
  if (scope.live_) return scope;
  auto begun = Edit::begin(wait);
  if (!begun) return std::unexpected(std::move(begun.error()));
  scope.own_.emplace(std::move(*begun));
  return scope;
}

namespace detail {
void set_recheck_hook(std::function<void(const std::string& path)> hook) { recheck_hook() = std::move(hook); }
}  // namespace detail

}  // namespace base::niri
