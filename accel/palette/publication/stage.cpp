#include "accel/palette/publication/stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "accel/palette/publication/internal/fs.h"
#include "base/abandoned.h"
#include "base/fault.h"
#include "base/palette_set.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/write_all.h"

namespace accel::publication {

namespace {

constexpr std::string_view kWithChromium[] = {"palette.json",   "app-palette.json", "terminal.json",
                                              "material_colors.scss", "chromium.theme", "colors.json",
                                              "theme-meta.json"};
constexpr std::string_view kWithout[] = {"palette.json",         "app-palette.json", "terminal.json",
                                         "material_colors.scss", "colors.json",      "theme-meta.json"};

using base::palette::kStagePrefix;

// Made in a stage right before its first rename: from then on its files
// are complete and some may already be in place. The name says which list
// the renames follow.
using base::palette::kPublishing;
using base::palette::kPublishingChromium;
// Written whole under this name, then renamed to the mark.
constexpr std::string_view kMarkPart = ".publishing.part";
constexpr std::size_t kMarkLimit = 4096;

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// What a rename keeps of a file: a name moved into the generated
// directory is still that file there for as long as no later publication
// has replaced it. Size and modification time guard against an inode
// number freed and given again.
struct Identity {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Identity&) const = default;
};

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Identity identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim)};
}

// What the mark records of one name of the list: the staged file, and
// what stood at its place in the generated directory right before the
// renames (all zero: nothing did).
struct Entry {
  Identity staged, before;
};

// The mark's text: a line "<staged> <before> <name>" for each name of the
// list in its order, each identity as "<device> <inode> <size> <mtime ns>".
std::string mark_text(std::span<const std::string_view> list, const std::vector<Entry>& entries) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const Identity& id : {entries[i].staged, entries[i].before}) {
      text += std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.size) + " " +
              std::to_string(id.mtime_ns) + " ";
    }
    text += std::string(list[i]) + "\n";
  }
  return text;
}

// The entries a mark records, in the order of `list`; none when the text
// is not exactly such a mark.
std::optional<std::vector<Entry>> parse_mark(std::string_view text, std::span<const std::string_view> list) {
  std::vector<Entry> entries;
  for (std::string_view name : list) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    auto number = [&line](auto& out) {
      const std::size_t sp = line.find(' ');
      if (sp == 0 || sp == std::string_view::npos) return false;
      auto [end, ec] = std::from_chars(line.data(), line.data() + sp, out);
      if (ec != std::errc() || end != line.data() + sp) return false;
      line.remove_prefix(sp + 1);
      return true;
    };
    Entry e;
    for (Identity* id : {&e.staged, &e.before}) {
      if (!number(id->dev) || !number(id->ino) || !number(id->size) || !number(id->mtime_ns)) return std::nullopt;
    }
    if (line != name) return std::nullopt;
    entries.push_back(e);
  }
  if (!text.empty()) return std::nullopt;
  return entries;
}

// What stands at a path now, as a mark records it: the entry itself, not
// what a link names, since a rename replaces the link and leaves its
// target alone. A directory is never one of the set's names.
std::optional<Identity> standing(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::optional<Identity>(Identity{}) : std::nullopt;
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  return identity(st);
}

// Whether the set in place is still the one the dead publication left:
// every name it had moved still holds the file it moved there, every name
// it had not moved yet still holds what stood there before its renames,
// and those are still staged as they were (the renames go in the list's
// order, so the moved names come first).
bool still_in_place(const std::string& stage, const std::string& generated, std::span<const std::string_view> list,
                    const std::vector<Entry>& entries) {
  bool staged_seen = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::optional<Identity> in_place = standing(base::join_path(generated, list[i]));
    struct stat st{};
    if (::lstat(base::join_path(stage, list[i]).c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || identity(st) != entries[i].staged) return false;
      if (in_place != entries[i].before) return false;
      staged_seen = true;
      continue;
    }
    if (staged_seen || in_place != entries[i].staged) return false;
  }
  return true;
}

// A mark of the release before, which recorded nothing: the set in place
// is the one the dead run left only while nothing in it is newer than the
// mark, made after the last of its files was written (a later publication
// writes its own files after that), and each name it moved holds a file
// written since its stage was made. A moved name that is missing cannot be
// told apart.
bool legacy_still_in_place(const std::string& stage, const std::string& generated,
                           std::span<const std::string_view> list, const struct stat& mark, std::int64_t made_ns) {
  // File times come from a coarser clock than the one the name was made
  // with: a second of slack below.
  const std::int64_t earliest = made_ns - 1'000'000'000;
  for (std::string_view name : list) {
    struct stat st{};
    const bool moved = ::lstat(base::join_path(stage, name).c_str(), &st) != 0;
    if (::lstat(base::join_path(generated, name).c_str(), &st) != 0) {
      if (moved) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode) || ns_of(st.st_mtim) > ns_of(mark.st_mtim)) return false;
    if (moved && ns_of(st.st_mtim) < earliest) return false;
  }
  return true;
}

// The renames a dead publication had not made yet, in its order; the
// first that fails ends them, and the path it was to replace and the
// system's error come back.
//
// Fault seam, before each rename: "palette_finish" makes it fail with EIO.
Result<void> finish_renames(const std::string& stage, const std::string& generated,
                            std::span<const std::string_view> list) {
  for (std::string_view name : list) {
    const std::string from = base::join_path(stage, name);
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) continue;  // moved before the owner died
    if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidData, std::string(name) + ": not a regular file");
    int e = base::fault::point("palette_finish") ? EIO : 0;
    if (e == 0 && ::rename(from.c_str(), base::join_path(generated, name).c_str()) != 0) e = errno;
    if (e != 0) return std::unexpected(jsonvalue::Error{ErrorKind::Os, e, base::join_path(generated, name) + ": " + std::strerror(e)});
  }
  return {};
}

// What became of a dead process's stage.
enum class Settled { Dropped, Finished };

// A dead process's stage: finished when its renames had begun and what it
// moved is still in place, else removed with what it holds. A roll-forward
// stopped by a failed rename keeps the journal whole (the mark and what is
// still staged), so a later lock holder finishes it once it can; removing
// it then would leave the mixed set for good. That failure comes back:
// the set in place is then a mix no run published.
Result<Settled> settle(const std::string& stage, const std::string& generated, std::int64_t made_ns) {
  const bool chromium = exists(base::join_path(stage, kPublishingChromium));
  const std::string mark = base::join_path(stage, chromium ? kPublishingChromium : kPublishing);
  const auto list = publication_list(chromium);
  struct stat mark_st{};
  bool finish = false;
  if (::lstat(mark.c_str(), &mark_st) == 0 && S_ISREG(mark_st.st_mode)) {
    base::ReadOptions o;
    o.regular_only = true;
    o.max_bytes = kMarkLimit;
    auto text = base::read_file(mark, o);
    if (text && text->empty()) {
      finish = legacy_still_in_place(stage, generated, list, mark_st, made_ns);
    } else if (text) {
      auto entries = parse_mark(*text, list);
      finish = entries && still_in_place(stage, generated, list, *entries);
    }
  }
  if (finish) {
    if (auto done = finish_renames(stage, generated, list); !done) return std::unexpected(done.error());
  }
  detail::remove_tree(stage);
  return finish ? Settled::Finished : Settled::Dropped;
}

}  // namespace

Result<void> finish_abandoned(const std::string& generated) {
  struct Dead {
    std::int64_t made;
    std::string name;
    auto operator<=>(const Dead&) const = default;
  };
  std::vector<Dead> dead;
  if (DIR* d = ::opendir(generated.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (!name.starts_with(kStagePrefix) || !base::abandoned::writer_gone(name, kStagePrefix)) continue;
      dead.push_back({*base::abandoned::made_at(name, kStagePrefix), std::string(name)});
    }
    ::closedir(d);
  }
  // The oldest first: a newer stage's renames, when they stand, are the
  // last word on the set, so one finished after a failed one leaves a
  // whole set all the same.
  std::sort(dead.begin(), dead.end());
  Result<void> outcome;
  for (const Dead& d : dead) {
    const std::string stage = base::join_path(generated, d.name);
    struct stat st{};
    if (::lstat(stage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto settled = settle(stage, generated, d.made);
    if (!settled) {
      jsonvalue::Error e = settled.error();
      e.text = "an interrupted palette publication could not be finished: " + e.text;
      outcome = std::unexpected(std::move(e));
    } else if (*settled == Settled::Finished) {
      outcome = {};
    }
  }
  return outcome;
}

Journals journals(const std::string& generated) {
  Journals found;
  for (std::string& name : base::palette::journal_stages(generated))
    (base::abandoned::writer_gone(name, kStagePrefix) ? found.dead : found.live).push_back(std::move(name));
  return found;
}

std::span<const std::string_view> publication_list(bool include_chromium) {
  if (include_chromium) return kWithChromium;
  return kWithout;
}

Result<Stage> Stage::create(const std::string& generated) {
  // A publication replaces the whole set and reads nothing of it: a
  // journal it cannot finish stays for a later lock holder, and the set
  // this one publishes supersedes it.
  (void)finish_abandoned(generated);
  std::string path = base::join_path(generated, std::string(kStagePrefix) + std::to_string(::getpid()) + "-" +
                                         std::to_string(base::abandoned::now_ns()));
  if (::mkdir(path.c_str(), 0700) != 0) return fail_os(errno);
  return Stage(std::move(path));
}

Result<void> Stage::write(std::string_view name, std::string_view bytes) const {
  const std::string p = base::join_path(path_, name);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_os(errno);
  int e = base::write_all(fd, bytes);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return fail_os(e);
  return {};
}

Result<void> Stage::publish(const std::string& generated, bool include_chromium) {
  const auto list = publication_list(include_chromium);
  // Nothing moves until every file is known to be there and to have a
  // place to go: a half-made set must never reach the readers.
  std::vector<Entry> entries;
  for (std::string_view name : list) {
    struct stat st{};
    if (::lstat(base::join_path(path_, name).c_str(), &st) != 0) return fail_os(errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
      return fail(ErrorKind::InvalidData, "missing or empty staged palette output");
    }
    struct stat dest{};
    Identity before;
    // Recorded as the recovery reads it back (standing()): a link by its
    // own identity.
    if (::lstat(base::join_path(generated, name).c_str(), &dest) == 0) {
      if (S_ISDIR(dest.st_mode)) return fail(ErrorKind::InvalidData, "palette destination is a directory");
      before = identity(dest);
    }
    entries.push_back({identity(st), before});
  }
  // The journal entry, whole or not at all: from here on a death of this
  // process leaves a stage that the next publication finishes, for as long
  // as the files it names are still the ones in place.
  const std::string mark = base::join_path(path_, include_chromium ? kPublishingChromium : kPublishing);
  const std::string part = base::join_path(path_, kMarkPart);
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail_os(errno);
  int e = base::write_all(fd, mark_text(list, entries));
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(part.c_str(), mark.c_str()) != 0) e = errno;
  if (e != 0) return fail_os(e);
  bool moved = false;
  for (std::string_view name : list) {
    base::fault::stop("palette_rename");
    e = base::fault::point("palette_publish") ? EIO : 0;
    if (e == 0 && ::rename(base::join_path(path_, name).c_str(), base::join_path(generated, name).c_str()) != 0) e = errno;
    if (e != 0) {
      // Once a file has moved, the journal stays for the next lock holder
      // to finish, as if this process had died here, and this value no
      // longer owns the stage. Before that the set in place is still whole
      // and the stage goes with the value, unpublished.
      if (moved) path_.clear();
      return std::unexpected(jsonvalue::os_error_at(base::join_path(generated, name), e));
    }
    moved = true;
  }
  ::unlink(mark.c_str());
  return {};
}

void Stage::remove() {
  if (path_.empty()) return;
  detail::remove_tree(path_);
  path_.clear();
}

}  // namespace accel::publication
