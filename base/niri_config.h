// niri's configuration as both programs change it: the one place that
// builds the paths of its files, and the one way to write them. A writer
// holds niri's lock from its first read to its last rename, and just
// before each rename finds every file it read still holding what it read:
// someone who takes no lock (an editor, a script, an older shell) may have
// changed one meanwhile, and then nothing is written and their text stays.
// The bytes go through base's one writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_writer.h"
#include "base/read_file.h"

namespace base::niri {

// The main file and the directory of the files it may include, relative
// to the configuration directory.
inline constexpr std::string_view kMain = "config.kdl";
inline constexpr std::string_view kDropins = "config.d";
// Far beyond any configuration written by hand or by the shell.
inline constexpr std::size_t kMaxBytes = 4u << 20;
// How long a writer waits for another one to finish.
inline constexpr std::chrono::minutes kLockWait{1};

// <config home>/niri, the config home the caller found (an absolute path),
// or XDG_CONFIG_HOME's by base's rule.
std::string dir_in(std::string_view config_home);
std::string dir();
// A file of that directory by its relative name ("config.kdl",
// "config.d/50-startup.kdl").
std::string file_in(std::string_view config_home, std::string_view name);
std::string file(std::string_view name);
// config.kdl, then every config.d/*.kdl by the bytes of its name.
std::vector<std::string> files_in(std::string_view config_home);

// A file's bytes as a writer compares them, links followed, through the
// bounded reader (a regular file of at most kMaxBytes); none when there
// is nothing at the name.
std::expected<std::optional<std::string>, ReadError> read(const std::string& path);

// "file changed meanwhile, not overwriting it: <path>"
std::string changed_text(std::string_view path);

struct EditError {
  // A file read no longer holds what was read (or can no longer be read):
  // nothing was written.
  std::optional<std::string> changed = std::nullopt;
  // Otherwise the writer's own failure.
  WriteError write{WriteStep::Inspect, 0, {}, {}};
  std::string text() const;
};

// One writer's change: the lock, and what it has read. Reads and writes
// outside an Edit are noted nowhere; one Edit lives at a time.
class Edit {
 public:
  // The lock, in <runtime dir>/nexil else <cache home>/nexil of this
  // process's environment, waited for up to `wait` (base's clock); the
  // lock's own message when a holder kept it past that. Where no lock file
  // can be opened, or its file system knows no locks, the edit goes ahead
  // unlocked and still re-checks what it read.
  // `on_wait` gets the lock's path when the first try finds it held, so a
  // writer can say that it waits.
  static std::expected<Edit, std::string> begin(std::chrono::milliseconds wait = kLockWait,
                                                const std::function<void(const std::string& path)>& on_wait = {});
  // The same with XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME as the caller's
  // own environment holds them (empty for unset), for a program that
  // keeps one apart from the process's.
  static std::expected<Edit, std::string> begin_in(const std::string& runtime, const std::string& cache,
                                                   const std::string& home,
                                                   std::chrono::milliseconds wait = kLockWait,
                                                   const std::function<void(const std::string& path)>& on_wait = {});
  Edit(Edit&& other) noexcept;
  Edit& operator=(Edit&&) = delete;
  Edit(const Edit&) = delete;
  Edit& operator=(const Edit&) = delete;
  ~Edit();
  bool locked() const { return fd_ >= 0; }
  // The edit that lives now, for code deep inside it; none outside one.
  static const Edit* live();

  // read(), noted (the first read of a path counts).
  std::expected<std::optional<std::string>, ReadError> read(const std::string& path) const;
  // The first file noted that no longer holds what was noted.
  std::optional<std::string> changed() const;
  // write_file once nothing noted has changed, checked again just before
  // the rename (and before the write, for one made in place); the
  // caller's own verify runs after. What was written is noted as read.
  std::expected<void, EditError> write(const std::string& path, std::string_view bytes,
                                       WriteOptions options = {}) const;
  // remove_file once nothing noted has changed; the name is then noted
  // absent.
  std::expected<void, EditError> remove(const std::string& path) const;

 private:
  explicit Edit(int fd);
  int fd_ = -1;
  bool live_ = false;
};

// The live edit where one lives, else one begun for the caller's own
// change (Edit::begin's answer when that fails): for a writer that may be
// reached from inside a larger edit or on its own.
class EditScope {
 public:
  static std::expected<EditScope, std::string> join(std::chrono::milliseconds wait = kLockWait);
  const Edit& operator*() const { return own_ ? *own_ : *live_; }
  const Edit* operator->() const { return &**this; }

 private:
  const Edit* live_ = nullptr;
  std::optional<Edit> own_;
};

// For readers deep inside an edit that see a file by other means: what
// the live Edit notes of `path` (kept only where nothing is noted yet,
// unless `replace`); nothing while no Edit lives.
void note_read(std::string_view path, std::optional<std::string> bytes, bool replace);
// Edit::changed() of the live Edit; none while no Edit lives.
std::optional<std::string> changed_since_read();

namespace detail {
// Test builds only: runs inside each write just before what was read is
// checked again, with the path being written; a test changes a file there
// to see the write refuse. An empty function removes it.
void set_recheck_hook(std::function<void(const std::string& path)> hook);
}  // namespace detail

}  // namespace base::niri
