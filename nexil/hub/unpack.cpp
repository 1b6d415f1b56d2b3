#include "nexil/hub/unpack.h"
#include "nexil/hub/internal/files.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/proc.h"

namespace nexil::hub {
namespace {

constexpr int kDamaged = 6;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kBlock = 512;
// Room in the decompressed stream for what is not file content: each
// entry's header, its padding to the block size, and extension headers
// of an ordinary length; plus the end marker and the record padding
// after it.
constexpr std::int64_t kHeaderRoom = 8 * 1024;
constexpr std::int64_t kTailRoom = 64 * 1024;
// Longer extension headers than this are not looked into (the tar format
// allows no sensible use of more).
constexpr std::size_t kMaxExtension = 1 << 20;

Error damaged(std::string_view why) { return fail(kDamaged, "package is damaged: %v", std::string(why)); }

// Whether `bytes` begins with a whole gzip member header.
bool gzipHeader(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() < 10 || at(0) != 0x1f || at(1) != 0x8b || at(2) != 8) return false;
  unsigned flags = at(3);
  if ((flags & 0xe0) != 0) return false;
  std::size_t pos = 10;
  if ((flags & 0x04) != 0) {
    if (bytes.size() < pos + 2) return false;
    pos += 2 + (at(pos) | (std::size_t{at(pos + 1)} << 8));
    if (pos > bytes.size()) return false;
  }
  for (unsigned bit : {0x08u, 0x10u}) {
    if ((flags & bit) == 0) continue;
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string_view::npos) return false;
    pos = end + 1;
  }
  if ((flags & 0x02) != 0 && bytes.size() < pos + 2) return false;
  return true;
}

// The gzip members of the package inflated in turn, never more than
// `limit` bytes of output in all.
class Inflater {
 public:
  Inflater(std::string_view in, std::int64_t limit) : in_(in), limit_(limit) {
    ok_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data()));
    zs_.avail_in = static_cast<uInt>(in_.size());
  }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool tooLarge() const { return tooLarge_; }

  // 0 at the end; nothing and the reason (in `error`) when it fails.
  std::optional<std::size_t> read(char* out, std::size_t n) {
    if (!ok_) {
      error = "out of memory";
      return std::nullopt;
    }
    while (!done_) {
      zs_.next_out = reinterpret_cast<Bytef*>(out);
      zs_.avail_out = static_cast<uInt>(n);
      int rc = inflate(&zs_, Z_NO_FLUSH);
      std::size_t got = n - zs_.avail_out;
      total_ += static_cast<std::int64_t>(got);
      if (total_ > limit_) {
        tooLarge_ = true;
        error = "decompressed stream exceeds its limit";
        return std::nullopt;
      }
      if (rc == Z_STREAM_END) {
        std::size_t rest = zs_.avail_in;
        if (rest == 0) {
          done_ = true;
        } else if (!gzipHeader(std::string_view(reinterpret_cast<const char*>(zs_.next_in), rest))) {
          error = "gzip: invalid header";
          return std::nullopt;
        } else {
          inflateReset(&zs_);
        }
        if (got > 0) return got;
        continue;
      }
      if (rc == Z_OK || (rc == Z_BUF_ERROR && got > 0)) {
        if (got > 0) return got;
        continue;
      }
      if (rc == Z_BUF_ERROR) {
        error = "unexpected EOF";
      } else if (rc == Z_DATA_ERROR && zs_.msg != nullptr && std::strstr(zs_.msg, "check") != nullptr) {
        error = "gzip: invalid checksum";
      } else {
        error = std::string("flate: ") + (zs_.msg != nullptr ? zs_.msg : "corrupt input");
      }
      return std::nullopt;
    }
    return 0;
  }

  std::string error;

 private:
  std::string_view in_;
  std::int64_t limit_;
  std::int64_t total_ = 0;
  z_stream zs_{};
  bool ok_ = false;
  bool done_ = false;
  bool tooLarge_ = false;
};

// One header of the tar stream as it is stored: libarchive folds the
// extension headers into the entry that follows them, skips pax global
// headers and volume labels without a word, and maps several type flags
// onto a regular file; the budget counts the global headers and the type
// checks want the flag itself.
struct Header {
  bool global = false;
  char type = 0;
  std::string name;  // after pax `path` and GNU long names
  std::int64_t size = 0;
};

// Follows the block structure of the decompressed stream as it is handed
// to libarchive, queueing one Header for every entry and global header.
// It stops, queueing nothing further, at the end marker or at anything it
// cannot follow; libarchive then has the last word.
class HeaderScan {
 public:
  void feed(const char* p, std::size_t n) {
    while (n > 0 && !stopped_) {
      if (left_ > 0) {
        std::size_t k = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(n)));
        if (capture_ > 0) {
          std::size_t c = std::min(k, capture_);
          body_.append(p, c);
          capture_ -= c;
        }
        left_ -= static_cast<std::int64_t>(k);
        p += k;
        n -= k;
        if (left_ == 0) finishBody();
        continue;
      }
      std::size_t k = std::min(kBlock - block_.size(), n);
      block_.append(p, k);
      p += k;
      n -= k;
      if (block_.size() == kBlock) {
        header();
        block_.clear();
      }
    }
  }

  std::deque<Header> queue;

 private:
  static std::string field(const std::string& b, std::size_t off, std::size_t len) {
    std::string s = b.substr(off, len);
    if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
    return s;
  }

  static std::optional<std::int64_t> number(const std::string& b, std::size_t off, std::size_t len) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[off + i]); };
    if ((byte(0) & 0x80) != 0) {
      if ((byte(0) & 0x40) != 0) return std::nullopt;  // negative
      std::uint64_t v = byte(0) & 0x3f;
      for (std::size_t i = 1; i < len; ++i) {
        if (v > (std::uint64_t{1} << 55)) return std::nullopt;
        v = (v << 8) | byte(i);
      }
      return static_cast<std::int64_t>(v);
    }
    std::size_t i = 0;
    while (i < len && (byte(i) == ' ' || byte(i) == 0)) ++i;
    std::int64_t v = 0;
    for (; i < len && byte(i) >= '0' && byte(i) <= '7'; ++i) {
      if (v > (std::int64_t{1} << 58)) return std::nullopt;
      v = v * 8 + (byte(i) - '0');
    }
    return v;
  }

  void header() {
    if (std::all_of(block_.begin(), block_.end(), [](char c) { return c == 0; })) {
      stopped_ = true;
      return;
    }
    char type = block_[156];
    auto size = number(block_, 124, 12);
    if (!size) {
      stopped_ = true;
      return;
    }
    std::string name = field(block_, 0, 100);
    if (block_.compare(257, 6, std::string("ustar\0", 6)) == 0) {
      std::string prefix = field(block_, 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // Types that carry no data, whatever their size field says.
    bool headerOnly = type >= '1' && type <= '6';
    std::int64_t body = headerOnly ? 0 : *size;
    kind_ = type;
    capture_ = 0;
    body_.clear();
    switch (type) {
      case 'x':
      case 'X':
      case 'L':
        if (*size > static_cast<std::int64_t>(kMaxExtension)) {
          stopped_ = true;
          return;
        }
        capture_ = static_cast<std::size_t>(*size);
        break;
      case 'K':
        break;
      case 'g':
        queue.push_back(Header{true, type, name, *size});
        break;
      default: {
        Header h{false, type, name, body};
        if (longName_) h.name = *longName_;
        if (paxPath_) h.name = *paxPath_;
        if (paxSize_) h.size = *paxSize_;
        longName_.reset();
        paxPath_.reset();
        paxSize_.reset();
        body = h.size;
        if (headerOnly) body = 0;
        queue.push_back(std::move(h));
        kind_ = 0;
      }
    }
    left_ = (body + static_cast<std::int64_t>(kBlock) - 1) / static_cast<std::int64_t>(kBlock) *
            static_cast<std::int64_t>(kBlock);
    if (left_ == 0) finishBody();
  }

  void finishBody() {
    if (kind_ == 'L') {
      std::string s = body_;
      if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
      longName_ = s;
    } else if (kind_ == 'x' || kind_ == 'X') {
      pax(body_);
    }
    kind_ = 0;
    body_.clear();
  }

  // Records "<length> <key>=<value>\n"; only path and size matter here.
  void pax(std::string_view s) {
    while (!s.empty()) {
      std::size_t sp = s.find(' ');
      if (sp == std::string_view::npos) return;
      std::size_t len = 0;
      for (char c : s.substr(0, sp)) {
        if (c < '0' || c > '9' || len > s.size()) return;
        len = len * 10 + static_cast<std::size_t>(c - '0');
      }
      if (len <= sp + 1 || len > s.size() || s[len - 1] != '\n') return;
      std::string_view rec = s.substr(sp + 1, len - sp - 2);
      s.remove_prefix(len);
      std::size_t eq = rec.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
      if (key == "path") {
        paxPath_ = std::string(value);
      } else if (key == "size") {
        std::int64_t v = 0;
        for (char c : value) {
          if (c < '0' || c > '9' || v > (std::int64_t{1} << 58)) {
            stopped_ = true;
            return;
          }
          v = v * 10 + (c - '0');
        }
        paxSize_ = v;
      }
    }
  }

  std::string block_;
  std::int64_t left_ = 0;   // body bytes (with padding) still to pass
  std::size_t capture_ = 0;  // of them, still to keep
  std::string body_;
  char kind_ = 0;
  std::optional<std::string> longName_, paxPath_;
  std::optional<std::int64_t> paxSize_;
  bool stopped_ = false;
};

// libarchive's source: the inflated stream, watched by the header scan.
struct Feed {
  Inflater* inflater = nullptr;
  HeaderScan* scan = nullptr;
  std::vector<char> buf = std::vector<char>(kChunk);
  std::size_t primed = 0;  // bytes of buf read before libarchive started
  bool failed = false;

  static la_ssize_t read(struct archive* a, void* self, const void** out) {
    auto* f = static_cast<Feed*>(self);
    *out = f->buf.data();
    if (f->primed > 0) {
      return static_cast<la_ssize_t>(std::exchange(f->primed, 0));
    }
    auto got = f->inflater->read(f->buf.data(), f->buf.size());
    if (!got) {
      f->failed = true;
      archive_set_error(a, EIO, "%s", f->inflater->error.c_str());
      return -1;
    }
    f->scan->feed(f->buf.data(), *got);
    return static_cast<la_ssize_t>(*got);
  }
};

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

bool refusedName(std::string_view name) {
  if (name.starts_with('/')) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The name without empty and "." segments; "." when nothing is left.
std::string cleanName(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view seg = name.substr(start, slash - start);
    if (!seg.empty() && seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    start = slash + 1;
  }
  return out.empty() ? "." : out;
}

// `path` and its missing parents below `root` (which exists), mode 0755.
Result<> makeDirs(const std::string& root, const std::string& rel) {
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string::npos) slash = rel.size();
    std::string path = base::join_path(root, rel.substr(0, slash));
    if (::mkdir(path.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st {};
      if (err != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A file where a directory must go: the archive names it twice.
        return std::unexpected(err == EEXIST ? Error{detail::osError("mkdir", path, ENOTDIR).Msg, kDamaged}
                                             : detail::osError("mkdir", path, err));
      }
    }
    pos = slash + 1;
  }
  return {};
}

class Unpacking {
 public:
  Unpacking(struct archive* a, Feed& feed, const std::string& dest, const PackageLimits& limits)
      : a_(a), feed_(feed), dest_(dest), limits_(limits), budget_(limits.entries) {}

  // The failure of the stream, in the words the caller shows.
  Error streamError() const {
    if (feed_.inflater->tooLarge()) return fail(kDamaged, "package unpacks too large");
    if (feed_.failed) return damaged(feed_.inflater->error);
    const char* s = archive_error_string(a_);
    return damaged(s != nullptr ? s : "unknown error");
  }

  // The global headers queued before the next entry, each one unit.
  static bool isDir(const Header& h) { return h.type == '5' || (h.type == '\0' && h.name.ends_with('/')); }

  // The budget, then the name and the type.
  Result<> check(const Header& h) const {
    if (budget_ <= 0) return std::unexpected(fail(kDamaged, "package holds too many files"));
    bool reg = !isDir(h) && (h.type == '0' || h.type == '\0');
    if (refusedName(h.name) || (!isDir(h) && !reg)) {
      return std::unexpected(fail(kDamaged, "package entry %q is not allowed", h.name));
    }
    return {};
  }

  Result<> globals(std::deque<Header>& queue) {
    while (!queue.empty() && queue.front().global) {
      if (budget_ <= 0) return std::unexpected(fail(kDamaged, "package holds too many files"));
      --budget_;
      queue.pop_front();
    }
    return {};
  }

  // An entry that libarchive never handed over (a volume label, or one
  // past where it stopped): refused when its kind is, else damage.
  Result<> unseen(const Header& h) {
    if (auto r = check(h); !r) return r;
    return std::unexpected(damaged("inconsistent tar header"));
  }

  Result<> entry(const Header& h, struct archive_entry* e) {
    if (auto r = check(h); !r) return r;
    std::string rel = cleanName(h.name);
    if (rel != ".") {
      if (isDir(h)) {
        if (auto r = makeDirs(dest_, rel); !r) return r;
      } else if (archive_entry_hardlink(e) != nullptr || archive_entry_filetype(e) != AE_IFREG ||
                 archive_entry_size(e) != h.size) {
        return std::unexpected(damaged("inconsistent tar header"));
      } else if (auto r = file(h, e, rel); !r) {
        return r;
      }
    }
    --budget_;
    return {};
  }

 private:
  Result<> file(const Header& h, struct archive_entry* e, const std::string& rel) {
    total_ += h.size;
    if (total_ > limits_.fileBytes) return std::unexpected(fail(kDamaged, "package unpacks too large"));
    if (auto slash = rel.rfind('/'); slash != std::string::npos) {
      if (auto r = makeDirs(dest_, rel.substr(0, slash)); !r) return r;
    }
    std::string path = base::join_path(dest_, rel);
    mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      int err = errno;
      // A name the archive holds twice is damage, not a system failure.
      if (err == EEXIST || err == ENOTDIR) return std::unexpected(Error{detail::osError("open", path, err).Msg, kDamaged});
      return std::unexpected(detail::osError("open", path, err));
    }
    std::optional<Error> copyErr;
    std::int64_t left = h.size;
    std::vector<char>& buf = buf_;
    while (left > 0 && !copyErr) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
      la_ssize_t got = archive_read_data(a_, buf.data(), want);
      if (got < 0) {
        copyErr = streamError();
        break;
      }
      if (got == 0) {
        copyErr = damaged("unexpected EOF");
        break;
      }
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(got)) {
        ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(got) - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          copyErr = detail::osError("write", path, errno);
          break;
        }
        off += static_cast<std::size_t>(w);
      }
      left -= got;
    }
    int closed = ::close(fd);
    int closeErr = errno;
    if (copyErr) return std::unexpected(*copyErr);
    if (closed != 0) return std::unexpected(detail::osError("close", path, closeErr));
    return {};
  }

  struct archive* a_;
  Feed& feed_;
  const std::string& dest_;
  PackageLimits limits_;
  int budget_;
  std::int64_t total_ = 0;
  std::vector<char> buf_ = std::vector<char>(kChunk);
};

}  // namespace

PackageLimits packageLimits(const Kind& kind) {
  if (kind.Plugin) return {32 << 20, 64 << 20, 4000};
  return {4 << 20, 12 << 20, 400};
}

Result<> unpack(std::string_view bytes, const std::string& destination, const Kind& kind) {
  if (!gzipHeader(bytes)) return std::unexpected(fail(kDamaged, "package is not a .tar.gz"));
  PackageLimits limits = packageLimits(kind);
  Inflater inflater(bytes, limits.fileBytes + kHeaderRoom * limits.entries + kTailRoom);
  HeaderScan scan;
  Feed feed;
  feed.inflater = &inflater;
  feed.scan = &scan;

  // An empty stream is an empty archive, which libarchive would not take
  // for a tar at all.
  auto first = inflater.read(feed.buf.data(), feed.buf.size());
  if (!first) {
    if (inflater.tooLarge()) return std::unexpected(fail(kDamaged, "package unpacks too large"));
    return std::unexpected(damaged(inflater.error));
  }
  if (*first == 0) return {};
  scan.feed(feed.buf.data(), *first);
  feed.primed = *first;

  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) return std::unexpected(Error{"tar reader: out of memory", 1});
  archive_read_support_format_tar(a.get());
  Unpacking run(a.get(), feed, destination, limits);
  if (archive_read_open(a.get(), &feed, nullptr, &Feed::read, nullptr) != ARCHIVE_OK) {
    return std::unexpected(run.streamError());
  }
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return std::unexpected(run.streamError());
    if (auto r = run.globals(scan.queue); !r) return r;
    if (scan.queue.empty()) return std::unexpected(damaged("inconsistent tar header"));
    Header h = std::move(scan.queue.front());
    scan.queue.pop_front();
    // A volume label, which libarchive passes over in silence, comes
    // before the entry it did hand over.
    if (h.type == 'V') return run.unseen(h);
    if (auto r = run.entry(h, e); !r) return r;
  }
  // Global headers between the last entry and the end marker count too.
  if (auto r = run.globals(scan.queue); !r) return r;
  if (!scan.queue.empty()) return run.unseen(scan.queue.front());
  return {};
}

}  // namespace nexil::hub
