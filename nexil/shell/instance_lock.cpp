#include "nexil/shell/instance_lock.h"

#include "nexil/shell/real_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace nexil::shell {

namespace {

constexpr uint32_t kNullString = 0xFFFFFFFFu;
constexpr uint32_t kMaxStringBytes = 65536;
// Bigger than any record a runtime writes (five strings at most).
constexpr size_t kMaxRecord = 6 * (kMaxStringBytes + 4) + 64;

}  // namespace

std::expected<std::string_view, std::string> LockReader::bytes(size_t n) {
  if (data_.size() - pos_ < n) {
    bool none = pos_ == data_.size();
    pos_ = data_.size();
    return std::unexpected(none ? "EOF" : "unexpected EOF");
  }
  auto out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

std::expected<uint32_t, std::string> LockReader::u32() {
  auto b = bytes(4);
  if (!b) return std::unexpected(b.error());
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*b)[i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

std::expected<std::string, std::string> instanceString(LockReader& in) {
  auto count = in.u32();
  if (!count) return std::unexpected(count.error());
  if (*count == kNullString) return std::string();
  if (*count > kMaxStringBytes || *count % 2 != 0) return std::unexpected("invalid instance string length");
  auto raw = in.bytes(*count);
  if (!raw) return std::unexpected(raw.error());
  std::string out;
  out.reserve(raw->size());
  size_t units = raw->size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>((static_cast<unsigned char>((*raw)[2 * i]) << 8) |
                                 static_cast<unsigned char>((*raw)[2 * i + 1]));
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    base::utf8::append(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::optional<pid_t> lockHolder(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
  if (fcntl(fd, F_GETLK, &query) != 0) return std::nullopt;
  if (query.l_type == F_UNLCK) return std::nullopt;
  return query.l_pid;
}

std::string cleanPath(std::string_view path) { return base::clean_path(path); }

std::string canonicalPath(const std::string& path) {
  if (!path.empty()) {
    if (auto real = realPath(path)) return *real;
  }
  return cleanPath(path);
}

bool recordMatches(std::string_view record, std::string_view instanceId, const std::string& canonicalEntry, pid_t pid,
                   std::string_view display) {
  LockReader in(record);
  auto id = instanceString(in);
  if (!id || *id != instanceId) return false;
  auto shellPath = instanceString(in);
  if (!shellPath || shellPath->empty()) return false;
  // A canonical path is its own canonical form: a record that holds the
  // entry's as it is needs no resolving.
  if (*shellPath != canonicalEntry && canonicalPath(*shellPath) != canonicalEntry) return false;
  if (display.empty()) return true;
  for (int skip = 0; skip < 2; ++skip) {
    if (!instanceString(in)) return false;
  }
  // Launch date (8 bytes), time of day (4) and the time spec byte.
  auto launch = in.bytes(13);
  if (!launch) return false;
  unsigned char spec = static_cast<unsigned char>((*launch)[12]);
  if (spec > 2) return false;
  if (spec == 2 && !in.bytes(4)) return false;
  auto recordedPid = in.u32();
  if (!recordedPid || static_cast<int32_t>(*recordedPid) != pid) return false;
  auto recordedDisplay = instanceString(in);
  if (!recordedDisplay) return false;
  return *recordedDisplay == "wayland/" + std::string(display);
}

bool ownsInstance(const std::string& instanceDir, const std::string& entry, pid_t pid, std::string_view display) {
  // A FIFO in the lock's place must not hold the caller: it is opened
  // without blocking and refused, as anything but a regular file is. The
  // record and the lock's holder come from one descriptor, so both are of
  // the same file.
  int fd = open((instanceDir + "/instance.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  auto record = base::read_all(fd, {.regular_only = true, .max_bytes = kMaxRecord});
  auto holder = record ? lockHolder(fd) : std::nullopt;
  close(fd);
  if (!holder || *holder != pid) return false;
  return recordMatches(*record, base::base_name(instanceDir), canonicalPath(entry), pid, display);
}

}  // namespace nexil::shell
