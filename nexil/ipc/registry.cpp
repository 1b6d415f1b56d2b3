#include "nexil/ipc/registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nexil/ipc/decode.h"
#include "base/proc.h"

namespace nexil::ipc {

namespace {

// The registries a shell ships are a few hundred kilobytes; the bound only
// keeps a runaway or hostile file (one that never ends, or gigabytes) from
// taking the memory of every process that reads it.
constexpr size_t kMaxBytes = size_t{16} << 20;

// The whole file in a buffer whose pages are made in one call rather than
// a fault each. The file is read, not mapped: a file cut short while it is
// mapped would end the process with SIGBUS.
class FileText {
 public:
  FileText() = default;
  ~FileText() {
    if (data_) munmap(data_, cap_);
  }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Empty, or the error, naming the path.
  std::string read(const std::string& path) {
    // Without O_NONBLOCK a FIFO in the registry's place would hold every
    // Tab press until something writes to it; only a regular file is read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "open " + path + ": " + base::proc::ErrnoText(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int err = errno;
      close(fd);
      return "read " + path + ": " + base::proc::ErrnoText(err);
    }
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      return "read " + path + ": " + (S_ISDIR(st.st_mode) ? base::proc::ErrnoText(EISDIR) : "not a regular file");
    }
    // Room for the size the file has now and one byte more, so a file that
    // grew meanwhile shows as such.
    size_t want = std::min(static_cast<size_t>(st.st_size), kMaxBytes) + 1;
    int err = 0;
    for (;;) {
      if (size_ > kMaxBytes) {
        err = EFBIG;
        break;
      }
      if ((!data_ || size_ == cap_) && !grow(data_ ? std::min(cap_ * 2, kMaxBytes + 1) : want)) {
        err = errno;
        break;
      }
      ssize_t n = ::read(fd, data_ + size_, cap_ - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      size_ += static_cast<size_t>(n);
    }
    close(fd);
    if (err != 0) return "read " + path + ": " + base::proc::ErrnoText(err);
    return {};
  }

  std::string_view text() const { return {data_ ? data_ : "", size_}; }

 private:
  bool grow(size_t want) {
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (data_) {
      std::memcpy(p, data_, size_);
      munmap(data_, cap_);
    }
    data_ = static_cast<char*>(p);
    cap_ = want;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0, cap_ = 0;
};

}  // namespace

const Target* Registry::Resolve(std::string_view word) const {
  std::string name(word);
  if (auto a = Aliases.find(name); a != Aliases.end()) name = a->second;
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &Targets[it->second];
}

std::expected<Registry, Error> Load(const std::string& path) {
  FileText file;
  if (std::string failed = file.read(path); !failed.empty()) {
    return std::unexpected(Error{Error::Kind::Read, failed, failed});
  }
  Registry r;
  if (auto cause = detail::Decode(file.text(), r)) {
    return std::unexpected(Error{Error::Kind::Decode, path + ": " + *cause, *cause});
  }
  if (r.Schema != 1) {
    return std::unexpected(Error{Error::Kind::Schema,
                                 path + ": schema " + std::to_string(r.Schema) + ", this nexil reads 1", ""});
  }
  r.byName.reserve(r.Targets.size());
  for (size_t i = 0; i < r.Targets.size(); ++i) r.byName[r.Targets[i].Name] = i;
  return r;
}

std::expected<Registry, Error> LoadInstalled(const shell::Lookup& env) {
  Error last{Error::Kind::Read, "no installed shell registry", ""};
  for (const auto& dir : shell::ConfigDirsFrom(env)) {
    auto resolved = shell::Installed(dir);
    if (!resolved) continue;
    auto r = Load(*resolved + "/scripts/lib/ipc.json");
    if (r) return r;
    last = r.error();
  }
  return std::unexpected(last);
}

}  // namespace nexil::ipc
