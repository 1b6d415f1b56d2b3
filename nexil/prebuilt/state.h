// What the prebuilt writers capture of a file before they work and compare
// again before they publish: the mode word kept in every record, the
// state of one directory entry, and the identity of a directory. Records
// keep these as JSON objects keyed by the field names, in field order.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// The mode word: permission bits low, then the special and type bits at
// fixed places, independent of the system's own S_IF* values.
namespace mode {
inline constexpr std::uint32_t kPerm = 0777;
inline constexpr std::uint32_t kDir = 1u << 31;
inline constexpr std::uint32_t kSymlink = 1u << 27;
inline constexpr std::uint32_t kDevice = 1u << 26;
inline constexpr std::uint32_t kNamedPipe = 1u << 25;
inline constexpr std::uint32_t kSocket = 1u << 24;
inline constexpr std::uint32_t kSetuid = 1u << 23;
inline constexpr std::uint32_t kSetgid = 1u << 22;
inline constexpr std::uint32_t kCharDevice = 1u << 21;
inline constexpr std::uint32_t kSticky = 1u << 20;
inline constexpr std::uint32_t kIrregular = 1u << 19;
inline constexpr std::uint32_t kType = kDir | kSymlink | kNamedPipe | kSocket | kDevice | kCharDevice | kIrregular;

// The word for a stat(2) mode.
std::uint32_t fromStat(mode_t m);
inline bool regular(std::uint32_t w) { return (w & kType) == 0; }
inline bool executable(std::uint32_t w) { return (w & 0111) != 0; }
}  // namespace mode

struct entryState {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;  // 0: absent
  std::uint32_t Mode = 0;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;  // nanoseconds since the epoch
  std::string Link;
  std::string Hash;

  bool present() const { return Inode != 0; }
  bool operator==(const entryState&) const = default;
};

struct directoryID {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const directoryID&) const = default;
};

struct createdDirectory {
  std::string Name;
  directoryID ID;
  bool operator==(const createdDirectory&) const = default;
};

// JSON forms: objects with the field names as keys, in field order. The
// readers match keys without regard to case, ignore unknown keys, let the
// last of a repeated key win and leave a field at null untouched; a value
// of the wrong kind fails.
nlohmann::ordered_json toJson(const entryState& s);
nlohmann::ordered_json toJson(const directoryID& d);
nlohmann::ordered_json toJson(const createdDirectory& c);
std::expected<entryState, Error> entryStateFromJson(const nlohmann::ordered_json& j);
std::expected<directoryID, Error> directoryIDFromJson(const nlohmann::ordered_json& j);
std::expected<createdDirectory, Error> createdDirectoryFromJson(const nlohmann::ordered_json& j);

// The state of `name` beneath `root`, a final link not followed, looked at
// three times (metadata, the open file before and after hashing, metadata
// again) so that a change in between fails. Absent: the all-zero state.
// A directory, pipe, socket or device fails with "preserving nonregular
// runtime file: <name>"; a regular file over 1 GiB, or one that changes,
// fails with the "… changed …" messages.
std::expected<entryState, Error> inspect(const payload::Root& root, std::string_view name);

// Whether two snapshots (nothing: absent) describe the same, unchanged
// file: device, inode, mode, size, modification time and change time.
bool identity(const std::optional<struct stat>& a, const std::optional<struct stat>& b);

// (device, inode) of a directory; (0, 0) for anything else.
directoryID directoryIdentity(const struct stat& st);

namespace detail {
// Called by inspect once the first bytes of a regular file are hashed, so
// that tests can change the file at that moment; null otherwise.
extern void (*inspectHashing)(std::string_view name);
}  // namespace detail

}  // namespace nexil::prebuilt
