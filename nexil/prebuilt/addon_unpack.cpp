// The web-engine add-on's archive: a gzip-compressed tar whose files land
// next to the runtime's own, so it is held to a closed list of paths and
// to plain files and directories.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "base/path.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/internal/extract.h"
#include "nexil/prebuilt/internal/stream.h"
#include "nexil/prebuilt/internal/tar_feed.h"

namespace nexil::prebuilt {
namespace {
using detail::archiveError;
using detail::ArchivePtr;
using detail::FdReader;
using detail::GzipReader;
using detail::makeDirs;
using detail::parentOf;
using detail::TarFeed;

constexpr size_t kMaxPaths = 10000;
constexpr int64_t kMaxEntry = int64_t{1} << 30;
constexpr int64_t kMaxTotal = int64_t{2} << 30;
constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kBlock = 512;

constexpr std::array<std::string_view, 4> kTrees = {"qml/QtWebEngine/", "qml/QtWebChannel/",
                                                    "translations/qtwebengine_locales/", "share/licenses/"};
constexpr std::array<std::string_view, 10> kDirectories = {
    "qml/QtWebEngine", "qml/QtWebChannel", "translations/qtwebengine_locales", "share/licenses", "qml",
    "translations",    "share",            "lib",                              "libexec",        "resources"};
constexpr std::array<std::string_view, 14> kFiles = {
    "lib/libQt6WebEngineCore.so.6",
    "lib/libQt6WebEngineQuick.so.6",
    "lib/libQt6WebEngineQuickDelegatesQml.so.6",
    "lib/libQt6WebChannel.so.6",
    "lib/libQt6WebChannelQuick.so.6",
    "lib/libQt6Positioning.so.6",
    "libexec/QtWebEngineProcess",
    "libexec/qt.conf",
    "resources/icudtl.dat",
    "resources/v8_context_snapshot.bin",
    "resources/qtwebengine_resources.pak",
    "resources/qtwebengine_resources_100p.pak",
    "resources/qtwebengine_resources_200p.pak",
    "resources/qtwebengine_devtools_resources.pak",
};
constexpr std::string_view kProcess = "libexec/QtWebEngineProcess";
constexpr std::array<std::string_view, 6> kRequired = {
    "qml/QtWebEngine/qmldir", "qml/QtWebChannel/qmldir", "lib/libQt6WebEngineCore.so.6", "libexec/qt.conf",
    "resources/qtwebengine_resources.pak", kProcess};

Error failed(std::string text, int code = 0) { return Error(std::move(text), code); }
Error lostPlace() { return failed("tar reader lost its place"); }

// ---- Raw tar headers ----
//
// libarchive turns every entry type it does not know, the contiguous
// type 7 among them, into a regular file, reads a regular file whose name
// ends in a slash as a directory, and passes over a volume label as if it
// were not there. The add-on takes type 0 (or the old NUL) and type 5 and
// nothing else, so the type is read from the header block itself.

struct RawHeader {
  char type = 0;
  uint64_t size = 0;
  std::string name;  // from the block alone: no pax or GNU long name
  // A header libarchive did not return as it stands: one it passed over,
  // or one whose entry needed further blocks (a sparse file).
  bool odd = false;
};

bool zeroBlock(const char* b) { return std::all_of(b, b + kBlock, [](char c) { return c == 0; }); }

// The size field: octal, or base-256 when its first bit is set.
std::optional<uint64_t> sizeField(const char* b) {
  const auto* f = reinterpret_cast<const unsigned char*>(b + 124);
  uint64_t v = 0;
  if ((f[0] & 0x80) != 0) {
    if ((f[0] & 0x40) != 0) return std::nullopt;
    for (int i = 1; i < 12; ++i) {
      if (v >> 55 != 0) return std::nullopt;
      v = v << 8 | f[i];
    }
    return v;
  }
  int i = 0;
  while (i < 12 && (f[i] == ' ' || f[i] == 0)) ++i;
  for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i) v = v << 3 | (f[i] - '0');
  return v;
}

std::string blockName(const char* b) {
  std::string name(b, strnlen(b, 100));
  // POSIX ustar ("ustar\0") has a prefix; GNU's "ustar " does not.
  if (std::memcmp(b + 257, "ustar", 6) == 0) {
    std::string prefix(b + 345, strnlen(b + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  return name;
}

// Headers that describe the entry after them and are no entry themselves.
bool metaType(char t) { return t == 'x' || t == 'g' || t == 'L' || t == 'K'; }

// The first entry header from `from` on, the metadata before it skipped.
// Before the end, libarchive's entry header ends at `end`; at the end
// (`atEnd`) none but metadata may come before the end marker, and nullopt
// means none did.
std::expected<std::optional<RawHeader>, Error> entryHeader(const TarFeed& feed, uint64_t from, uint64_t end,
                                                            bool atEnd) {
  char b[kBlock];
  for (uint64_t at = from;;) {
    if (!atEnd && at + kBlock > end) return std::unexpected(lostPlace());
    if (!feed.bytesAt(at, b, kBlock)) {
      if (atEnd) return std::nullopt;
      return std::unexpected(lostPlace());
    }
    if (atEnd && zeroBlock(b)) return std::nullopt;
    auto size = sizeField(b);
    if (!size) return std::unexpected(lostPlace());
    char type = b[156];
    if (metaType(type)) {
      if (*size > (uint64_t{1} << 40)) return std::unexpected(lostPlace());
      at += kBlock + (*size + kBlock - 1) / kBlock * kBlock;
      continue;
    }
    return RawHeader{type, *size, blockName(b), atEnd || at + kBlock != end};
  }
}

// ---- Unpacking ----

bool invalidPath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) {
    return true;
  }
  for (size_t start = 0;;) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

class Unpacking {
 public:
  Unpacking(const Context& ctx, const payload::Root& dest) : ctx_(ctx), dest_(dest) {}

  // One entry; `a` is positioned at its data when it is one libarchive
  // returned, null for one it passed over.
  std::expected<void, Error> entry(struct archive* a, std::string_view rawName, char type, int64_t size, mode_t perm,
                                   const std::optional<Error>& feedErr) {
    std::string_view name = rawName;
    if (name.ends_with('/')) name.remove_suffix(1);
    if (invalidPath(name)) return std::unexpected(failed("invalid add-on archive path: " + gofmt::Quote(rawName)));
    size_t slash = name.find('/');
    std::string_view top = name.substr(0, slash);
    if (!root_) {
      root_ = std::string(top);
    } else if (*root_ != top) {
      return std::unexpected(failed("add-on archive has multiple roots"));
    }
    bool regular = a != nullptr && (type == '0' || type == '\0');
    bool directory = a != nullptr && type == '5';
    if (slash == std::string_view::npos) {
      if (directory) return {};
      return std::unexpected(failed("add-on archive has no containing directory"));
    }
    std::string rest(name.substr(slash + 1));
    if (base::clean_path(rest) != rest || seen_.contains(rest) || !addonPath(rest, type == '5')) {
      return std::unexpected(failed("unexpected or duplicate add-on path: " + rest));
    }
    seen_.insert(rest);
    if (seen_.size() > kMaxPaths || size > kMaxEntry || total_ + size > kMaxTotal) {
      return std::unexpected(failed("add-on archive exceeds its size limit"));
    }
    if (directory) return makeDirs(dest_, rest);
    if (!regular) return std::unexpected(failed("unsupported add-on entry type at " + rest));
    if (auto r = makeDirs(dest_, parentOf(rest)); !r) return r;
    auto file = dest_.open(rest, O_WRONLY | O_CREAT | O_EXCL, (perm & 0111) != 0 ? 0755 : 0644);
    if (!file) return std::unexpected(Error(file.error()));
    auto incomplete = [&](const Error& cause) { return std::unexpected(wrap("incomplete add-on file " + rest, cause)); };
    auto copied = copy(a, file->fd(), rest, feedErr);
    if (!copied) {
      (void)file->close(rest);
      return incomplete(copied.error());
    }
    if (::fsync(file->fd()) != 0) {
      int e = errno;
      (void)file->close(rest);
      return incomplete(systemError("sync", rest, e));
    }
    if (auto c = file->close(rest); !c) return incomplete(c.error());
    if (*copied != size) return incomplete(failed("unexpected EOF", EIO));
    files_.push_back(rest);
    total_ += size;
    return {};
  }

  std::vector<std::string> files() && {
    std::sort(files_.begin(), files_.end());
    return std::move(files_);
  }

 private:
  std::expected<int64_t, Error> copy(struct archive* a, int fd, const std::string& path,
                                     const std::optional<Error>& feedErr) {
    int64_t copied = 0;
    for (;;) {
      if (auto c = ctx_.err(); !c) return std::unexpected(c.error());
      la_ssize_t got = archive_read_data(a, buf_.data(), buf_.size());
      if (got < 0) return std::unexpected(archiveError(a, feedErr));
      if (got == 0) return copied;
      for (size_t off = 0; off < static_cast<size_t>(got);) {
        ssize_t w = ::write(fd, buf_.data() + off, static_cast<size_t>(got) - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(systemError("write", path, errno));
        }
        off += static_cast<size_t>(w);
      }
      copied += got;
    }
  }

  const Context& ctx_;
  const payload::Root& dest_;
  std::optional<std::string> root_;
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> files_;
  int64_t total_ = 0;
  std::vector<char> buf_ = std::vector<char>(kChunk);
};

// An entry libarchive passed over, taken through the same rules; it is
// never a file or directory, so it always ends the unpacking.
std::expected<void, Error> passedOver(Unpacking& u, const RawHeader& h) {
  return u.entry(nullptr, h.name, h.type, static_cast<int64_t>(std::min<uint64_t>(h.size, kMaxEntry + 1)), 0,
                 std::nullopt);
}

std::expected<void, Error> readTar(TarFeed& feed, Unpacking& u) {
  auto first = feed.prime();
  if (!first) return std::unexpected(first.error());
  if (*first == 0) return {};
  // Where the headers of the next entry begin: held until they are read.
  uint64_t next = 0;
  feed.mark(next);
  auto a = detail::openTar(feed);
  if (!a) return std::unexpected(a.error());
  for (;;) {
    auto header = detail::nextHeader(a->get(), feed);
    if (!header) return std::unexpected(header.error());
    struct archive_entry* e = *header;
    if (e == nullptr) break;
    auto end = static_cast<uint64_t>(archive_filter_bytes(a->get(), 0));
    auto h = entryHeader(feed, next, end, false);
    if (!h) return std::unexpected(h.error());
    if ((*h)->odd) return passedOver(u, **h);
    // The name as stored: pax names are UTF-8, which the C locale cannot
    // convert to, and the others the bytes of the header.
    const char* raw = archive_entry_pathname_utf8(e);
    if (raw == nullptr) raw = archive_entry_pathname(e);
    char type = (*h)->type;
    // libarchive gives a directory no size; the header still declares one.
    int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    if (type != '0' && type != '\0') size = std::max<int64_t>(size, static_cast<int64_t>(std::min<uint64_t>((*h)->size, kMaxEntry + 1)));
    feed.unmark();
    if (auto r = u.entry(a->get(), raw != nullptr ? raw : "", type, size, archive_entry_perm(e), feed.error()); !r) {
      return r;
    }
    if (archive_read_data_skip(a->get()) < ARCHIVE_WARN) return std::unexpected(archiveError(a->get(), feed.error()));
    next = static_cast<uint64_t>(archive_filter_bytes(a->get(), 0));
    feed.mark(next);
  }
  auto h = entryHeader(feed, next, 0, true);
  if (!h) return std::unexpected(h.error());
  if (*h) return passedOver(u, **h);
  return {};
}

}  // namespace

bool addonPath(std::string_view path, bool directory) {
  for (std::string_view tree : kTrees) {
    if (path.starts_with(tree)) return true;
  }
  if (directory) return std::ranges::find(kDirectories, path) != kDirectories.end();
  return std::ranges::find(kFiles, path) != kFiles.end();
}

std::expected<std::vector<std::string>, Error> unpack(const Context& ctx, const payload::Root& root,
                                                      std::string_view archive, std::string_view destination) {
  auto file = root.openRead(archive);
  if (!file) return std::unexpected(Error(file.error()));
  struct stat st;
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(failed("not a regular archive"));
  // Opened without blocking so that a pipe in its place cannot stall us.
  int flags = ::fcntl(file->fd(), F_GETFL);
  if (flags >= 0) ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK);
  auto dest = root.openDir(destination);
  if (!dest) return std::unexpected(Error(dest.error()));

  FdReader src(ctx, file->fd(), std::string(archive), false);
  GzipReader gz(src);
  contextReader in(ctx, gz);
  TarFeed feed(in);
  Unpacking u(ctx, *dest);
  if (auto r = readTar(feed, u); !r) return std::unexpected(r.error());
  // The rest of the compressed stream, so that its trailer is checked
  // before the archive counts as read.
  if (!feed.ended()) {
    std::vector<char> buf(kChunk);
    for (;;) {
      auto got = in.read(buf.data(), buf.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
  }
  if (!filesPresent(*dest, kWebEngine)) return std::unexpected(failed("incomplete WebEngine add-on archive"));
  return std::move(u).files();
}

bool filesPresent(const payload::Root& root, std::string_view name) {
  if (name != kWebEngine) return false;
  for (std::string_view path : kRequired) {
    auto st = root.stat(path);
    if (!st || !S_ISREG(st->st_mode) || st->st_size == 0) return false;
    if (path == kProcess && (st->st_mode & 0111) == 0) return false;
  }
  return true;
}

}  // namespace nexil::prebuilt
