// The snapshot store: a directory of snapshots, each a copy of everything
// an update or a rollback may replace (the installed runtime, the shell's
// settings and version records, the niri configuration, the desktop items,
// a hub checkpoint, the prebuilt links and the nexil program itself).
// A snapshot is built in a `.snapshot-*` directory and appears under its
// id only when it is complete and flushed; the lease file `.snapshot.lock`
// keeps creations and restores apart across processes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::installer {

// snapshot.json. Written indented in encoding/json's form, keys in field
// order, `native_restore` only when true.
struct snapshotMetadata {
  int Schema = 0;                 // "schema"
  std::string ID;                 // "id"
  std::string Created;            // "created_at", RFC 3339 with the local offset
  std::string Before;             // "commit_before"
  std::string After;              // "commit_after"
  std::string Version;            // "version_before"
  std::string Reason;             // "reason"
  std::string Description;        // "description"
  bool NativeRestore = false;     // "native_restore"
};

// The file's bytes (two-space indent, one final line feed).
std::string encodeSnapshotMetadata(const snapshotMetadata& m);
// Keys matched exactly as encoding/json does (case-insensitively), unknown
// keys ignored; none when it does not decode as the record.
std::optional<snapshotMetadata> decodeSnapshotMetadata(std::string_view bytes);

struct snapshotRequest {
  std::string Dir;
  std::string Profile;
  std::string Pins;
  std::string ConfigHome;
  std::string StateHome;
  std::string DataHome;
  std::string CLI;
  std::string ExpectedRegistry;
  std::int64_t Keep = 0;
  snapshotMetadata Meta;  // Before, After, Version, Reason, Description
};

struct savedSnapshot {
  std::string name;
  struct stat info {};  // the directory as listed (lstat)
  bool owned = false;
  snapshotMetadata meta;
};

// `nexil cli snapshot …`, the words after `snapshot`.
int SnapshotCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err);

// Makes one snapshot; the new id. Copy progress and the retention warning
// go to `log`.
std::expected<std::string, prebuilt::Error> createSnapshot(const prebuilt::Context& ctx, base::proc::Writer& log,
                                                           const snapshotRequest& request);

// The snapshots, ordered by creation (created_at; the directory's mtime
// when that does not parse), equal times by name, newest first. Empty when
// `dir` does not exist.
std::expected<std::vector<savedSnapshot>, prebuilt::Error> snapshotList(const std::string& dir);
std::expected<std::vector<savedSnapshot>, prebuilt::Error> snapshots(const payload::Root& dir);

// The lease, held until the returned file is closed; polls every 50 ms
// until `ctx` ends (callers give it a 10 s limit).
std::expected<payload::File, prebuilt::Error> snapshotLease(const prebuilt::Context& ctx, const payload::Root& dir);

// Removes owned snapshots beyond the `keep` newest, never `current`.
std::expected<void, prebuilt::Error> pruneSnapshots(const payload::Root& dir, std::int64_t keep,
                                                    std::string_view current);

// Whether the saved version.json `record` belongs to `meta`.
std::expected<void, prebuilt::Error> validateSnapshotVersion(std::string_view record, const snapshotMetadata& meta);

// Copies one file into a snapshot (`permission` 0: the source's bits).
std::expected<void, prebuilt::Error> copySnapshotFile(const std::string& source, const std::string& destination,
                                                      bool optional, mode_t permission);

// rsync -a [--exclude=.vl-manifest] -- SRC/ DST/, its output to `log`.
std::expected<void, prebuilt::Error> snapshotDirectory(const prebuilt::Context& ctx, const std::string& source,
                                                       const std::string& destination, bool legacy,
                                                       base::proc::Writer& log);

// The pin manifest the user commands record links for.
std::string snapshotPins(const doctor::Env& env);

// The identity a restore compares: absent, or device, inode, type and
// permission bits, size, mtime and ctime (with nanoseconds).
struct restoreIdentity {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
};
restoreIdentity identityOf(const struct stat& st);
bool sameRestoreIdentity(const restoreIdentity& a, const restoreIdentity& b);

struct restoreRead {
  std::string bytes;
  restoreIdentity identity;  // not present: absent and allowed
};

// One regular file of at most 64 MiB, opened without following a final
// link and without blocking, re-checked after the read.
std::expected<restoreRead, prebuilt::Error> readRestoreFile(const std::string& path, bool allowMissing);

// The first line of <dir>/VERSION, trimmed; empty when it cannot be read.
std::string Version(const std::string& dir);
// git -C <dir> <args…>: standard output trimmed; empty on any failure.
std::string git(const std::string& dir, std::span<const std::string> args);

}  // namespace nexil::installer
