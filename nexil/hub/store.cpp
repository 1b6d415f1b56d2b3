// The published catalogue: a package per item, its preview, index.json,
// the gallery page and the marker for static hosting, built beside the
// output folder and put in its place only when whole.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/fault.h"
#include "base/hex.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/social.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

#ifndef NEXIL_HUB_HOME
// Can be defined from outside at compile time; hubHome returns it and Build writes it as "home" in
// index.json.
#define NEXIL_HUB_HOME "https://github.com/nexil/nexil-linux-hub"
#endif

namespace nexil::hub {

namespace {

// Finds a member by exact name first, then the first one that differs in letter case alone, so
// "Items" answers to "items". The pointer leads into obj and holds only while obj lives unchanged;
// a value that is not an object, or has no such member, gives null.
const Item* member(const Item& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  for (const auto& [k, v] : obj.items()) {
    // The sizes must be compared first, because this form of std::equal reads as many characters
    // from name as k has.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          // tolower is undefined for negative values, which a plain char above 0x7f can have.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

// The decoded value with its members in key order, as index.json lists them.
nlohmann::ordered_json ordered(const Item& v) {
  switch (v.type()) {
    case Item::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      // ordered_json keeps the order of insertion, so the order in which v's members are visited
      // is the order that gets written.
      for (const auto& [k, e] : v.items()) out[k] = ordered(e);
      return out;
    }
    case Item::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& e : v) out.push_back(ordered(e));
      return out;
    }
    case Item::value_t::string: return v.get<std::string>();
    case Item::value_t::boolean: return v.get<bool>();
    case Item::value_t::number_integer: return v.get<std::int64_t>();
    case Item::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Item::value_t::number_float: return v.get<double>();
    // Null ends up here, and so do binary and discarded values.
    default: return nullptr;
  }
}

// The "+00:00" is fixed text, not worked out from tm, so a caller that wants the time has to ask
// for utc as well.
std::string today(bool utc, bool withTime) {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  if (utc) {
    ::gmtime_r(&now, &tm);
  } else {
    ::localtime_r(&now, &tm);
  }
  char buf[40];
  std::strftime(buf, sizeof buf, withTime ? "%Y-%m-%dT%H:%M:%S+00:00" : "%Y-%m-%d", &tm);
  return buf;
}

Result<> gzipLevel9(std::string_view data, std::string& out) {
  z_stream z {};
  // 15 + 16: zlib's gzip wrapper, whose header has no name and time 0.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(Error{"gzip: cannot start the compressor", 1});
  }
  // deflateBound gives the largest size the output can reach with these settings, so one Z_FINISH
  // call has room for everything and any result but Z_STREAM_END is a failure. The string is cut
  // to the bytes written afterwards.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const auto written = out.size() - z.avail_out;
  // Called before the result is looked at, so the compressor's memory is freed on the failing path
  // too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(Error{"gzip: the archive did not compress", 1});
  out.resize(written);
  return {};
}

// One 512-byte ustar header: numeric fields in zero-padded octal ended by
// a NUL, the checksum as six digits, a NUL and a blank.
std::string tarHeader(std::string_view name, std::string_view prefix, char type, std::int64_t mode, std::int64_t size) {
  // Starting from NUL bytes means that fields left alone, and the ends of short ones, are already
  // filled as the format wants.
  std::string h(512, '\0');
  // Replaces as many bytes as it writes, so the header stays 512 long. Nothing is cut here: name
  // must be at most 100 bytes and prefix at most 155, or they run into the next field.
  auto put = [&](std::size_t at, std::string_view text) { h.replace(at, text.size(), text); };
  // width includes the closing NUL, which is left from the initial fill: width 8 with mode 0644
  // writes the seven digits 0000644.
  auto octal = [&](std::size_t at, std::size_t width, std::int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
    put(at, buf);
  };
  put(0, name);
  octal(100, 8, mode);
  // Owner, group and, further down, the time are zero, so the archive does not depend on who packs
  // it or when.
  octal(108, 8, 0);
  octal(116, 8, 0);
  // Eleven digits fit here. 1 GiB, the figure pack gives for its reads, is 8 to the power of 10,
  // in octal a 1 with ten zeros, which just fills them.
  octal(124, 12, size);
  octal(136, 12, 0);
  // The checksum is defined over a header whose own checksum field holds eight blanks, so they
  // must be in place before the sum is taken and the digits written after it.
  put(148, "        ");
  h[156] = type;
  // The length 8 is given because a view made from the bare literal would end at the NUL. The
  // literal is in two pieces since "\000" would be read as one octal escape.
  put(257, std::string_view("ustar\0" "00", 8));
  put(345, prefix);
  unsigned sum = 0;
  // Summed as unsigned bytes; with a signed char, bytes above 0x7f in a name would lower the sum.
  for (unsigned char c : h) sum += c;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  // Six digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
  put(148, std::string_view(buf, 6));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

// The outer remainder makes the padding zero for a size that is already a multiple of 512: 8 bytes
// get 504 more, 1024 get none.
void pad(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

// The name in ustar's name and prefix fields when they can hold it.
std::optional<std::pair<std::string, std::string>> ustarName(const std::string& path) {
  if (path.size() <= 100) return std::pair{path, std::string()};
  // Takes the first slash that leaves at most 155 bytes before it and 1 to 100 after it. The slash
  // itself is not stored, as readers put it back. A 150-byte path with its first slash at 60
  // splits into a prefix of 60 and a name of 89.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash <= 155 && path.size() - slash - 1 <= 100 && path.size() - slash - 1 > 0) {
      return std::pair{path.substr(slash + 1), path.substr(0, slash)};
    }
  }
  return std::nullopt;
}

// A PAX record "<length> path=<value>\n", the length counting itself.
std::string paxRecord(std::string_view key, std::string_view value) {
  // The 3 is for the blank, the equals sign and the newline. n grows until it equals the body plus
  // its own digits: key "path" with a 120-byte value gives a body of 127, and n goes 128, 129,
  // 130, where 3 + 127 fits.
  const std::size_t body = key.size() + value.size() + 3;
  std::size_t n = body + 1;
  while (std::to_string(n).size() + body != n) ++n;
  return std::to_string(n) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// Compares the bare name, so pack leaves out such a file in a subfolder too, as with
// docs/README.md.
bool itemFile(const std::string& name) {
  const auto& skip = itemFiles();
  return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// `a` is `b` or holds it.
bool holds(const std::string& a, const std::string& b) {
  // The slash before the prefix test keeps /home/a from seeming to hold /home/ab. The root needs
  // its own case, since "//" would match no cleaned path. Both paths must be absolute and without
  // a closing slash.
  return a == b || a == "/" || b.starts_with(a + "/");
}

std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return base::clean_path(path);
  // If the working directory cannot be read, "." stands in and the result stays relative.
  char cwd[4096];
  return base::clean_path(base::join_path(::getcwd(cwd, sizeof cwd) ? cwd : ".", path));
}

// The path with its existing part's links resolved.
std::string resolved(const std::string& path) {
  std::error_code ec;
  auto canon = std::filesystem::weakly_canonical(path, ec);
  // On an error the path comes back as it was, and refuseOutput then has just the plain spelling
  // to compare.
  return ec ? path : base::clean_path(canon.string());
}

// Removes its folder when it goes out of scope, so an early return from Build takes the half-made
// catalogue with it. An empty path means there is nothing to remove. Removal errors are dropped,
// as a destructor has nobody to report them to.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The folders a build makes beside its output (the catalogue being made,
// the old one set aside) carry the build's process id, so that a later
// build tells the leftovers of a killed one from those of one still
// running: ".<name>-<role>-<pid>-XXXXXX".
std::string besideOutput(const std::string& parent, const std::string& name, std::string_view role) {
  // The folder gets the same parent as the output, so the renames at the end of Build stay within
  // one folder. The closing XXXXXX is the pattern that mkdtemp needs.
  return base::join_path(parent, "." + name + "-" + std::string(role) + "-" + std::to_string(::getpid()) + "-XXXXXX");
}

// The pid of "<pid>-XXXXXX", or 0 for any other name.
pid_t leftoverOwner(std::string_view rest) {
  const auto dash = rest.find('-');
  // The rest must be digits, a dash and six more characters, dash + 7 in all: "1234-AbCdEf" has
  // its dash at 4 and a size of 11. Nine digits at most keep the number within a 32-bit pid_t.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || rest.size() != dash + 7) return 0;
  const std::string_view digits = rest.substr(0, dash);
  // stol would also take a sign or leading blanks, so these are ruled out first.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

// Removes what killed builds of this output left beside it. A catalogue
// set aside by a build killed before its new one took the name is the
// last one published: it stays until a catalogue is in place again.
void sweepLeftovers(const std::string& parent, const std::string& name, bool catalogueInPlace) {
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  // Names are gathered first and removed once the listing is closed, so the folder does not change
  // while readdir walks through it.
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    for (std::string_view role : {"build", "old"}) {
      const std::string prefix = "." + name + "-" + std::string(role) + "-";
      if (!entry.starts_with(prefix)) continue;
      const pid_t owner = leftoverOwner(entry.substr(prefix.size()));
      // Signal 0 sends nothing and just asks whether the process exists. Success or EPERM means it
      // is alive and its folder stays. An owner of 0 must be dropped before the call, because kill
      // would take it as this process's own group.
      if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno == EPERM) continue;
      if (role == "old" && !catalogueInPlace) continue;
      gone.emplace_back(entry);
    }
  }
  ::closedir(d);
  for (const std::string& entry : gone) {
    const std::string path = base::join_path(parent, entry);
    struct stat st {};
    // lstat does not follow links, so a link with a fitting name is not a folder here and stays
    // where it is.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

}  // namespace

std::string hubHome() { return NEXIL_HUB_HOME; }

// Builds the whole tar in memory and then compresses it. Members follow the order of filesOf, and
// modes are reduced to two values, so an unchanged folder packs to the same bytes. Reading or
// compressing may fail, and the first failure ends the packing.
Result<std::string> pack(const entry& e) {
  std::vector<std::string> files;
  for (const std::string& file : filesOf(e.folder)) {
    // The preview is compared by its full path, so a file of the same name in another folder is
    // still packed. Build publishes the preview on its own.
    if (itemFile(base::base_name(file)) || file == e.preview) continue;
    files.push_back(file);
  }
  std::string tar;
  for (const std::string& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(detail::osError("stat", file, errno));
    auto bytes = base::read_file(file, detail::bounded(std::size_t{1} << 30));
    if (!bytes) return std::unexpected(detail::readFailure(file, bytes.error()));
    // The 1 skips the slash after the folder, so e.folder must not end in one.
    const std::string name = file.substr(e.folder.size() + 1);
    // One execute bit, whoever it is for, makes the member 0755; other permission bits have no
    // influence on the archive.
    const std::int64_t mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
    auto fits = ustarName(name);
    if (!fits) {
      // A PAX extended header carries the name ustar cannot hold.
      const std::string records = paxRecord("path", name);
      const std::string base = base::base_name(name);
      // A member of type x describes the one right after it, so the order here matters. Its own
      // name is cut to 90 bytes, since "PaxHeader/" takes 10 of the field's 100.
      tar += tarHeader("PaxHeader/" + base.substr(0, 90), "", 'x', 0644, static_cast<std::int64_t>(records.size()));
      tar += records;
      pad(tar);
      // The record above carries the full name; this shortened one just has to fit its field.
      fits = std::pair{name.substr(0, 100), std::string()};
    }
    tar += tarHeader(fits->first, fits->second, '0', mode, static_cast<std::int64_t>(bytes->size()));
    tar += *bytes;
    pad(tar);
  }
  // The end: two zero blocks and nothing after them.
  tar.append(1024, '\0');
  std::string out;
  if (auto z = gzipLevel9(tar, out); !z) return std::unexpected(z.error());
  return out;
}

// Counts come from stats.json in the repository folder, or else from origin/stats, or else from
// the local stats branch. Text that does not parse gives an empty map and no error, so a catalogue
// can be built without counts. A stats.json that reads but does not parse does not fall through to
// the branches.
std::map<std::string, Stats> Repo::stats() const {
  std::map<std::string, Stats> out;
  std::string text;
  if (auto bytes = base::read_file(base::join_path(Root, "stats.json"), detail::bounded(detail::kStateCap))) {
    text = std::move(*bytes);
  } else {
    text = git({"show", "origin/stats:stats.json"});
    if (text.empty()) text = git({"show", "stats:stats.json"});
  }
  auto doc = decodeDocument(text);
  if (!doc || !doc->is_object()) return out;
  const Item* items = member(*doc, "items");
  if (items == nullptr || !items->is_object()) return out;
  auto count = [](const Item& rec, std::string_view key) -> std::int64_t {
    const Item* v = member(rec, key);
    // Goes through double, so 7 and 7.0 count alike and a fraction is cut off; a value that is
    // absent or not a number counts as 0.
    return v != nullptr && v->is_number() ? static_cast<std::int64_t>(v->get<double>()) : 0;
  };
  for (const auto& [id, rec] : items->items()) {
    if (!rec.is_object()) continue;
    Stats s;
    s.Downloads = count(rec, "downloads");
    s.Installs = count(rec, "installs");
    s.Up = count(rec, "up");
    s.Down = count(rec, "down");
    if (const Item* r = member(rec, "reactions"); r != nullptr && r->is_object()) {
      for (const auto& [k, v] : r->items()) {
        if (v.is_number()) s.Reactions[k] = static_cast<std::int64_t>(v.get<double>());
      }
    }
    out[id] = std::move(s);
  }
  return out;
}

// Adds the first day, the counts and the block to one item, which must already have its version.
// The log must not end in a newline, or the last line would seem empty and "added" be left out.
// With a single line rfind finds nothing, npos + 1 wraps to 0 and the whole text is taken.
void Repo::store(Item& item, const std::string& id, const std::string& log,
                 const std::map<std::string, Stats>& counts, const std::vector<Pull>& pulled) const {
  // Newest first: the item was added on the last line's day.
  if (const std::string first = log.substr(log.rfind('\n') + 1); !first.empty()) item["added"] = first;
  // An item without a record gets no count members at all, which differs from counts of zero.
  if (auto it = counts.find(id); it != counts.end()) {
    item["downloads"] = it->second.Downloads;
    item["installs"] = it->second.Installs;
    item["votesUp"] = it->second.Up;
    item["votesDown"] = it->second.Down;
    if (!it->second.Reactions.empty()) item["reactions"] = it->second.Reactions;
  }
  const std::string version = textOf(item.contains("version") ? &item["version"] : nullptr);
  for (const Pull& p : pulled) {
    // When several pulls cover the version, the reason of the last one stays.
    if (p.id == id && p.covers(version)) item["blocked"] = p.reason;
  }
}

// Decides whether Build may replace what is at out. The path must not be, or hold, the root
// folder, the home folder or the repository; a folder inside the repository is allowed. Whatever
// is already there must be an empty folder or one that looks like an earlier catalogue.
Result<> refuseOutput(const std::string& out, const std::string& root, const std::string& home) {
  const std::string lexical = absolute(out), real = resolved(lexical);
  for (const std::string& keep : {std::string("/"), home, root}) {
    if (keep.empty()) continue;
    const std::string keepLexical = absolute(keep), keepReal = resolved(keepLexical);
    // Both spellings of the output are compared with both of the kept folder, so one that is
    // reached through a link is recognised as well.
    if (holds(lexical, keepLexical) || holds(real, keepReal) || holds(lexical, keepReal) || holds(real, keepLexical)) {
      return std::unexpected(fail(1, "refusing to build into %s: it holds the repository or your home", out));
    }
  }
  struct stat st {};
  // Nothing there means nothing to lose. A link at this place is not followed, so it is refused
  // below as something other than a folder.
  if (::lstat(lexical.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fail(1, "refusing to replace %s: it is not a catalogue that hub build wrote", out));
  }
  std::error_code ec;
  // On an error is_empty answers false, so the folder must then prove itself by the two files
  // below.
  const bool empty = std::filesystem::is_empty(lexical, ec);
  struct stat a {}, b {};
  const bool catalogue = ::lstat(base::join_path(lexical, "index.json").c_str(), &a) == 0 && S_ISREG(a.st_mode) &&
                         ::lstat(base::join_path(lexical, ".nojekyll").c_str(), &b) == 0 && S_ISREG(b.st_mode);
  if (!empty && !catalogue) {
    return std::unexpected(fail(1, "refusing to replace %s: it is not a catalogue that hub build wrote", out));
  }
  return {};
}

// Makes a full catalogue in a temporary folder and returns the number of items. Item errors and
// the check of the output come first, before anything is written. What stands at the output is not
// touched until the renames at the end, so a failure up to there leaves it as it was.
Result<std::int64_t> Repo::Build(const std::string& outArg) {
  std::vector<entry> entries = Validate({});
  if (!Errors.empty()) return std::unexpected(fail(1, "build stopped: %d error(s)", Errors.size()));
  if (auto refused = refuseOutput(outArg, Root, base::home_dir()); !refused) {
    return std::unexpected(refused.error());
  }
  const std::string out = absolute(outArg);
  const std::string parent = base::dir_name(out);
  if (auto made = detail::makeDirs(parent); !made) return std::unexpected(made.error());
  struct stat outStat {};
  // The last argument tells whether something stands at the output now; if not, a set-aside
  // catalogue may be the last copy and is kept.
  sweepLeftovers(parent, base::base_name(out), ::lstat(out.c_str(), &outStat) == 0);
  TempDir temp{besideOutput(parent, base::base_name(out), "build")};
  if (::mkdtemp(temp.path.data()) == nullptr) {
    // errno is saved before the string copy can change it, and the path is cleared because no
    // folder was made that TempDir should remove.
    const int err = errno;
    std::string failed = temp.path;
    temp.path.clear();
    return std::unexpected(detail::osError("mkdir", failed, err));
  }
  // The site is served to everyone, whatever the builder's umask: its
  // folders are 0755 as its files are 0644.
  ::chmod(temp.path.c_str(), 0755);
  for (const char* sub : {"packages", "previews"}) {
    const std::string dir = base::join_path(temp.path, sub);
    if (::mkdir(dir.c_str(), 0755) != 0) return std::unexpected(detail::osError("mkdir", dir, errno));
    ::chmod(dir.c_str(), 0755);
  }

  const std::vector<Pull> pulled = pulls();
  const std::map<std::string, Stats> counts = stats();
  std::set<std::string> featured;
  // A featured.json that cannot be read or parsed, or has no list, features nothing and does not
  // stop the build.
  if (auto bytes = base::read_file(base::join_path(Root, "featured.json"), detail::bounded(detail::kSettingsCap))) {
    if (auto doc = decodeDocument(*bytes)) {
      if (const Item* items = member(*doc, "items"); items != nullptr && items->is_array()) {
        for (const Item& v : *items) {
          if (v.is_string()) featured.insert(v.get<std::string>());
        }
      }
    }
  }
  // Sorts by kind, then id. The NUL between them sorts below other characters, so a kind that
  // begins another one keeps its items together; without it the kind's end and the id's start
  // would blur.
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
    return std::string(a.kind.Name) + '\0' + a.id < std::string(b.kind.Name) + '\0' + b.id;
  });

  // The slash is dropped here because one is added when the download address is put together.
  std::string packagesAt = PackagesAt;
  if (packagesAt.ends_with('/')) packagesAt.pop_back();
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // The level-9 gzip of every item is most of a build, and items pack
  // independently: a window of them is packed at once, then taken in
  // catalogue order, so the first failure is still the one reported and
  // only a window's archives are held at a time.
  const std::size_t window = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Slot k belongs to entry i + k of the current window. With a window of 4 and five entries, i =
  // 0 packs entries 0 to 3 and i = 4 packs the last one alone.
  std::vector<std::optional<Result<std::string>>> packed(window);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entry& e = entries[i];
    if (i % window == 0) {
      const std::size_t count = std::min(window, entries.size() - i);
      // The threads are joined when this vector goes out of scope, so the window's slots are
      // filled before one is read below. Each thread writes its own slot and the vector keeps its
      // size, so no lock is needed. The first entry is packed on this thread.
      std::vector<std::jthread> workers;
      for (std::size_t k = 1; k < count; ++k) {
        workers.emplace_back([&packed, &entries, i, k] { packed[k] = pack(entries[i + k]); });
      }
      packed[0] = pack(e);
    }
    // Moving the archive out and emptying the slot lets its memory go at the end of this turn.
    Result<std::string> archive = std::move(*packed[i % window]);
    packed[i % window].reset();
    if (!archive) return std::unexpected(archive.error());
    const std::string version = textOf(e.item.contains("version") ? &e.item["version"] : nullptr);
    const std::string packageName = "packages/" + e.id + "-" + version + ".tar.gz";
    if (auto w = writeAtomic(base::join_path(temp.path, packageName), *archive); !w) return std::unexpected(w.error());
    // An item's own picture wins; the two theme kinds get a drawn SVG card instead; for other
    // kinds the value stays empty and is written that way.
    std::string preview;
    if (!e.preview.empty()) {
      preview = "previews/" + e.id + extensionOf(e.preview);
      auto bytes = base::read_file(e.preview, detail::bounded(detail::kStateCap));
      if (!bytes) return std::unexpected(detail::readFailure(e.preview, bytes.error()));
      if (auto w = writeAtomic(base::join_path(temp.path, preview), *bytes); !w) return std::unexpected(w.error());
    } else if (e.kind.Name == "theme" || e.kind.Name == "nexil-theme") {
      preview = "previews/" + e.id + ".svg";
      const std::string card = e.kind.Name == "theme" ? themeCard(e) : nexilCard(e);
      if (auto w = writeAtomic(base::join_path(temp.path, preview), card); !w) return std::unexpected(w.error());
    }
    const std::string path = std::string(e.kind.Dir) + "/" + e.id;
    // %cs prints the committer's day as YYYY-MM-DD, one line for each commit that touched the
    // item's folder, newest first.
    const std::string log = git({"log", "--format=%cs", "--", path});
    std::string updated = log.substr(0, log.find('\n'));
    // An item that was not committed yet has an empty log: today's local day stands in here, while
    // store leaves "added" out.
    if (updated.empty()) updated = today(false, false);
    const auto digest = base::sha256(*archive);
    e.item["preview"] = preview;
    e.item["package"] = packageName;
    e.item["sha256"] = base::hex(digest.data(), digest.size());
    e.item["size"] = static_cast<std::int64_t>(archive->size());
    e.item["updated"] = updated;
    e.item["path"] = path;
    if (!packagesAt.empty()) e.item["download"] = packagesAt + "/" + e.id + "-" + version + ".tar.gz";
    if (featured.contains(e.id)) e.item["featured"] = true;
    store(e.item, e.id, log, counts, pulled);
    items.push_back(ordered(e.item));
  }
  base::fault::stop("hub_build_packed");

  Item top = Item::object();
  if (!Base.empty()) top["base"] = Base;
  Item blocked = Item::array();
  // Lists pulls even if their versions match no item in this catalogue, whereas an item's own
  // "blocked" depends on the version being published.
  for (const Pull& p : pulled) {
    Item rec = {{"id", p.id}, {"reason", p.reason}};
    if (!p.versions.empty()) rec["versions"] = p.versions;
    blocked.push_back(rec);
  }
  top["blocked"] = blocked;
  top["commit"] = git({"rev-parse", "HEAD"});
  top["generated"] = today(true, true);
  top["home"] = hubHome();
  // The null holds the place, so that ordered gives "items" its sorted position. The list, whose
  // items are ordered already, is assigned over it below, and an existing key keeps its position.
  top["items"] = nullptr;
  top["name"] = Base.empty() ? "nexil Hub" : "nexil Hub (prerelease)";
  Item perms = Item::object();
  for (const Permission& p : permissions()) perms[std::string(p.word)] = std::string(p.sentence);
  top["permissions"] = perms;
  top["schema"] = 1;
  nlohmann::ordered_json index = ordered(top);
  index["items"] = items;
  const std::string text = gofmt::MarshalIndent(index, "", " ", gofmt::HTML::Keep) + "\n";
  if (auto w = writeAtomic(base::join_path(temp.path, "index.json"), text); !w) return std::unexpected(w.error());
  // The gallery page is optional: without it the catalogue has no index.html and the build goes
  // on.
  if (auto gallery = base::read_file(base::join_path(Root, "tools/gallery.html"), detail::bounded(detail::kStateCap))) {
    if (auto w = writeAtomic(base::join_path(temp.path, "index.html"), *gallery); !w) return std::unexpected(w.error());
  }
  // Empty, but also one of the two files by which refuseOutput knows a catalogue at the next
  // build.
  if (auto w = writeAtomic(base::join_path(temp.path, ".nojekyll"), ""); !w) return std::unexpected(w.error());

  // The old catalogue goes aside, the new one takes its name, then the old
  // one goes.
  std::string aside;
  struct stat st {};
  if (::lstat(out.c_str(), &st) == 0) {
    aside = besideOutput(parent, base::base_name(out), "old");
    // Creates an empty folder to claim a free name; rename may put another folder over an empty
    // one.
    if (::mkdtemp(aside.data()) == nullptr) return std::unexpected(detail::osError("mkdir", aside, errno));
    if (::rename(out.c_str(), aside.c_str()) != 0) {
      const int err = errno;
      ::rmdir(aside.c_str());
      return std::unexpected(detail::osError("rename", out, err));
    }
  }
  if (::rename(temp.path.c_str(), out.c_str()) != 0) {
    const int err = errno;
    // Gives the old catalogue its name back, while TempDir removes the new one on return.
    if (!aside.empty()) ::rename(aside.c_str(), out.c_str());
    return std::unexpected(detail::osError("rename", temp.path, err));
  }
  // The folder now stands under the output's name, so TempDir has nothing left to remove.
  temp.path.clear();
  if (!aside.empty()) {
    // An error here does not fail the build, since the new catalogue is in place; a later build
    // can sweep up what remains.
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
  }
  return static_cast<std::int64_t>(entries.size());
}

}  // namespace nexil::hub
