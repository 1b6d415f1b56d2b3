/*
 * Switches the `current` links as one journalled transaction and puts them right after an
 * interruption. Activate() plans changes from the pins and RestoreLinks() from a links file; both
 * take the lock, run recoverLinks(), compare the links as they then stand and pass the differences
 * to publishLinks(). That writes an uncommitted journal, moves the links, flushes their
 * directories, rewrites the journal as committed and ends in recoverLinks(), which drops the
 * journal or first undoes the switch. The order journal, links, flush, commit is what lets
 * recovery pick its direction from the Committed flag.
 */
#include "nexil/prebuilt/links.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/fault.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/bundle.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/record.h"

namespace nexil::prebuilt {

namespace {

using detail::sameKey;
using detail::trimSpace;
using Result = std::expected<void, Error>;

// Bounds the wait in Links(), which gets no Context from its caller.
constexpr std::chrono::seconds kListingLockWait{5};
// Shared by a journal that cannot be read, decoded or accepted. The file stays, being the record
// of the old targets.
constexpr std::string_view kInvalidJournal = "invalid prebuilt recovery journal; preserving .prebuilt.pending.json";

// A kill at each of these must leave every `current` at its old or its new
// target, and the next recovery must put it right; the tests stop here.
void diesHere(std::string_view point) {
  // SIGKILL cannot be caught, so no destructor or cleanup runs, just as in a real kill.
  if (base::fault::point(point)) ::raise(SIGKILL);
}

Error fail(std::string text) { return Error(std::move(text)); }

std::string currentPath(std::string_view dest) { return std::string(dest) + "/" + std::string(kCurrentLink); }

// The member of `object` whose key matches `field` regardless of case, the
// last such member winning; null when there is none.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view field) {
  // The scan runs on after a hit, so {"Dest":"a","dest":"b"} gives b, and a null in the last match
  // hides an earlier value.
  const nlohmann::ordered_json* found = nullptr;
  for (const auto& [key, value] : object.items()) {
    if (sameKey(key, field)) found = &value;
  }
  return found != nullptr && found->is_null() ? nullptr : found;
}

// An absent or null field leaves `out` as it was, which for a fresh linkChange is empty.
std::expected<void, Error> readText(const nlohmann::ordered_json& object, std::string_view field, std::string& out) {
  const auto* v = member(object, field);
  if (v == nullptr) return {};
  if (!v->is_string()) return std::unexpected(fail("cannot read linkChange." + std::string(field) + ": not a string"));
  out = v->get<std::string>();
  return {};
}

std::expected<std::string, Error> readLinksFile(const std::string& file) {
  auto bytes = base::read_file(file, {.regular_only = true, .follow_link = true});
  if (bytes) return std::move(*bytes);
  const auto& e = bytes.error();
  if (e.step == base::ReadError::Step::NotRegular) return std::unexpected(fail("not a regular links file: " + file));
  // The system error code is kept because RestoreLinks() takes an absent file as nothing to
  // restore.
  return std::unexpected(systemError(e.step == base::ReadError::Step::Open ? "open" : "read", file, e.code));
}

// The links file's lines as (destination, target), in file order: blank
// lines skipped, each other split at its first space. A line end's
// carriage return stays in the target, where validation refuses it.
std::vector<std::pair<std::string, std::string>> parseLinksFile(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (trimSpace(line).empty()) continue;
    // Splitting at the first space keeps later ones: "accel /opt/a b" targets "/opt/a b", while
    // "runtime  1.0.0" targets " 1.0.0", which validLink() refuses. A line without a space gets an
    // empty target, meaning no link.
    auto space = line.find(' ');
    if (space == std::string_view::npos) {
      lines.emplace_back(std::string(line), std::string());
    } else {
      lines.emplace_back(std::string(line.substr(0, space)), std::string(line.substr(space + 1)));
    }
  }
  return lines;
}

// Both phases write the full list of changes and differ just in the flag, so recovery needs
// nothing but the latest record.
std::expected<void, Error> writeJournal(const payload::Root& home, std::span<const linkChange> changes,
                                        bool committed) {
  linkTransaction t;
  t.Changes.assign(changes.begin(), changes.end());
  t.Committed = committed;
  return writeRecord(home.path() + "/" + std::string(kLinkJournal), encodeLinkTransaction(t), 0600);
}

}  // namespace

std::string encodeLinkTransaction(const linkTransaction& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Schema"] = t.Schema;
  // decodeLinkTransaction() reads null as no changes, so an empty transaction survives the round
  // trip.
  if (t.Changes.empty()) {
    j["Changes"] = nullptr;
  } else {
    j["Changes"] = nlohmann::ordered_json::array();
    for (const auto& c : t.Changes) {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      o["Dest"] = c.Dest;
      o["Before"] = c.Before;
      o["After"] = c.After;
      j["Changes"].push_back(std::move(o));
    }
  }
  j["Committed"] = t.Committed;
  return gofmt::Marshal(j);
}

std::expected<linkTransaction, Error> decodeLinkTransaction(std::string_view bytes) {
  auto j = gofmt::Decode<nlohmann::ordered_json>(bytes);
  if (j.is_discarded()) return std::unexpected(fail("invalid link journal JSON"));
  linkTransaction t;
  t.Schema = 0;  // a journal that names none has none
  // A bare null decodes with Schema 0, which recoverLinks() then refuses.
  if (j.is_null()) return t;
  if (!j.is_object()) return std::unexpected(fail("cannot read linkTransaction: not an object"));
  if (const auto* v = member(j, "Schema")) {
    // Integers above INT64_MAX are refused here, since converting 9223372036854775808 to int64_t
    // would turn it negative.
    if (!v->is_number_integer() ||
        (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return std::unexpected(fail("cannot read linkTransaction.Schema: not an integer in range"));
    }
    t.Schema = v->get<std::int64_t>();
  }
  if (const auto* v = member(j, "Changes")) {
    if (!v->is_array()) return std::unexpected(fail("cannot read linkTransaction.Changes: not a list"));
    for (const auto& item : *v) {
      linkChange c;
      // A null item becomes a change with an empty Dest; decoding accepts it, and recoverLinks()
      // rejects it as no known destination.
      if (!item.is_null()) {
        if (!item.is_object()) return std::unexpected(fail("cannot read linkChange: not an object"));
        for (auto [field, out] : {std::pair{"Dest", &c.Dest}, {"Before", &c.Before}, {"After", &c.After}}) {
          if (auto r = readText(item, field, *out); !r) return std::unexpected(r.error());
        }
      }
      t.Changes.push_back(std::move(c));
    }
  }
  if (const auto* v = member(j, "Committed")) {
    if (!v->is_boolean()) return std::unexpected(fail("cannot read linkTransaction.Committed: not a boolean"));
    t.Committed = v->get<bool>();
  }
  return t;
}

// This is also the list of permitted destinations: callers treat an empty result as a refusal, so
// a name such as "../x" is turned away before any path is used.
std::string_view linkExecutable(std::string_view dest) {
  if (dest == "runtime") return "bin/qs";
  if (dest == "accel") return "nexil-accel";
  if (dest == "files") return "bin/nexil-files";
  return {};
}

std::expected<std::string, Error> currentLink(const payload::Root& home, std::string_view dest) {
  if (linkExecutable(dest).empty()) return std::unexpected(fail("invalid prebuilt destination " + gofmt::Quote(dest)));
  // Were <dest> itself a link, <dest>/current would name an entry in some other directory, so that
  // is refused. A failed lstat falls through, and the lookup of the link below reports it.
  if (auto st = home.lstat(dest); st && !S_ISDIR(st->st_mode)) {
    return std::unexpected(fail("preserving linked prebuilt destination " + std::string(dest)));
  }
  const std::string name = currentPath(dest);
  auto st = home.lstat(name);
  if (!st) {
    if (st.error().missing()) return std::string();
    return std::unexpected(st.error());
  }
  // A real file or directory at this name was not put there by setLink(), so it is reported and
  // never replaced.
  if (!S_ISLNK(st->st_mode)) return std::unexpected(fail("preserving non-link " + name));
  auto target = home.readLink(name);
  if (!target) return std::unexpected(target.error());
  return std::move(*target);
}

bool validLink(std::string_view target) {
  if (target.empty()) return true;
  // The explicit length 4 keeps the leading NUL in the set; without it the view would be empty. A
  // newline in a target would also break the line format that Links() emits.
  if (target.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string_view::npos) return false;
  if (target.front() == '/') return true;
  // A target of "current" would make the link point at itself.
  return validComponent(target) && target != kCurrentLink;
}

std::expected<void, Error> validateTargetAt(const std::string& base, std::string_view dest, std::string_view target) {
  std::string_view executable = linkExecutable(dest);
  if (executable.empty() || !validLink(target)) {
    return std::unexpected(fail("invalid runtime link " + std::string(dest) + " -> " + std::string(target)));
  }
  // An empty target asks for removal, so there is no generation to look at.
  if (target.empty()) return {};
  // A relative target resolves beside the link: base /d/nexil, dest runtime and target 1.0.0 give
  // /d/nexil/runtime/1.0.0. An absolute one is used unchanged.
  std::string path =
      target.front() == '/' ? std::string(target) : base + "/" + std::string(dest) + "/" + std::string(target);
  auto generation = payload::Root::Open(path);
  if (!generation) return std::unexpected(wrap("missing snapshot runtime " + path, generation.error()));
  // An executable reached through a link that stays inside the generation counts, as long as what
  // it leads to is a non-empty regular file with some execute bit.
  auto st = generation->stat(executable);
  if (!st || !S_ISREG(st->st_mode) || st->st_size <= 0 || (st->st_mode & 0111) == 0) {
    return std::unexpected(
        fail("runtime target lacks an executable " + std::string(executable) + ": " + path));
  }
  return {};
}

std::expected<void, Error> setLink(const payload::Root& home, std::string_view dest, std::string_view before,
                                   std::string_view after) {
  auto current = currentLink(home, dest);
  // A failure to read the link, such as a directory in its place, gives the same message as a
  // different target, and nothing is touched in either case.
  if (!current || *current != before) {
    return std::unexpected(fail("runtime link changed concurrently: " + std::string(dest)));
  }
  if (before == after) return {};
  if (after.empty()) {
    if (auto r = home.remove(currentPath(dest)); !r) return std::unexpected(r.error());
    return {};
  }
  // An existing directory is the normal case; currentLink() has already refused a destination that
  // is not one.
  if (auto r = home.mkdir(dest, 0755); !r && r.error().code != EEXIST) return std::unexpected(r.error());
  auto temp = nonceName("nexil-link");
  if (!temp) return std::unexpected(temp.error());
  const std::string tempPath = std::string(dest) + "/" + *temp;
  // symlink() cannot replace an existing name, and removing `current` first would leave a moment
  // without it. Making the link under a temporary name and renaming it over shows readers the old
  // or the new target.
  if (auto r = home.symlink(after, tempPath); !r) return std::unexpected(r.error());
  // After the rename there is nothing left under the temporary name.
  struct Cleanup {
    const payload::Root& home;
    const std::string& name;
    // Also runs when the rename fails, so that the temporary link is not left behind; the result
    // is ignored because after a success the name is already gone.
    ~Cleanup() { (void)home.remove(name); }
  } cleanup{home, tempPath};
  if (auto r = home.rename(tempPath, currentPath(dest)); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, Error> syncLinks(const payload::Root& home, std::span<const linkChange> changes) {
  for (const auto& c : changes) {
    auto dir = home.open(c.Dest, O_RDONLY | O_DIRECTORY);
    if (!dir) {
      // A destination that had no link and gets none may have no directory at all; any other
      // change needs one to flush.
      if (dir.error().missing() && c.Before.empty() && c.After.empty()) continue;
      return std::unexpected(dir.error());
    }
    Error failed;
    if (::fsync(dir->fd()) != 0) failed = systemError("fsync", c.Dest, errno);
    // Closing happens even after a failed fsync, and both errors are reported together.
    if (auto r = dir->close(c.Dest); !r) failed = join(failed, r.error());
    if (!failed.text.empty()) return std::unexpected(failed);
  }
  return {};
}

std::expected<void, Error> publishLinks(const Context& ctx, const payload::Root& home,
                                        std::span<const linkChange> changes, const linkCheck& check) {
  // All changes are checked before the first write, so a refusal here leaves neither a journal nor
  // a moved link.
  for (const auto& c : changes) {
    if (auto r = validateTargetAt(home.path(), c.Dest, c.After); !r) return r;
    auto current = currentLink(home, c.Dest);
    if (!current || *current != c.Before) return std::unexpected(fail("runtime changed before publication"));
  }
  // The check runs once here, once before each switch and once after the flush: five times for
  // three changes.
  if (auto r = check(); !r) return r;
  // The journal has to exist before any link moves, or a kill after the first switch would leave
  // nothing to undo it from.
  if (auto r = writeJournal(home, changes, false); !r) return r;
  diesHere("links-journal");

  auto transaction = [&]() -> Result {
    for (const auto& c : changes) {
      if (auto r = ctx.err(); !r) return r;
      if (auto r = check(); !r) return r;
      if (auto r = setLink(home, c.Dest, c.Before, c.After); !r) return r;
      diesHere("links-switch");
    }
    // Flushed before the commit, because a committed journal is never rolled back: were it on disk
    // ahead of the links, a crash could leave it beside old targets, which recovery refuses as
    // foreign.
    if (auto r = syncLinks(home, changes); !r) return r;
    diesHere("links-sync");
    if (auto r = check(); !r) return r;
    auto committed = writeJournal(home, changes, true);
    diesHere("links-commit");
    return committed;
  };
  Result result = transaction();
  // Runs on success and failure alike and goes by the journal on disk, not by `result`. It takes
  // no Context, so a cancelled switch is still undone.
  Result recovered = recoverLinks(home);
  if (!recovered) {
    // The first failure is kept in front of the recovery's, since it explains why an undo was
    // needed.
    return std::unexpected(result ? recovered.error() : join(result.error(), recovered.error()));
  }
  return result;
}

std::expected<void, Error> recoverLinks(const payload::Root& home) {
  auto bytes = readRecord(home, kLinkJournal, kLinkJournalLimit);
  if (!bytes) {
    if (bytes.error().missing()) return {};
    return std::unexpected(fail(std::string(kInvalidJournal)));
  }
  // Everything from here to the end of the loop only reads: one bad entry or foreign link refuses
  // the whole journal before any link is moved.
  auto journal = decodeLinkTransaction(*bytes);
  if (!journal || journal->Schema != 1 || journal->Changes.size() > kMaxLinkChanges) {
    return std::unexpected(fail(std::string(kInvalidJournal)));
  }
  std::set<std::string> seen;
  for (const auto& c : journal->Changes) {
    // A repeated destination is refused because two entries for one link would leave its old
    // target ambiguous.
    if (linkExecutable(c.Dest).empty() || !seen.insert(c.Dest).second || !validLink(c.Before) ||
        !validLink(c.After)) {
      return std::unexpected(fail("invalid prebuilt recovery link"));
    }
    auto current = currentLink(home, c.Dest);
    // For a change 1.0.0 -> 2.0.0, an uncommitted journal accepts either target and a committed
    // one only 2.0.0. Anything else was set by someone else.
    bool expected = current && (*current == c.After || (!journal->Committed && *current == c.Before));
    if (!expected) return std::unexpected(fail("foreign runtime change during recovery; preserving " + c.Dest));
  }
  if (!journal->Committed) {
    for (auto c = journal->Changes.rbegin(); c != journal->Changes.rend(); ++c) {
      auto current = currentLink(home, c->Dest);
      if (!current) return std::unexpected(current.error());
      // A link not at After was never switched or was already put back, so recovery can itself be
      // interrupted and run again.
      if (*current != c->After) continue;
      if (auto r = setLink(home, c->Dest, c->After, c->Before); !r) return r;
    }
    // The restored links are flushed while the journal still exists; removing it first could lose
    // both the undo and its record in a crash.
    if (auto r = syncLinks(home, journal->Changes); !r) return r;
  }
  if (auto r = home.remove(kLinkJournal); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, Error> Activate(const Context& ctx, const Options& options) {
  if (options.Disabled) return {};
  auto read = ReadManifest(options.Pins);
  if (!read.status) return std::unexpected(read.status.error());
  auto selections = Selected(read.manifest, options);
  if (!selections) return std::unexpected(selections.error());
  auto home = openPrebuiltHome(options);
  if (!home) return std::unexpected(home.error());
  auto lock = lockPrebuiltHome(ctx, *home);
  if (!lock) return std::unexpected(lock.error());
  // Recovery comes before the links are read below, so the plan starts from settled targets and
  // not from a half-done switch.
  if (auto r = recoverLinks(*home); !r) return r;

  std::vector<linkChange> changes;
  for (const auto& s : *selections) {
    auto generation = openGeneration(*home, s.Dest, s.Version);
    if (!generation) return std::unexpected(generation.error());
    // An add-on lives in the generation of the part it extends, so it is checked for completeness
    // but plans no switch of its own.
    if (!s.With.empty()) {
      if (digestRecordIs(generation->root, "." + s.Name + ".sha256", s.Sha256) &&
          filesPresent(generation->root, s.Name)) {
        continue;
      }
      // A generation of our own must hold the requested add-on; a linked one comes from a package,
      // so its lack is logged and the base part is still activated.
      if (!generation->linked) return std::unexpected(fail("requested add-on " + s.Name + " is incomplete"));
      if (options.Log != nullptr) {
        *options.Log << s.Name << " is unavailable in the package; preserving the package's runtime\n";
      }
      continue;
    }
    if (!bundleReady(generation->root, generation->linked, s)) {
      return std::unexpected(fail(s.Name + " " + s.Version + " has not been verified and prepared"));
    }
    auto current = currentLink(*home, s.Dest);
    if (!current) return std::unexpected(current.error());
    // The stored target is the bare version, relative to the destination. A link already there
    // adds no change, and if none differ no journal is written.
    if (*current != s.Version) changes.push_back({s.Dest, *current, s.Version});
  }
  if (changes.empty()) return {};
  const std::string pins = options.Pins;
  const std::string raw = read.raw;
  // The manifest text read at the start is compared at each check, so pins edited while waiting
  // for the lock or during the switch stop the transaction.
  return publishLinks(ctx, *home, changes, [&pins, &raw] { return samePins(pins, raw); });
}

std::expected<std::vector<std::string>, Error> Links(const Options& options) {
  auto read = ReadManifest(options.Pins);
  if (!read.status) return std::unexpected(read.status.error());
  const std::string homePath = options.DataHome + "/nexil";
  // Declared outside the block so that the lock lasts until the lines are collected. Without a
  // home directory there is nothing to lock.
  std::optional<payload::File> lock;
  if (auto home = payload::Root::Open(homePath); home) {
    auto held = namedLock(Context::WithTimeout(kListingLockWait), *home, kPrebuiltLock);
    if (!held) return std::unexpected(held.error());
    lock = std::move(*held);
    auto journal = home->lstat(kLinkJournal);
    // Listing does not recover; with a journal present the links may be a mixture, so it refuses.
    // An lstat error other than a missing file refuses too.
    if (journal || !journal.error().missing()) {
      return std::unexpected(fail("recover the runtime transaction before saving snapshot links"));
    }
  } else if (!home.error().missing()) {
    return std::unexpected(home.error());
  }

  // Parts can share a destination, as an add-on does with its base; the set gives one line for
  // both.
  std::set<std::string> dests;
  for (const auto& [name, part] : read.manifest.Parts) {
    if (linkExecutable(part.Dest).empty()) {
      return std::unexpected(fail("unsupported runtime destination " + part.Dest));
    }
    dests.insert(part.Dest);
  }
  std::vector<std::string> lines;
  for (const auto& dest : dests) {
    const std::string path = homePath + "/" + currentPath(dest);
    struct stat st {};
    std::string target;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(systemError("lstat", path, errno));
    } else if (!S_ISLNK(st.st_mode)) {
      return std::unexpected(fail("preserving non-link " + path));
    } else {
      std::string buf(4096, '\0');
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      // readlink() truncates silently, so a result that fills all 4096 bytes is taken as cut off.
      if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
        return std::unexpected(fail("invalid current runtime link"));
      }
      target.assign(buf.data(), static_cast<std::size_t>(n));
      if (!validLink(target)) return std::unexpected(fail("invalid current runtime link"));
    }
    // A missing link gives "runtime " with its trailing space, which parseLinksFile() reads back
    // as an empty target.
    lines.push_back(dest + " " + target);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::expected<void, Error> RestoreLinks(const Context& ctx, const std::string& file, bool validateOnly,
                                        const Options& options) {
  auto bytes = readLinksFile(file);
  if (!bytes) {
    // No links file means nothing to check or restore, in both modes.
    if (bytes.error().missing()) return {};
    return std::unexpected(bytes.error());
  }
  if (options.DataHome.empty() || options.DataHome.front() != '/') {
    return std::unexpected(fail("prebuilt data home must be absolute"));
  }
  const auto lines = parseLinksFile(*bytes);

  if (validateOnly) {
    const std::string base = options.DataHome + "/nexil";
    const std::string journal = base + "/" + std::string(kLinkJournal);
    struct stat st {};
    // An interrupted switch would have to be recovered first, and that needs the lock and writes
    // which validation does without.
    if (::lstat(journal.c_str(), &st) == 0) {
      return std::unexpected(fail("runtime transaction needs recovery before validating snapshot links"));
    }
    if (errno != ENOENT) return std::unexpected(systemError("lstat", journal, errno));
    std::set<std::string> seen;
    for (const auto& [dest, target] : lines) {
      if (!seen.insert(dest).second) return std::unexpected(fail("duplicate snapshot destination " + dest));
      if (auto r = validateTargetAt(base, dest, target); !r) return r;
    }
    return {};
  }

  auto home = openPrebuiltHome(options);
  if (!home) return std::unexpected(home.error());
  auto lock = lockPrebuiltHome(ctx, *home);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = recoverLinks(*home); !r) return r;
  std::set<std::string> seen;
  std::vector<linkChange> changes;
  for (const auto& [dest, target] : lines) {
    // Duplicates are refused, since two lines for one destination would plan two switches from the
    // same starting target.
    if (!seen.insert(dest).second) return std::unexpected(fail("duplicate snapshot destination " + dest));
    if (auto r = validateTargetAt(home->path(), dest, target); !r) return r;
    auto current = currentLink(*home, dest);
    if (!current) return std::unexpected(current.error());
    if (*current != target) changes.push_back({dest, *current, target});
  }
  if (changes.empty()) return {};
  const std::string& expected = *bytes;
  // The file is read again at each check, and a read error counts as a change. The captured
  // references stay valid because publishLinks() calls the check before it returns.
  return publishLinks(ctx, *home, changes, [&file, &expected]() -> Result {
    auto again = readLinksFile(file);
    if (!again || *again != expected) return std::unexpected(fail("snapshot links changed during restore"));
    return {};
  });
}

}  // namespace nexil::prebuilt
