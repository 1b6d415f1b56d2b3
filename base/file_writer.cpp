#include "base/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fault.h"
#include "base/write_all.h"

namespace base {

namespace {

// Leaves room in NAME_MAX for the pid, the random part and ".tmp".
constexpr std::size_t kNameRoom = 200;

std::string parent_prefix(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temp_prefix_for(const std::string& path, const WriteOptions& o) {
  if (!o.temp_prefix.empty()) return o.temp_prefix;
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() > kNameRoom) name.resize(kNameRoom);
  return "." + name + ".";
}

std::uint64_t random64() {
  std::uint64_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  static std::atomic<std::uint64_t> counter{0};
  auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (t * 0x9E3779B97F4A7C15ULL) ^ (counter++ << 32) ^ static_cast<std::uint64_t>(::getpid());
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// "<pid>.<hex>.tmp" after the prefix: the pid, or 0 for any other name.
pid_t temp_owner(std::string_view rest) {
  auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || !rest.ends_with(".tmp")) return 0;
  std::string_view digits = rest.substr(0, dot), hex = rest.substr(dot + 1, rest.size() - dot - 1 - 4);
  if (digits.size() > 9 || hex.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

}  // namespace

// The temporaries a directory holds, listed once for all the files a
// batch writes there: a listing reads the whole directory, and those
// files would otherwise read it once each.
struct DirListing {
  std::string dir;
  std::vector<std::string> temps;
};

namespace {

// Those of the listed temporaries that belong to this target and whose
// run is gone.
void remove_listed(const DirListing& listing, const std::string& prefix) {
  const pid_t self = ::getpid();
  int dfd = -1;
  for (const std::string& name : listing.temps) {
    if (!std::string_view(name).starts_with(prefix)) continue;
    pid_t owner = temp_owner(std::string_view(name).substr(prefix.size()));
    if (owner <= 0 || owner == self || process_exists(owner)) continue;
    if (dfd < 0) dfd = ::open(listing.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    struct stat st{};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dfd, name.c_str(), 0);
    }
  }
  if (dfd >= 0) ::close(dfd);
}

// Temporaries of this target left by runs that died before their rename;
// with a listing, the directory is read only where the listing is of
// another one.
void remove_stale(const std::string& path, const std::string& prefix, DirListing* listing = nullptr) {
  DirListing own;
  DirListing& l = listing ? *listing : own;
  const std::string dir = directory_of(path);
  if (!listing || l.dir != dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    l = DirListing{dir, {}};
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.ends_with(".tmp")) l.temps.emplace_back(name);
    }
    ::closedir(d);
  }
  remove_listed(l, prefix);
}

struct Temp {
  std::string path;
  int fd = -1;
  bool keep = false;  // a simulated crash leaves it
  Temp() = default;
  Temp(Temp&& other) noexcept
      : path(std::exchange(other.path, {})), fd(std::exchange(other.fd, -1)), keep(other.keep) {}
  Temp& operator=(Temp&&) = delete;
  ~Temp() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
};

std::unexpected<WriteError> fail(WriteStep step, int code, const std::string& path) {
  return std::unexpected(WriteError{step, code, path, {}});
}

// A simulated crash at `at`: the temporary stays, as a real one leaves it.
std::unexpected<WriteError> crashed(Temp& tmp, const std::string& at) {
  tmp.keep = true;
  return fail(WriteStep::Fault, 0, at);
}

std::expected<void, WriteError> sync_directory(const std::string& path) {
  std::string dir = directory_of(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(WriteStep::SyncDir, errno, dir);
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return fail(WriteStep::SyncDir, e, dir);
  return {};
}

// The temporary of a replacement, created and written: what a rename
// over `target` still needs.
struct Prepared {
  std::string target;
  Temp tmp;
};

// Through a temporary sibling and a rename: the temporary created, as the
// file it replaces would have it. `old` is what the name holds now (a
// regular file), or null.
std::expected<void, WriteError> create_temp(Prepared& p, const WriteOptions& o, const struct stat* old,
                                            DirListing* listing = nullptr) {
  const std::string& target = p.target;
  Temp& tmp = p.tmp;
  const std::string prefix = temp_prefix_for(target, o);
  if (!o.temp_name) remove_stale(target, prefix, listing);

  const std::string stem = parent_prefix(target) + prefix + std::to_string(::getpid()) + ".";
  const mode_t initial = old || o.file_mode ? 0600 : o.create_mode;
  for (int attempt = 0; attempt <= 100 && tmp.fd < 0; ++attempt) {
    std::string candidate;
    if (o.temp_name) {
      candidate = parent_prefix(target) + o.temp_name();
    } else {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random64()));
      candidate = stem + hex + ".tmp";
    }
    tmp.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, initial);
    if (tmp.fd >= 0) {
      tmp.path = std::move(candidate);
    } else if (errno != EEXIST) {
      return fail(WriteStep::Create, errno, candidate);
    }
  }
  if (tmp.fd < 0) return fail(WriteStep::Create, EEXIST, stem);
  if (fault::point("file_writer")) return crashed(tmp, tmp.path);

  if (old) {
    struct stat mine{};
    if (::fstat(tmp.fd, &mine) == 0 && (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid)) {
      // Only root may give a file away; anyone else's copy stays theirs.
      (void)::fchown(tmp.fd, old->st_uid, old->st_gid);
    }
  }
  if (o.file_mode || old) {
    if (::fchmod(tmp.fd, o.file_mode ? *o.file_mode : old->st_mode & 07777) != 0) {
      return fail(WriteStep::Write, errno, tmp.path);
    }
  }
  return {};
}

// The created temporary's bytes: up to the rename's sync.
std::expected<void, WriteError> write_temp(Prepared& p, std::string_view bytes) {
  Temp& tmp = p.tmp;
  if (int e = write_all(tmp.fd, bytes)) return fail(WriteStep::Write, e, tmp.path);
  if (fault::point("file_writer")) return crashed(tmp, tmp.path);
  return {};
}

// The prepared temporary synced (unless `synced` holds the outcome of
// its sync already: 0 or the errno) and renamed over its target.
std::expected<void, WriteError> commit_replace(Prepared& p, const WriteOptions& o,
                                               std::optional<int> synced = std::nullopt) {
  const std::string& target = p.target;
  Temp& tmp = p.tmp;
  if (!synced) synced = o.sync && ::fsync(tmp.fd) != 0 ? errno : 0;
  if (*synced != 0) return fail(WriteStep::Sync, *synced, tmp.path);
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return fail(WriteStep::Close, errno, tmp.path);
  if (fault::point("file_writer")) return crashed(tmp, tmp.path);

  if (o.verify) {
    if (auto ok = o.verify(); !ok) return std::unexpected(WriteError{WriteStep::Verify, 0, target, ok.error()});
  }
  if (o.exclusive) {
    int rc;
    do {
      rc = ::link(tmp.path.c_str(), target.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(WriteStep::Link, errno, tmp.path);
  } else {
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) return fail(WriteStep::Rename, errno, tmp.path);
    tmp.path.clear();
  }
  if (fault::point("file_writer")) return crashed(tmp, target);
  if (o.durable) return sync_directory(target);
  return {};
}

std::expected<void, WriteError> replace(const std::string& target, std::string_view bytes, const WriteOptions& o,
                                        const struct stat* old) {
  Prepared p{target, {}};
  if (auto made = create_temp(p, o, old); !made) return made;
  if (auto written = write_temp(p, bytes); !written) return written;
  return commit_replace(p, o);
}

// open(path, O_WRONLY|O_CREAT|O_TRUNC) and write, following links.
std::expected<void, WriteError> write_in_place(const std::string& path, std::string_view bytes,
                                               const WriteOptions& o) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, o.create_mode);
  if (fd < 0) return fail(WriteStep::Open, errno, path);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (int e = write_all(fd, bytes)) return fail(WriteStep::Write, e, path);
  struct stat st{};
  if (o.durable && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
    return fail(WriteStep::Sync, errno, path);
  }
  closer.fd = -1;
  if (::close(fd) != 0) return fail(WriteStep::Close, errno, path);
  return {};
}

// The directory would not take the temporary or the rename; the file
// itself may still be writable.
bool refused(const WriteError& e) {
  if (e.step != WriteStep::Create && e.step != WriteStep::Rename && e.step != WriteStep::Link) return false;
  return e.code == EACCES || e.code == EPERM || e.code == EBUSY || e.code == EXDEV || e.code == ENAMETOOLONG;
}

// How a direct write goes: through a temporary (with the file it
// replaces, if any), or in place.
struct DirectPlan {
  enum { Replace, InPlace, Failed } how;
  std::optional<struct stat> old;
  WriteError error{};
};

DirectPlan plan_direct(const std::string& path, const WriteOptions& o) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return {DirectPlan::InPlace, {}};  // open gives the error it would
    return {DirectPlan::Replace, {}};
  }
  if (S_ISLNK(st.st_mode)) return {o.replace_link ? DirectPlan::Replace : DirectPlan::InPlace, {}};
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return {DirectPlan::InPlace, {}};
  // The permission an in-place write would need: a file its owner made
  // read-only is not bypassed by a rename in a writable directory.
  int probe = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return {DirectPlan::Failed, {}, WriteError{WriteStep::Open, errno, path, {}}};
  ::close(probe);
  return {DirectPlan::Replace, st};
}

std::expected<void, WriteError> write_direct(const std::string& path, std::string_view bytes, const WriteOptions& o) {
  DirectPlan plan = plan_direct(path, o);
  if (plan.how == DirectPlan::Failed) return std::unexpected(plan.error);
  if (plan.how == DirectPlan::InPlace) return write_in_place(path, bytes, o);
  auto r = replace(path, bytes, o, plan.old ? &*plan.old : nullptr);
  if (!r && refused(r.error())) return write_in_place(path, bytes, o);
  return r;
}

// The file a chain of links ends at, existing or not.
std::expected<std::string, WriteError> resolve_links(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
    if (n < 0) return fail(WriteStep::Inspect, errno, cur);
    target.resize(static_cast<std::size_t>(n));
    cur = target.starts_with('/') ? target : parent_prefix(cur) + target;
  }
  return fail(WriteStep::Inspect, ELOOP, path);
}

std::expected<void, WriteError> write_replace(const std::string& path, std::string_view bytes, const WriteOptions& o) {
  std::string target = path;
  if (!o.replace_link) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    target = std::move(*resolved);
  }
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(WriteStep::Inspect, errno, target);
    return replace(target, bytes, o, nullptr);
  }
  if (S_ISLNK(st.st_mode)) return replace(target, bytes, o, nullptr);
  if (S_ISDIR(st.st_mode)) return fail(WriteStep::Inspect, EISDIR, target);
  if (!S_ISREG(st.st_mode)) return fail(WriteStep::Inspect, EINVAL, target);
  return replace(target, bytes, o, &st);
}

const char* step_word(WriteStep s) {
  switch (s) {
    case WriteStep::Inspect: return "inspect";
    case WriteStep::Open: return "open";
    case WriteStep::Create: return "create";
    case WriteStep::Write: return "write";
    case WriteStep::Sync: return "sync";
    case WriteStep::Close: return "close";
    case WriteStep::Verify: return "verify";
    case WriteStep::Rename: return "rename";
    case WriteStep::Link: return "link";
    case WriteStep::SyncDir: return "sync directory";
    case WriteStep::Fault: return "stopped by a test fault at";
    case WriteStep::Remove: return "remove";
  }
  return "write";
}

}  // namespace

std::string describe(const WriteError& e) {
  if (e.step == WriteStep::Verify) return e.reason;
  std::string text = std::string(step_word(e.step)) + " " + e.path;
  if (e.code != 0) text += std::string(": ") + std::strerror(e.code);
  return text;
}

std::expected<void, WriteError> write_file(const std::string& path, std::string_view bytes, const WriteOptions& o) {
  if (path.empty()) return fail(WriteStep::Inspect, ENOENT, path);
  if (path.back() == '/') {
    // Never a file's name; open() refuses it with the error it finds
    // (EISDIR, or ENOTDIR when a file stands before the slash).
    if (o.mode == WriteMode::Direct) return write_in_place(path, bytes, o);
    return fail(WriteStep::Inspect, EISDIR, path);
  }
  return o.mode == WriteMode::Direct ? write_direct(path, bytes, o) : write_replace(path, bytes, o);
}

struct WriteBatch::Job {
  std::string path;
  std::string bytes;
  WriteOptions options;
  // Set where the temporary is made and written and its bytes are on
  // their way to the disk.
  std::optional<Prepared> prepared;
  std::optional<WriteError> failed;
  bool filled = false;
  // The outcome of its sync, once the batch has synced it.
  std::optional<int> synced;
};

WriteBatch::WriteBatch() = default;
WriteBatch::~WriteBatch() = default;

std::size_t WriteBatch::add(std::string path, std::string bytes, WriteOptions options) {
  const std::size_t job = reserve(std::move(path), std::move(options));
  fill(job, std::move(bytes));
  return job;
}

std::size_t WriteBatch::reserve(std::string path, WriteOptions options) {
  auto job = std::make_unique<Job>();
  job->path = std::move(path);
  job->options = std::move(options);
  // Only a direct write through a temporary is made early: nothing of it
  // shows before its rename. Everything else waits for its turn.
  const bool candidate = job->options.mode == WriteMode::Direct && !job->path.empty() &&
                         job->path.back() != '/' && !job->options.verify && !job->options.exclusive;
  for (const auto& other : jobs_)
    if (other->path == job->path) {
      // What an earlier write of the same name leaves decides how this
      // one goes: it is made in its turn.
      jobs_.push_back(std::move(job));
      return jobs_.size() - 1;
    }
  if (candidate) {
    DirectPlan plan = plan_direct(job->path, job->options);
    if (plan.how == DirectPlan::Failed) {
      job->failed = plan.error;
    } else if (plan.how == DirectPlan::Replace) {
      Prepared p{job->path, {}};
      if (!listing_) listing_ = std::make_unique<DirListing>();
      auto made = create_temp(p, job->options, plan.old ? &*plan.old : nullptr, listing_.get());
      if (made) job->prepared.emplace(std::move(p));
      else if (made.error().step == WriteStep::Fault) job->failed = made.error();
      // Any other failure to prepare is met again, in order, by the
      // write at the commit (with its fallback to writing in place).
    }
  }
  jobs_.push_back(std::move(job));
  return jobs_.size() - 1;
}

void WriteBatch::fill(std::size_t i, std::string bytes) {
  Job& job = *jobs_.at(i);
  if (job.filled) throw std::logic_error("WriteBatch::fill: the job has its bytes");
  job.bytes = std::move(bytes);
  job.filled = true;
  if (!job.prepared) return;
  auto written = write_temp(*job.prepared, job.bytes);
  if (!written) {
    if (written.error().step == WriteStep::Fault) job.failed = written.error();
    job.prepared.reset();
    return;
  }
  // The writeback starts now; the sync at the commit waits for it.
  (void)::sync_file_range(job.prepared->tmp.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace detail {

bool one_commit_syncs_all(std::span<const int> fds) {
  struct stat first{};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    struct stat st{};
    if (::fstat(fds[i], &st) != 0) return false;
    if (i == 0) first = st;
    else if (st.st_dev != first.st_dev) return false;
  }
  struct statfs fsinfo{};
  if (fds.empty() || ::fstatfs(fds[0], &fsinfo) != 0) return false;
  switch (static_cast<unsigned long>(fsinfo.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace detail

void WriteBatch::sync_prepared() {
  // At the first commit every temporary is synced at once. Where the
  // file system commits its journal as a whole (ext4, XFS), the first sync
  // makes every file written before it durable, and each sync after it
  // finds nothing left to wait for: one after another they take about the
  // time of one, and a thread for each would only add its start. Where a
  // sync commits a log of its own file (btrfs, among others), syncs that
  // arrive together are joined into one commit to the disk, and one after
  // another each waits for its own: there each gets its own thread.
  std::vector<Job*> waiting;
  std::vector<int> fds;
  for (const auto& job : jobs_)
    if (job->prepared && job->filled && !job->synced) {
      waiting.push_back(job.get());
      fds.push_back(job->prepared->tmp.fd);
    }
  if (waiting.size() < 2) return;
  auto sync = [](Job* job) { job->synced = ::fsync(job->prepared->tmp.fd) != 0 ? errno : 0; };
  if (detail::one_commit_syncs_all(fds)) {
    for (Job* job : waiting) sync(job);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(waiting.size() - 1);
  try {
    for (std::size_t k = 1; k < waiting.size(); ++k) threads.emplace_back(sync, waiting[k]);
  } catch (const std::system_error&) {
    // No thread to be had: the ones not started sync at their commits.
  }
  sync(waiting[0]);
  for (auto& t : threads) t.join();
}

std::expected<void, WriteError> WriteBatch::commit(std::size_t i) {
  Job& job = *jobs_.at(i);
  if (!job.filled) throw std::logic_error("WriteBatch::commit: the job has no bytes");
  if (job.failed) return std::unexpected(*job.failed);
  if (!job.prepared) return write_file(job.path, job.bytes, job.options);
  if (!synced_) {
    synced_ = true;
    sync_prepared();
  }
  Prepared p = std::move(*job.prepared);
  job.prepared.reset();
  auto r = commit_replace(p, job.options, job.synced);
  if (!r && refused(r.error())) return write_in_place(job.path, job.bytes, job.options);
  return r;
}

std::expected<void, WriteError> remove_file(const std::string& path) {
  if (path.empty() || path.back() == '/') return fail(WriteStep::Remove, EISDIR, path);
  std::string dir = directory_of(path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT) return {};
    return fail(WriteStep::Remove, errno, path);
  }
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (::unlinkat(dfd, name.c_str(), 0) != 0) {
    int e = errno;
    ::close(dfd);
    if (e == ENOENT) return {};
    return fail(WriteStep::Remove, e, path);
  }
  int rc = ::fsync(dfd);
  int e = errno;
  ::close(dfd);
  if (rc != 0) return fail(WriteStep::SyncDir, e, dir);
  return {};
}

}  // namespace base
