/*
 * Turns file metadata into values that can be compared and stored. inspect builds an entryState
 * from lstat and, for a regular file, from hashOpen, while identity holds the later looks against
 * the first snapshot, so that metadata and hash belong to the same unchanged file. The toJson
 * functions and the FromJson readers carry the states to and from JSON; the readers hand a
 * callback to eachField, check ranges through readUnsigned and readSigned, and return an error in
 * place of a half-filled value.
 */
#include "nexil/prebuilt/state.h"

#include <unistd.h>

#include <climits>
#include <limits>
#include <string>

#include "nexil/payload/scan.h"
#include "nexil/prebuilt/internal/fields.h"

namespace nexil::prebuilt {

namespace mode {

// A regular file gets no type bit, which is what mode::regular tests. For example 0100644 becomes
// 0644, 040755 becomes kDir | 0755, and 0104755 becomes kSetuid | 0755; the special bits are
// tested one by one because kPerm cuts them off.
std::uint32_t fromStat(mode_t m) {
  std::uint32_t w = m & kPerm;
  switch (m & S_IFMT) {
    case S_IFDIR: w |= kDir; break;
    case S_IFLNK: w |= kSymlink; break;
    case S_IFBLK: w |= kDevice; break;
    case S_IFCHR: w |= kDevice | kCharDevice; break;
    case S_IFIFO: w |= kNamedPipe; break;
    case S_IFSOCK: w |= kSocket; break;
    case S_IFREG: break;
    default: w |= kIrregular; break;
  }
  if (m & S_ISUID) w |= kSetuid;
  if (m & S_ISGID) w |= kSetgid;
  if (m & S_ISVTX) w |= kSticky;
  return w;
}

}  // namespace mode

nlohmann::ordered_json toJson(const entryState& s) {
  // ordered_json keeps the order of insertion, so moving one of these lines changes the text of
  // the record.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Device"] = s.Device;
  j["Inode"] = s.Inode;
  j["Mode"] = s.Mode;
  j["Size"] = s.Size;
  j["ModTime"] = s.ModTime;
  j["Link"] = s.Link;
  j["Hash"] = s.Hash;
  return j;
}

nlohmann::ordered_json toJson(const directoryID& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Device"] = d.Device;
  j["Inode"] = d.Inode;
  return j;
}

nlohmann::ordered_json toJson(const createdDirectory& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Name"] = c.Name;
  j["ID"] = toJson(c.ID);
  return j;
}

namespace {

using detail::eachField;
using detail::fieldError;
using detail::readText;

// A non-negative integer that fits T.
template <class T>
std::expected<void, Error> readUnsigned(const nlohmann::ordered_json& v, T& out, std::string_view type,
                                        std::string_view field) {
  // The JSON library holds a parsed non-negative integer as unsigned, but one built from a signed
  // C++ value as signed; hence the two branches. With a 32-bit T, 4294967295 passes and 4294967296
  // fails both. 5.0 is a floating-point number and fails too.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(v.get<std::uint64_t>());
    return {};
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= std::numeric_limits<T>::max()) {
    out = static_cast<T>(v.get<std::int64_t>());
    return {};
  }
  return std::unexpected(fieldError(type, field, "an unsigned integer in range"));
}

std::expected<void, Error> readSigned(const nlohmann::ordered_json& v, std::int64_t& out, std::string_view type,
                                      std::string_view field) {
  // is_number_integer is also true for unsigned values, so they are held back here; 2^63 read as
  // signed would turn negative, and the next branch refuses it.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return std::unexpected(fieldError(type, field, "an integer in range"));
}

}  // namespace

std::expected<entryState, Error> entryStateFromJson(const nlohmann::ordered_json& j) {
  entryState s;
  constexpr std::string_view t = "entryState";
  auto r = eachField(j, t, {"Device", "Inode", "Mode", "Size", "ModTime", "Link", "Hash"},
                     [&](std::string_view f, const nlohmann::ordered_json& v) -> std::expected<void, Error> {
                       if (f == "Device") return readUnsigned(v, s.Device, t, f);
                       if (f == "Inode") return readUnsigned(v, s.Inode, t, f);
                       if (f == "Mode") return readUnsigned(v, s.Mode, t, f);
                       if (f == "Size") return readSigned(v, s.Size, t, f);
                       if (f == "ModTime") return readSigned(v, s.ModTime, t, f);
                       if (f == "Link") return readText(v, s.Link, t, f);
                       // Hash is what remains, so a name added to the list needs its own line
                       // above, or its value ends up here.
                       return readText(v, s.Hash, t, f);
                     });
  if (!r) return std::unexpected(r.error());
  return s;
}

std::expected<directoryID, Error> directoryIDFromJson(const nlohmann::ordered_json& j) {
  directoryID d;
  constexpr std::string_view t = "directoryID";
  auto r = eachField(j, t, {"Device", "Inode"},
                     [&](std::string_view f, const nlohmann::ordered_json& v) -> std::expected<void, Error> {
                       return readUnsigned(v, f == "Device" ? d.Device : d.Inode, t, f);
                     });
  if (!r) return std::unexpected(r.error());
  return d;
}

std::expected<createdDirectory, Error> createdDirectoryFromJson(const nlohmann::ordered_json& j) {
  createdDirectory c;
  constexpr std::string_view t = "createdDirectory";
  auto r = eachField(j, t, {"Name", "ID"},
                     [&](std::string_view f, const nlohmann::ordered_json& v) -> std::expected<void, Error> {
                       if (f == "Name") return readText(v, c.Name, t, f);
                       auto id = directoryIDFromJson(v);
                       if (!id) return std::unexpected(id.error());
                       // Assigned whole: with a repeated ID key nothing of the earlier object
                       // stays.
                       c.ID = *id;
                       return {};
                     });
  if (!r) return std::unexpected(r.error());
  return c;
}

bool identity(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
  if (!a || !b) return !a && !b;
  // The change time is needed because a modification time can be set back after an edit; the
  // access time is left out because reading the file may move it.
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode && a->st_size == b->st_size &&
         a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec &&
         a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

directoryID directoryIdentity(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace detail {
void (*inspectHashing)(std::string_view name) = nullptr;
}  // namespace detail

namespace {

// A file of exactly 1073741824 bytes is still hashed, as the test is for more than that.
constexpr std::int64_t kInspectLimit = std::int64_t{1} << 30;

// The SHA-256 of the open file, read to its end in one pass.
std::expected<std::string, Error> hashOpen(int fd, std::string_view name) {
  auto hash = payload::newSha256();
  std::string buf(1 << 16, '\0');
  bool first = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", name, errno));
    }
    if (n == 0) break;
    hash->update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    // Called once, after at most 65536 bytes; an empty file ends the loop before it.
    if (first && detail::inspectHashing != nullptr) detail::inspectHashing(name);
    first = false;
  }
  return hash->hex();
}

}  // namespace

std::expected<entryState, Error> inspect(const payload::Root& root, std::string_view name) {
  auto first = root.lstat(name);
  if (!first) {
    if (first.error().missing()) return entryState{};
    return std::unexpected(first.error());
  }
  const struct stat& st = *first;
  entryState s;
  s.Device = static_cast<std::uint64_t>(st.st_dev);
  s.Inode = static_cast<std::uint64_t>(st.st_ino);
  s.Mode = mode::fromStat(st.st_mode);
  s.Size = static_cast<std::int64_t>(st.st_size);
  // 2000 s and 2 ns give 2000000000002.
  s.ModTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;

  // A failure to read the link or the content is held back, so that the last lstat can report a
  // change in its place.
  std::optional<Error> err;
  if (S_ISLNK(st.st_mode)) {
    auto link = root.readLink(name);
    if (link) {
      s.Link = std::move(*link);
    } else {
      err = link.error();
    }
  } else if (!S_ISREG(st.st_mode)) {
    return std::unexpected(Error("preserving nonregular runtime file: " + std::string(name)));
  } else {
    auto f = root.openRead(name);
    if (!f) return std::unexpected(f.error());
    const std::string nameText(name);
    struct stat open {};
    // Between lstat and open the name may have passed to another file; comparing the descriptor
    // with the first snapshot makes sure that the file hashed is the file described.
    if (::fstat(f->fd(), &open) != 0 || !identity(open, st) || open.st_size > kInspectLimit) {
      return std::unexpected(Error("runtime file changed or is too large: " + nameText));
    }
    auto digest = hashOpen(f->fd(), name);
    struct stat after {};
    bool same = ::fstat(f->fd(), &after) == 0 && identity(after, st);
    (void)f->close(name);
    if (!same) return std::unexpected(Error("runtime file changed while reading: " + nameText));
    if (!digest) {
      err = digest.error();
    } else {
      s.Hash = std::move(*digest);
    }
  }

  // The name can be given to another file after the last fstat, and for a link no descriptor was
  // held, so the name is looked up once more.
  auto again = root.lstat(name);
  if (!again || !identity(*again, st)) err = Error("runtime entry changed while reading: " + std::string(name));
  if (err) return std::unexpected(*err);
  return s;
}

}  // namespace nexil::prebuilt
