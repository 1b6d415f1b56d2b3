/*
 * Extracts a zip or a tar, the latter plain or compressed with gzip or xz, beneath a destination
 * root, and also walks a tar entry by entry for a visitor without writing anything. The format is
 * chosen by the first bytes of the file. A tar streams from a reader through TarFeed into
 * libarchive, while a zip is read with seeks. Either way each header goes to one Extraction, which
 * checks the name and the limits, writes regular files at once and keeps links for the end. For a
 * tar, what follows the end marker is checked before those links are made. A failure stops the
 * work and leaves the files already written where they are.
 */
#include "nexil/prebuilt/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string_view>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/internal/extract.h"
#include "nexil/prebuilt/internal/stream.h"
#include "nexil/prebuilt/internal/tar_feed.h"

// POSIX leaves it to the program to declare this variable; it hands xz the environment of this
// process.
extern char** environ;

namespace nexil::prebuilt {
namespace {
using detail::archiveError;
using detail::ArchivePtr;
using detail::FdReader;
using detail::GzipReader;
using detail::makeDirs;
using detail::parentOf;
using detail::TarFeed;

// Counts distinct entry paths, directories and links included. This limit and the two below are
// compared with ">", so a value equal to the limit still passes.
constexpr size_t kMaxPaths = 200000;
constexpr int64_t kMaxEntry = int64_t{1} << 30;
// Compared with the bytes written so far plus the size the next entry declares, so an entry that
// would go over is refused before its file is created.
constexpr int64_t kMaxTotal = int64_t{4} << 30;
constexpr size_t kMaxZipLink = 4096;
// Zeros allowed after the tar end marker; writers commonly pad an archive to a full block.
constexpr size_t kMaxTail = size_t{1} << 20;
constexpr size_t kChunk = 64 * 1024;

Error failed(std::string text, int code = 0) { return Error(std::move(text), code); }

// The `xz -dc` child that decompresses an xz archive, reading the archive
// on its standard input. It never outlives the extraction: every way out
// that has not waited for it kills it first.
class XzChild {
 public:
  XzChild() = default;
  XzChild(const XzChild&) = delete;
  XzChild& operator=(const XzChild&) = delete;
  // The kill comes before the wait, or the wait could last as long as xz still has work to do. The
  // wait is still needed after it, as a killed child stays a zombie until it is reaped.
  ~XzChild() {
    if (pid_ > 0 && !waited_) kill();
    closePipe();
    if (pid_ > 0 && !waited_) (void)wait();
  }

  // `input` stays the caller's; the child gets a duplicate that shares its file offset, so it
  // starts reading wherever that offset stands. Call it once per object.
  std::expected<void, Error> start(int input) {
    std::optional<std::string> path = base::proc::LookPath("xz", base::proc::PathVar());
    if (!path) return std::unexpected(failed("start xz: executable file not found in PATH", ENOENT));
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy made as its standard
    // output, since dup2 does not carry the flag over.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe", "for xz", errno));
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&fa, input, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Messages from xz are dropped; a failure is known by its exit status alone.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // This program ignores SIGPIPE; xz should not inherit that.
    sigset_t def, none;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    // An empty mask, so that signals blocked in the calling thread are not blocked in xz.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two sets above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string arg0 = "xz", arg1 = "-dc";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int rc = posix_spawn(&pid_, path->c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The write end is closed here in both outcomes. If this process kept it open, reading the
    // pipe would never come to an end after xz has exited.
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
      // After a failed spawn the value of pid_ is unspecified; -1 keeps the destructor from
      // signalling or awaiting some other process.
      pid_ = -1;
      ::close(fds[0]);
      return std::unexpected(systemError("start", *path, rc));
    }
    out_ = fds[0];
    return {};
  }

  int out() const { return out_; }

  // Sends the signal only, so wait() is still due. After the wait the number may belong to another
  // process, hence the check of waited_.
  void kill() {
    if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
  }
  // Can be called again without harm: the descriptor is forgotten once closed, so the destructor
  // does not close a number that has been reused.
  void closePipe() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Its exit: a non-zero status or a signal is a failure.
  std::expected<void, Error> wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        // Set on this path too, so that the destructor does not try a second time.
        waited_ = true;
        return std::unexpected(systemError("wait for", "xz", errno));
      }
    }
    waited_ = true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFSIGNALED(status)) return std::unexpected(failed("xz: killed by signal " + std::to_string(WTERMSIG(status))));
    return std::unexpected(failed("xz: exit status " + std::to_string(WEXITSTATUS(status))));
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool waited_ = false;
};

// What the tar reader left unread, then the rest of the stream.
class Replay : public Reader {
 public:
  // `restEnded` says that the stream behind has already reported its end; it is then not read
  // again.
  Replay(std::string head, Reader& rest, bool restEnded) : head_(std::move(head)), rest_(rest), ended_(restEnded) {}
  std::expected<size_t, Error> read(char* buf, size_t n) override {
    // One call serves from the head or from the stream, never from both, so a short count does not
    // mean the end. Only 0 does.
    if (pos_ < head_.size()) {
      size_t k = std::min(n, head_.size() - pos_);
      std::memcpy(buf, head_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    if (ended_) return 0;
    return rest_.read(buf, n);
  }

 private:
  std::string head_;
  size_t pos_ = 0;
  Reader& rest_;
  bool ended_;
};

// A zip file read through its central directory, with seeks.
struct ZipFeed {
  const Context* ctx = nullptr;
  int fd = -1;
  std::string name;
  std::vector<char> buf = std::vector<char>(kChunk);
  // The first-hand error. libarchive carries just a number and a message, so archiveError is given
  // this one as well.
  std::optional<Error> err;

  static la_ssize_t read(struct archive* a, void* data, const void** out) {
    auto* f = static_cast<ZipFeed*>(data);
    // Checked for each block, so a cancellation also takes effect while libarchive is looking for
    // a header.
    if (auto e = f->ctx->err(); !e) {
      f->err = e.error();
      archive_set_error(a, e.error().code, "%s", e.error().text.c_str());
      return -1;
    }
    // At the end of the file this returns 0, which is how libarchive expects to be told.
    for (;;) {
      ssize_t got = ::read(f->fd, f->buf.data(), f->buf.size());
      if (got >= 0) {
        *out = f->buf.data();
        return got;
      }
      if (errno == EINTR) continue;
      f->err = systemError("read", f->name, errno);
      archive_set_error(a, errno, "%s", f->err->text.c_str());
      return -1;
    }
  }
  static la_int64_t seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* f = static_cast<ZipFeed*>(data);
    off_t r = ::lseek(f->fd, offset, whence);
    return r < 0 ? ARCHIVE_FATAL : r;
  }
};

// For a hard link `target` is a normalized path beneath the destination. For a symbolic link it is
// the text as stored, relative to the link's own directory.
struct DeferredLink {
  std::string name;
  std::string target;
  bool hard = false;
};

// The length is given because the set holds a NUL, at which a plain literal would end and leave
// only the backslash.
bool badChar(std::string_view s) {
  return s.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos;
}

// The state of one extraction.
class Extraction {
 public:
  Extraction(const Context& ctx, const payload::Root& dest, int strip) : ctx_(ctx), dest_(dest), strip_(strip) {}

  // An entry name to its path beneath the destination; empty for the
  // archive root.
  std::expected<std::string, Error> normalize(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    // One slash only, the mark of a directory: "lib/" becomes "lib", while "lib//" keeps an empty
    // component and is refused below.
    if (name.ends_with('/')) name.remove_suffix(1);
    if (name.empty() || name == ".") return std::string();
    // Quoted, so that a line feed or other control character in the name cannot break up the
    // message.
    auto invalid = [&] { return std::unexpected(failed("invalid archive path " + gofmt::Quote(name))); };
    if (name.front() == '/' || badChar(name)) return invalid();
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t slash = name.find('/', start);
      std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (part.empty() || part == "." || part == "..") return invalid();
      parts.push_back(part);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // When components are stripped, every entry has to share the first one, as entries from two
    // top directories would otherwise be merged. The first name seen sets it; with a strip of 0
    // several are allowed.
    if (strip_ > 0) {
      if (!root_) {
        root_ = std::string(parts.front());
      } else if (*root_ != parts.front()) {
        return std::unexpected(failed("archive has multiple roots"));
      }
    }
    // With a strip of 1, "pkg/lib/a.so" gives "lib/a.so", and "pkg" gives the empty path, which
    // entry() accepts only for a directory.
    if (static_cast<size_t>(strip_) >= parts.size()) return std::string();
    std::string out;
    for (size_t i = static_cast<size_t>(strip_); i < parts.size(); ++i) {
      if (!out.empty()) out += '/';
      out += parts[i];
    }
    return out;
  }

  // One entry whose header `e` libarchive has just read from `a`;
  // `feedErr` is where a failure of the source itself is kept.
  std::expected<void, Error> entry(struct archive* a, struct archive_entry* e, const std::optional<Error>& feedErr) {
    if (auto c = ctx_.err(); !c) return std::unexpected(c.error());
    const char* rawName = archive_entry_pathname(e);
    auto path = normalize(rawName != nullptr ? rawName : "");
    if (!path) return std::unexpected(path.error());
    // A hard link is told by having a target, whatever file type the entry carries, so this is
    // asked first and overrides the type from here on.
    const char* hardTarget = archive_entry_hardlink(e);
    mode_t type = archive_entry_filetype(e);
    bool isDir = hardTarget == nullptr && type == AE_IFDIR;
    if (path->empty()) {
      if (isDir) return {};
      return std::unexpected(failed("archive root is not a directory"));
    }
    // Compared after normalizing, so "lib" and "./lib/" are the same path. Parents created along
    // the way are not recorded; an entry for "a" may therefore still follow one for "a/b".
    if (seen_.contains(*path)) return std::unexpected(failed("duplicate archive path: " + *path));
    seen_.insert(*path);
    // A missing size counts as 0, so such a file passes only if it turns out to be empty.
    int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    // The path is already in seen_, so exactly 200000 pass. The size is held to kMaxEntry before
    // it is added to written_, which keeps the sum from overflowing.
    if (size < 0 || seen_.size() > kMaxPaths || size > kMaxEntry || written_ + size > kMaxTotal) {
      return std::unexpected(failed("archive exceeds extraction limits"));
    }
    if (isDir) return makeDirs(dest_, *path);
    if (hardTarget != nullptr) {
      // Hard link targets are names from the archive's root, so they get the same checks and the
      // same stripping as entry names.
      auto target = normalize(hardTarget);
      if (!target || target->empty()) return std::unexpected(failed("invalid hard link: " + *path));
      links_.push_back({*path, *target, true});
      // Listed here although finish() makes the link, so the result keeps the order of the
      // archive.
      created_.push_back(*path);
      return {};
    }
    if (type == AE_IFLNK) {
      const char* t = archive_entry_symlink(e);
      std::string_view target = t != nullptr ? t : "";
      if (target.empty() || target.front() == '/' || badChar(target)) {
        return std::unexpected(failed("invalid archive link: " + *path));
      }
      // A check on the text alone: at "lib/a" the target "../share/x" cleans to "share/x" and
      // passes, while "../../x" cleans to "../x" and is refused. Links that lead through other
      // links are left to the stat in finish().
      std::string dir = parentOf(*path);
      std::string joined = base::clean_path((dir.empty() ? std::string(".") : dir) + "/" + std::string(target));
      if (joined == ".." || joined.starts_with("../")) return std::unexpected(failed("escaping archive link: " + *path));
      links_.push_back({*path, std::string(target), false});
      created_.push_back(*path);
      return {};
    }
    if (type != AE_IFREG) return std::unexpected(failed("unsupported archive entry: " + *path));
    return writeFile(a, *path, archive_entry_perm(e), size, feedErr);
  }

  // Makes the deferred links, now that every file is written, and checks
  // that each resolves inside the destination.
  std::expected<std::vector<std::string>, Error> finish() {
    // Made last so that no file is written through a link from the archive, and so that a hard
    // link may come before its target in the archive.
    for (const DeferredLink& l : links_) {
      if (auto r = makeDirs(dest_, parentOf(l.name)); !r) return std::unexpected(r.error());
      auto r = l.hard ? dest_.link(l.target, l.name) : dest_.symlink(l.target, l.name);
      if (!r) return std::unexpected(Error(r.error()));
    }
    // A second pass, because a symbolic link may point to a link that is made later in the first.
    // stat follows the whole chain.
    for (const DeferredLink& l : links_) {
      if (auto st = dest_.stat(l.name); !st) {
        return std::unexpected(Error("unconfined or broken archive link " + l.name + ": " + st.error().text, st.error().code));
      }
    }
    // Directories alone do not count as payload.
    if (created_.empty()) return std::unexpected(failed("archive contains no payload"));
    // Gives the list away, so finish() is to be called once.
    return std::move(created_);
  }

 private:
  std::expected<void, Error> writeFile(struct archive* a, const std::string& path, mode_t perm, int64_t size,
                                       const std::optional<Error>& feedErr) {
    if (auto r = makeDirs(dest_, parentOf(path)); !r) return r;
    // O_EXCL refuses a path that already exists, a symbolic link included. Of the stored mode only
    // one thing survives: any execute bit gives 0755, none gives 0644, and a set-user-ID bit is
    // lost.
    auto file = dest_.open(path, O_WRONLY | O_CREAT | O_EXCL, (perm & 0111) != 0 ? 0755 : 0644);
    if (!file) return std::unexpected(Error(file.error()));
    std::vector<char> buf(kChunk);
    int64_t copied = 0;
    // One byte more than declared is asked for, so that data beyond the declared size is noticed.
    // It would leave copied at size + 1, which fails the comparison at the end.
    const int64_t limit = size + 1;
    Error copyErr;
    while (copied < limit) {
      if (auto c = ctx_.err(); !c) {
        copyErr = c.error();
        break;
      }
      // For a file of 100000 bytes the limit is 100001: the first read asks for 65536 bytes, the
      // second for at most 34465.
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - copied));
      la_ssize_t got = archive_read_data(a, buf.data(), want);
      if (got < 0) {
        // A failure of the source is the real cause and goes before what libarchive made of it.
        copyErr = feedErr ? *feedErr : Error(archive_error_string(a) != nullptr ? archive_error_string(a) : "archive read failed",
                                             archive_errno(a));
        break;
      }
      if (got == 0) break;
      size_t off = 0;
      // write may take only part of the buffer, so it is repeated from where it stopped.
      while (off < static_cast<size_t>(got)) {
        ssize_t w = ::write(file->fd(), buf.data() + off, static_cast<size_t>(got) - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          copyErr = systemError("write", path, errno);
          break;
        }
        off += static_cast<size_t>(w);
      }
      // The break above leaves only the inner loop. An error counts as set when its text is not
      // empty.
      if (!copyErr.text.empty()) break;
      copied += got;
    }
    Error syncErr;
    // Sync and close run even after a failed copy, and whatever went wrong is reported together,
    // the copy error first.
    if (::fsync(file->fd()) != 0) syncErr = systemError("sync", path, errno);
    Error closeErr;
    if (auto c = file->close(path); !c) closeErr = c.error();
    if (!copyErr.text.empty() || !syncErr.text.empty() || !closeErr.text.empty()) {
      return std::unexpected(join(join(copyErr, syncErr), closeErr));
    }
    // Catches both directions: data that ended early and the extra byte asked for above.
    if (copied != size) return std::unexpected(failed("incomplete archive file: " + path));
    written_ += copied;
    created_.push_back(path);
    return {};
  }

  const Context& ctx_;
  const payload::Root& dest_;
  int strip_;
  // Normalized paths of the entries so far, whatever their type; it serves the duplicate check and
  // the count of paths.
  std::set<std::string, std::less<>> seen_;
  int64_t written_ = 0;
  // The first component shared by the entries; unset until a name has been split, and unused when
  // nothing is stripped.
  std::optional<std::string> root_;
  std::vector<DeferredLink> links_;
  std::vector<std::string> created_;
};

// The top byte is widened first, because shifting it as an int could run into the sign bit.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Uses pread, so the file position that libarchive's read and seek calls depend on is left alone.
// A file that ends too early gives false, as an error does.
bool readAt(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    off += static_cast<uint64_t>(got);
  }
  return true;
}

// What libarchive's zip reader changes of an entry before it hands it
// over: it turns every backslash of a stored name into a slash, which
// would let a name the path rule refuses pass as another, and reads a
// named pipe as a regular file. The entry as stored, for those entries.
struct StoredZipEntry {
  std::string name;
  mode_t type = 0;  // the Unix file type, when one is stored
};

// Those entries from the central directory, by the name libarchive makes
// of them. A directory that cannot be read here is left for libarchive
// to refuse.
std::map<std::string, StoredZipEntry, std::less<>> storedZipEntries(int fd, uint64_t size) {
  std::map<std::string, StoredZipEntry, std::less<>> out;
  // The end record is 22 bytes plus a comment of at most 65535, so it must begin within this span.
  uint64_t span = std::min<uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> end(span);
  if (span < 22 || !readAt(fd, end.data(), span, size - span)) return out;
  // Begins one past the last possible start because the loop condition counts down first. If
  // nothing matches, that same step wraps the index to the largest size_t, which is tested below.
  size_t at = span - 22 + 1;
  while (at-- > 0) {
    if (le32(&end[at]) == 0x06054b50) break;
  }
  if (at == static_cast<size_t>(-1)) return out;
  uint64_t dirOff = le32(&end[at + 16]);
  uint64_t dirLen = le32(&end[at + 12]);
  uint64_t eocd = size - span + at;
  // All ones in either field means that the real value is in the ZIP64 end record. Its locator, 20
  // bytes long, comes directly before the ordinary end record and gives its offset.
  if ((dirOff == 0xffffffff || dirLen == 0xffffffff) && eocd >= 20) {
    unsigned char loc[20], rec[56];
    if (!readAt(fd, loc, sizeof loc, eocd - 20) || le32(loc) != 0x07064b50) return out;
    if (!readAt(fd, rec, sizeof rec, le64(loc + 8)) || le32(rec) != 0x06064b50) return out;
    dirLen = le64(rec + 40);
    dirOff = le64(rec + 48);
  }
  // A header has 46 fixed bytes before its name; both the directory's stated end and the file's
  // real size bound the walk.
  for (uint64_t pos = dirOff; pos + 46 <= dirOff + dirLen && pos + 46 <= size;) {
    unsigned char h[46];
    if (!readAt(fd, h, sizeof h, pos) || le32(h) != 0x02014b50) break;
    uint16_t nameLen = le16(h + 28);
    std::string name(nameLen, '\0');
    if (!readAt(fd, name.data(), nameLen, pos + 46)) break;
    uint8_t system = h[5];
    // On these two host systems the upper half of the external attributes is a Unix mode. The
    // attributes 0x11A40000 give 0x11A4, which is a named pipe with mode 0644.
    mode_t type = (system == 3 || system == 19) ? (le32(h + 38) >> 16) & S_IFMT : 0;
    bool special = type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
    if (special || name.find('\\') != std::string::npos) {
      std::string made = name;
      // Repeats libarchive's own replacement, so that its name for the entry finds this record.
      std::replace(made.begin(), made.end(), '\\', '/');
      out.emplace(std::move(made), StoredZipEntry{std::move(name), special ? type : 0});
    }
    // The extra field and the comment follow the name and have lengths of their own.
    pos += 46 + nameLen + le16(h + 30) + le16(h + 32);
  }
  return out;
}

std::expected<std::vector<std::string>, Error> extractZip(const Context& ctx, int fd, uint64_t size,
                                                         const std::string& name, Extraction& x) {
  auto stored = storedZipEntries(fd, size);
  ArchivePtr a(archive_read_new());
  if (!a) return std::unexpected(failed("zip reader: out of memory", ENOMEM));
  ZipFeed feed;
  feed.ctx = &ctx;
  feed.fd = fd;
  feed.name = name;
  archive_read_support_format_zip_seekable(a.get());
  archive_read_set_read_callback(a.get(), &ZipFeed::read);
  archive_read_set_seek_callback(a.get(), &ZipFeed::seek);
  archive_read_set_callback_data(a.get(), &feed);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return std::unexpected(archiveError(a.get(), feed.err));
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    // Mere warnings let the entry through; only results worse than ARCHIVE_WARN end the
    // extraction.
    if (rc < ARCHIVE_WARN) return std::unexpected(archiveError(a.get(), feed.err));
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > kMaxEntry) {
      return std::unexpected(failed("zip entry too large"));
    }
    if (archive_entry_filetype(e) == AE_IFLNK) {
      const char* t = archive_entry_symlink(e);
      if (t == nullptr || std::strlen(t) > kMaxZipLink) return std::unexpected(failed("invalid zip link"));
    }
    if (const char* made = archive_entry_pathname(e); made != nullptr) {
      if (auto it = stored.find(made); it != stored.end()) {
        // With its backslash back in place the name is refused by normalize(), and with its real
        // type a pipe is refused by entry() as unsupported.
        archive_entry_copy_pathname(e, it->second.name.c_str());
        if (it->second.type != 0) archive_entry_set_filetype(e, it->second.type);
      }
    }
    if (auto r = x.entry(a.get(), e, feed.err); !r) return std::unexpected(r.error());
  }
  return x.finish();
}

// The tar headers of `in`, each handed to `entry` with the archive to
// read its data from and where a failure of the source is kept, then the
// tail check `tail` over what follows the end marker.
template <typename Entry, typename Tail>
std::expected<void, Error> walkTar(Reader& in, Entry entry, Tail tail) {
  TarFeed feed(in);
  auto first = feed.prime();
  if (!first) return std::unexpected(first.error());
  // A 0 from prime() bypasses libarchive: no entry is visited and the tail check sees a stream
  // that has already ended. extractTar then still fails, since finish() finds no payload.
  if (*first == 0) {
    Replay rest(std::string(), in, true);
    return tail(rest);
  }
  auto a = detail::openTar(feed);
  if (!a) return std::unexpected(a.error());
  for (;;) {
    auto e = detail::nextHeader(a->get(), feed);
    if (!e) return std::unexpected(e.error());
    if (*e == nullptr) break;
    if (auto r = entry(a->get(), *e, feed.error()); !r) return std::unexpected(r.error());
  }
  // libarchive takes its input in blocks, so it may hold bytes past the end marker. From the count
  // it has really consumed, the feed gives back the rest for the tail check.
  auto head = feed.unread(static_cast<uint64_t>(archive_filter_bytes(a->get(), 0)));
  if (!head) return std::unexpected(head.error());
  Replay rest(std::move(*head), in, feed.ended());
  return tail(rest);
}

template <typename Tail>
std::expected<std::vector<std::string>, Error> extractTar(Reader& in, Extraction& x, Tail tail) {
  // The tail check runs within the walk, so links are made only once the stream has proved good to
  // its end.
  auto walked = walkTar(
      in, [&x](struct archive* a, struct archive_entry* e, const std::optional<Error>& feedErr) {
        return x.entry(a, e, feedErr);
      },
      tail);
  if (!walked) return std::unexpected(walked.error());
  return x.finish();
}

// The data of the entry libarchive has just read the header of.
class EntryData : public Reader {
 public:
  EntryData(struct archive* a, const std::optional<Error>& feedErr) : a_(a), feedErr_(feedErr) {}
  std::expected<size_t, Error> read(char* buf, size_t n) override {
    la_ssize_t got = archive_read_data(a_, buf, n);
    if (got < 0) return std::unexpected(archiveError(a_, feedErr_));
    return static_cast<size_t>(got);
  }

 private:
  struct archive* a_;
  const std::optional<Error>& feedErr_;
};

}  // namespace

std::expected<void, Error> archiveTail(const Context& ctx, Reader& rest) {
  std::vector<char> buf(kChunk);
  size_t total = 0;
  bool clean = true;
  // Reads at most 1 MiB and one byte: after 1048576 zeros a single further byte is asked for, and
  // getting it is what tells too long from just long enough. Success also means that the stream
  // was read to its end, so an error it reports only there is not missed.
  while (total <= kMaxTail) {
    if (auto c = ctx.err(); !c) return std::unexpected(c.error());
    size_t want = std::min(buf.size(), kMaxTail + 1 - total);
    auto got = rest.read(buf.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (std::any_of(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got), [](char c) { return c != 0; })) {
      clean = false;
    }
    total += *got;
    if (!clean) break;
  }
  if (!clean || total > kMaxTail) return std::unexpected(failed("unexpected data after tar end marker"));
  return {};
}

// The visitor gets the name as stored, without the checks and stripping of normalize(), and none
// of the extraction limits apply. An error from it ends the walk.
std::expected<void, Error> readTar(const Context& ctx, Reader& in, const TarVisit& visit) {
  contextReader checked(ctx, in);
  return walkTar(
      checked,
      [&](struct archive* a, struct archive_entry* e, const std::optional<Error>& feedErr) -> std::expected<void, Error> {
        if (auto c = ctx.err(); !c) return std::unexpected(c.error());
        TarEntry t;
        const char* name = archive_entry_pathname(e);
        t.name = name != nullptr ? name : "";
        t.regular = archive_entry_hardlink(e) == nullptr && archive_entry_filetype(e) == AE_IFREG;
        t.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
        // Lives for this one visit. The visitor need not read it all, as libarchive skips what is
        // left when it moves to the next header.
        EntryData data(a, feedErr);
        return visit(t, data);
      },
      [&ctx](Reader& rest) { return archiveTail(ctx, rest); });
}

std::expected<std::vector<std::string>, Error> extractArchive(const Context& ctx, const std::string& archive,
                                                              const payload::Root& dest, int strip) {
  int raw = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return std::unexpected(systemError("open", archive, errno));
  // Owns the descriptor from here on, so each return below closes it.
  payload::File file(raw);
  struct stat st;
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(failed("not a regular archive"));
  // Opened without blocking so that a pipe in its place cannot stall us;
  // a regular file reads the same either way.
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);

  unsigned char magic[6];
  size_t have = 0;
  while (have < sizeof magic) {
    // Reads by position and leaves the offset at 0, so the readers below, and xz through its
    // inherited copy, start at the first byte. A file shorter than six bytes just leaves `have`
    // smaller.
    ssize_t got = ::pread(file.fd(), magic + have, sizeof magic - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(systemError("read", archive, errno));
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }

  Extraction x(ctx, dest, strip);
  auto tailOf = [&ctx](Reader& rest) { return archiveTail(ctx, rest); };
  if (have >= 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) return extractZip(ctx, file.fd(), static_cast<uint64_t>(st.st_size), archive, x);
  if (have >= 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
    FdReader src(ctx, file.fd(), archive, false);
    GzipReader gz(src);
    contextReader in(ctx, gz);
    return extractTar(in, x, tailOf);
  }
  // The literal is split because the hex escape would otherwise take in the digit 7 that follows.
  if (have == 6 && std::memcmp(magic, "\xfd" "7zXZ\0", 6) == 0) {
    XzChild child;
    if (auto s = child.start(file.fd()); !s) return std::unexpected(s.error());
    FdReader in(ctx, child.out(), "xz output", true);
    // Runs only when every entry succeeded; on an earlier failure the destructor of `child` ends
    // the process instead.
    return extractTar(in, x, [&](Reader& rest) -> std::expected<void, Error> {
      auto t = archiveTail(ctx, rest);
      // A failed tail may leave xz with output still to write, so it is killed rather than waited
      // out. After a good one its exit status is still needed, since damaged input can yield a tar
      // that looks whole.
      if (!t) child.kill();
      child.closePipe();
      auto w = child.wait();
      if (t && w) return {};
      return std::unexpected(join(t ? Error() : t.error(), w ? Error() : w.error()));
    });
  }
  // Anything without a known signature is taken for a plain tar, and it is left to the tar reader
  // to refuse it.
  FdReader in(ctx, file.fd(), archive, false);
  return extractTar(in, x, tailOf);
}

}  // namespace nexil::prebuilt
