// The one writer of files that other programs read. A file is replaced
// whole: the bytes go to a new sibling, which is synced and renamed over
// the old name, so a reader (or a crash) sees the old file or the new one,
// never half of either.
//
// The temporary is "<prefix><pid>.<random>.tmp" beside the target (prefix
// ".<name>." unless the caller gives one), created O_EXCL|O_NOFOLLOW; it is
// removed on every failure, and a write removes the ones of earlier runs
// whose process no longer exists.
//
// Steps, for the fault seam (base/fault.h, point "file_writer"): 1 the
// temporary created, 2 written, 3 synced and closed, 4 renamed. A fault
// stops there as a crash would: the temporary is left behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class WriteMode {
  // Always through a temporary and a rename. A symbolic link is followed
  // to the file it leads to (which is replaced); anything there but a
  // regular file is refused.
  Replace,
  // What opening the path for writing and writing would do, done by a
  // rename where nobody can tell the difference: the target is absent, or
  // a regular file with one link, owned by this process's user, that it
  // could open for writing. A file it could not open fails with that
  // open's errno. Everything else (a link, which is written through, a
  // device, a FIFO, a file with other links or of another owner, a
  // directory that refuses the temporary or the rename) is written in
  // place: opened O_TRUNC|O_CREAT and written.
  Direct,
};

struct WriteOptions {
  WriteMode mode = WriteMode::Replace;
  // The file holds a user's settings or data: the directory is synced too,
  // so the new name survives a crash right after the write.
  bool durable = false;
  // The new bytes are synced before they take the name. A cache rebuilt
  // from its sources whenever it is missing (the QML mirror in the runtime
  // directory) may go without: the rename still shows a reader the old
  // file or the new one, never half of either; only a crash can lose it.
  bool sync = true;
  // A symbolic link at the path is itself replaced by the new file rather
  // than followed.
  bool replace_link = false;
  // Create only: the new file takes the name by a hard link, which fails
  // (EEXIST) when something appeared there meanwhile.
  bool exclusive = false;
  // The new file's mode whatever was there; without it a replaced file
  // keeps its mode (and owner, where allowed) and a new one gets
  // `create_mode` less the umask.
  std::optional<mode_t> file_mode;
  mode_t create_mode = 0666;
  // Replaces ".<name>." at the front of the temporary's name.
  std::string temp_prefix;
  // Names the temporary instead (a file name in the target's directory),
  // for a cache whose own naming other writers share; asked again for a
  // fresh name while the last one exists. Stale temporaries of such names
  // are not looked for.
  std::function<std::string()> temp_name;
  // Runs when the temporary is complete, just before it takes the name; an
  // error leaves the target as it was and is returned as the write's.
  std::function<std::expected<void, std::string>()> verify;
};

enum class WriteStep { Inspect, Open, Create, Write, Sync, Close, Verify, Rename, Link, SyncDir, Fault, Remove };

struct WriteError {
  WriteStep step;
  int code = 0;        // errno; 0 when verify refused
  std::string path;    // what the failing call was made on: the temporary, the target or its directory
  std::string reason;  // verify's text
};

// "<step> <path>: <error text>" (or verify's reason).
std::string describe(const WriteError& e);

std::expected<void, WriteError> write_file(const std::string& path, std::string_view bytes,
                                           const WriteOptions& options = {});

struct DirListing;

// Several files written one after another as write_file would, with the
// disk's work overlapped: each direct write through a temporary is made
// and written when added, its bytes sent on their way to the disk; at the
// first commit all of them are synced together, and each takes its name
// only at its own commit, so a run of files waits for the disk about
// once instead of once per file. Nothing of a
// file shows before its commit; files take their names in the order they
// are committed, and a failure is the one write_file would have met then.
// What is not committed is discarded with its temporary.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  std::size_t add(std::string path, std::string bytes, WriteOptions options = {});
  // add() in two steps: what it does before the bytes (the target looked
  // at, stale temporaries cleared, the temporary created) done now, and
  // the bytes given by fill() before the job's commit. The first step can
  // then run while the bytes are still being made, on another thread, if
  // nothing else uses the batch meanwhile. A job never filled is
  // discarded with the batch.
  std::size_t reserve(std::string path, WriteOptions options = {});
  void fill(std::size_t job, std::string bytes);
  std::expected<void, WriteError> commit(std::size_t job);

 private:
  struct Job;
  void sync_prepared();
  std::vector<std::unique_ptr<Job>> jobs_;
  std::unique_ptr<DirListing> listing_;
  bool synced_ = false;
};

namespace detail {
// Whether the files open at `fds` lie on one file system whose sync of one
// file commits everything written before it (its journal as a whole).
bool one_commit_syncs_all(std::span<const int> fds);
}  // namespace detail

// The removal path of the same writer: the name itself taken away (a
// symbolic link is removed, never followed), a name already gone counting
// as removed, then the directory synced so the removal survives a crash.
std::expected<void, WriteError> remove_file(const std::string& path);

}  // namespace base
