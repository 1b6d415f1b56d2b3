// The instance.lock file a shell runtime instance keeps locked for its whole
// life: who holds the lock, and whether its record (Qt data-stream encoded,
// big-endian) describes the instance we are asking about.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nexil::shell {

// Sequential big-endian reads over the bytes of the record.
class LockReader {
 public:
  explicit LockReader(std::string_view data) : data_(data) {}
  std::expected<std::string_view, std::string> bytes(size_t n);
  std::expected<uint32_t, std::string> u32();

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// A length-counted UTF-16BE string, as UTF-8; an unpaired surrogate
// becomes U+FFFD and the null string reads as empty.
std::expected<std::string, std::string> instanceString(LockReader& in);

// The pid holding a lock that would conflict with an exclusive lock over
// the whole file (a query, not an attempt to lock).
std::optional<pid_t> lockHolder(int fd);

// Resolves every symbolic link, or cleans the path lexically when that fails.
std::string canonicalPath(const std::string& path);
std::string cleanPath(std::string_view path);

// Whether the record names instance `instanceId` running the canonical
// entry file `canonicalEntry` as process `pid` and, when `display` is not
// empty, on that Wayland display.
bool recordMatches(std::string_view record, std::string_view instanceId, const std::string& canonicalEntry, pid_t pid,
                   std::string_view display);

// The whole check on an instance directory: the lock is held by `pid` and
// the record matches.
bool ownsInstance(const std::string& instanceDir, const std::string& entry, pid_t pid, std::string_view display);

}  // namespace nexil::shell
