/*
 * Journal that makes installing, replacing, removing or relinking a package recoverable after an
 * interruption. A transaction is described and written to pending.json before any file moves; then
 * files are renamed, directories flushed and the records saved. Recovery reads the journal back
 * and settles it: records equal to the "after" state mean the change is finished, records equal to
 * "before" mean it is rolled back. The normal path ends in that same recovery, which also clears
 * the journal and the private directory. Old and new files wait in that directory under fixed
 * names, from which recovery tells how far a run got.
 */
#include "nexil/hub/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <re2/re2.h>

#include "base/path.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/version.h"
#include "nexil/hub/internal/json_names.h"

namespace nexil::hub {

namespace {

using detail::crashPoint;
using detail::osError;

// Code for something at a path that nexil does not own or manage, which is left where it is.
constexpr int kInTheWay = 3;
// Code for a journal, record or package state that contradicts itself; the journal is kept when
// recovery meets it.
constexpr int kDamaged = 6;

bool isThemeKind(std::string_view kind) { return kind == "theme" || kind == "nexil-theme"; }

// Does not follow links, so a dangling symlink counts as present. False covers every lstat
// failure, not just a missing path.
bool lstatOK(const std::string& path, struct stat* st = nullptr) {
  struct stat local {};
  return ::lstat(path.c_str(), st ? st : &local) == 0;
}

// The member of `object` that json.Unmarshal would fill field `name` from:
// the exact key, else the first key equal to it without regard to case.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (detail::foldName(it.key()) == detail::foldName(name)) return &*it;
  }
  return nullptr;
}

// Like the other take functions, returns false only for a value of the wrong type; a missing or
// null member succeeds and leaves `out` alone.
bool takeString(const nlohmann::json& object, std::string_view name, std::string& out) {
  const auto* v = member(object, name);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool takeBool(const nlohmann::json& object, std::string_view name, bool& out) {
  const auto* v = member(object, name);
  if (!v || v->is_null()) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool takeStrings(const nlohmann::json& object, std::string_view name, std::vector<std::string>& out) {
  const auto* v = member(object, name);
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  // Collected apart, so that a bad element leaves `out` untouched. A null element becomes an empty
  // string: ["a", null] gives "a" and "".
  std::vector<std::string> list;
  for (const auto& e : *v) {
    if (e.is_null()) {
      list.emplace_back();
    } else if (e.is_string()) {
      list.push_back(e.get<std::string>());
    } else {
      return false;
    }
  }
  out = std::move(list);
  return true;
}

bool takeInt(const nlohmann::json& object, std::string_view name, std::int64_t& out) {
  const auto* v = member(object, name);
  if (!v || v->is_null()) return true;
  if (v->is_number_integer()) {
    // Unsigned values count as integers too, and 9223372036854775808 would turn negative in the
    // conversion below. Numbers written with a fraction, even 1.0, are refused further down.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = v->get<std::int64_t>();
    return true;
  }
  return false;
}

// A record as json.Unmarshal fills it (unknown keys ignored, null leaves a
// member as it is); nothing for a value of the wrong type.
std::optional<Record> journalRecord(const nlohmann::json& value) {
  Record r;
  if (value.is_null()) return r;
  if (!value.is_object()) return std::nullopt;
  bool ok = takeString(value, "kind", r.Kind) && takeString(value, "version", r.Version) &&
            takeInt(value, "versionEpoch", r.VersionEpoch) && takeString(value, "sha256", r.SHA256) &&
            takeString(value, "source", r.Source) && takeString(value, "name", r.Name) &&
            takeString(value, "path", r.Path) && takeString(value, "installed", r.Installed) &&
            takeString(value, "provides", r.Provides) && takeStrings(value, "requires", r.Requires) &&
            takeStrings(value, "authors", r.Authors) && takeString(value, "page", r.Page);
  if (!ok) return std::nullopt;
  // A missing or null reach leaves the member unset, while {} sets it to an empty one; the two
  // stay distinct.
  if (const auto* reach = member(value, "reach"); reach && !reach->is_null()) {
    if (!reach->is_object()) return std::nullopt;
    Reach declared;
    if (!takeStrings(*reach, "permissions", declared.permissions) || !takeStrings(*reach, "hosts", declared.hosts) ||
        !takeString(*reach, "url", declared.url)) {
      return std::nullopt;
    }
    r.Reach = std::move(declared);
  }
  return r;
}

bool takeRecord(const nlohmann::json& object, std::string_view name, std::optional<Record>& out) {
  const auto* v = member(object, name);
  // Null is how toJSON writes an absent record, so it must stay absent here and not become a
  // default Record.
  if (!v || v->is_null()) return true;
  auto record = journalRecord(*v);
  if (!record) return false;
  out = std::move(*record);
  return true;
}

}  // namespace

// Where the new package waits inside the private directory: a single file for themes, the item
// directory itself for other kinds. Whether this path still exists tells recovery if the new
// package was moved out.
std::string transaction::staging() const {
  return isThemeKind(kind) ? base::join_path(temp, "item/theme.json") : base::join_path(temp, "item");
}

nlohmann::ordered_json transaction::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["kind"] = kind;
  out["target"] = target;
  out["temp"] = temp;
  // Optional members are written only when set, and fromJSON leaves the defaults for those it does
  // not find, so a round trip gives the same transaction. The two records are always written, as
  // null when absent.
  if (!link.empty()) out["link"] = link;
  out["hadTarget"] = hadTarget;
  out["hadLink"] = hadLink;
  if (relinkOnly) out["relinkOnly"] = true;
  if (retain) out["retain"] = true;
  if (!base.empty()) out["base"] = base;
  out["before"] = before ? recordJSON(*before) : nlohmann::ordered_json(nullptr);
  out["after"] = after ? recordJSON(*after) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string transaction::encode() const { return gofmt::Marshal(toJSON()); }

// Checks types only; whether paths and records make sense is left to validateTransaction. A JSON
// null gives a default transaction.
std::optional<transaction> transaction::fromJSON(const nlohmann::json& value) {
  transaction tx;
  if (value.is_null()) return tx;
  if (!value.is_object()) return std::nullopt;
  bool ok = takeString(value, "id", tx.id) && takeString(value, "kind", tx.kind) &&
            takeString(value, "target", tx.target) && takeString(value, "temp", tx.temp) &&
            takeString(value, "link", tx.link) && takeBool(value, "hadTarget", tx.hadTarget) &&
            takeBool(value, "hadLink", tx.hadLink) && takeBool(value, "relinkOnly", tx.relinkOnly) &&
            takeBool(value, "retain", tx.retain) && takeString(value, "base", tx.base) &&
            takeRecord(value, "before", tx.before) && takeRecord(value, "after", tx.after);
  if (!ok) return std::nullopt;
  return tx;
}

// Two absent records are equal, and an absent one never equals a present one. Present ones are
// compared by their encoded text, so what counts is exactly what recordJSON writes.
bool sameRecord(const std::optional<Record>& a, const std::optional<Record>& b) {
  if (!a || !b) return !a && !b;
  return gofmt::Marshal(recordJSON(*a)) == gofmt::Marshal(recordJSON(*b));
}

// The leading [ of the array is what recoverTransaction goes by to tell a batch from a single
// transaction.
std::string encodeBatch(const std::vector<transaction>& batch) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& tx : batch) list.push_back(tx.toJSON());
  return gofmt::Marshal(list);
}

std::string Env::transactionPath() const { return base::join_path(State, "pending.json"); }
// Both forms share one file, so a single change and a batch cannot be pending side by side.
std::string Env::batchPath() const { return transactionPath(); }

Result<transaction> Env::describeTransaction(const std::string& id, const std::string& temp,
                                             const std::map<std::string, Record>& records,
                                             const std::optional<Record>& after, const Kind& kind) const {
  transaction tx;
  tx.id = id;
  tx.kind = std::string(kind.Name);
  tx.target = target(kind.Name, id);
  tx.temp = temp;
  // The state before the change is taken from the records and the state after it from the caller;
  // a missing "after" means removal.
  if (auto it = records.find(id); it != records.end()) tx.before = it->second;
  tx.after = after;
  tx.hadTarget = lstatOK(tx.target);
  if (kind.Plugin && !Shell.empty()) {
    tx.link = base::join_path(Shell, "modules/" + id);
    // The link path has four outcomes. A link to the target is marked as had; anything else there
    // blocks an install; a free path is kept so that the install creates the link; and a removal
    // without a link of its own forgets the path.
    if (detail::linksTo(tx.link, tx.target)) {
      tx.hadLink = true;
    } else if (after && lstatOK(tx.link)) {
      return std::unexpected(fail(kInTheWay, "%s has a local link or directory; nexil leaves it alone", id));
    } else if (!after) {
      // A removal leaves a link that is not its own alone.
      tx.link.clear();
    }
  }
  if (tx.hadTarget) {
    // Files at the target without a record were not put there by nexil, so they are refused before
    // anything is written.
    if (!tx.before) return std::unexpected(fail(kInTheWay, "%s already exists; nexil leaves it alone", tx.target));
    struct stat st {};
    // A managed package is never a symlink, and lstat sees the link itself, so one at the target
    // is refused even with a record.
    if (!lstatOK(tx.target, &st) || S_ISLNK(st.st_mode)) {
      return std::unexpected(fail(kInTheWay, "%s is not a managed package path; nexil leaves it alone", tx.target));
    }
  }
  // Recovery picks its direction by comparing the saved record with these two, which works only
  // when they differ. Removing an id that has no record ends here too, as both are absent.
  if (sameRecord(tx.before, tx.after)) return std::unexpected(fail(kDamaged, "%s: identical transaction records", id));
  return tx;
}

Result<transaction> Env::beginTransaction(const std::string& id, const std::string& temp,
                                          const std::map<std::string, Record>& records,
                                          const std::optional<Record>& after, const Kind& kind) const {
  auto tx = describeTransaction(id, temp, records, after, kind);
  if (!tx) return tx;
  // The journal has to be in place before the first rename; otherwise an interrupted change would
  // leave moved files that nothing accounts for.
  if (auto w = writeAtomic(transactionPath(), tx->encode()); !w) return std::unexpected(w.error());
  crashPoint("hub_journal");
  return tx;
}

// The journal comes from disk and its paths go on to be renamed and removed, so each is compared
// with what this environment would compute for the same kind and id before any is used.
Result<> Env::validateTransaction(const transaction& tx) const {
  const Kind& kind = findKind(tx.kind);
  if (!knownKind(tx.kind) || !validID(kind, tx.id) || tx.target != target(tx.kind, tx.id) ||
      !detail::privateBeside(tx.temp, tx.target, tx.id)) {
    return std::unexpected(fail(kDamaged, "Hub pending transaction has an invalid path; preserved for recovery"));
  }
  // A different shell directory from the one the journal was written under gives a different link
  // path; the journal is then kept, not applied to the wrong place.
  if (!tx.link.empty() && (!kind.Plugin || Shell.empty() || tx.link != base::join_path(Shell, "modules/" + tx.id))) {
    return std::unexpected(fail(kDamaged, "Hub pending transaction refers to another runtime; preserved for recovery"));
  }
  if (tx.relinkOnly) {
    // A relink changes no record and moves no package: the package must have been there, its link
    // missing, and both records present and equal.
    if (!kind.Plugin || tx.link.empty() || tx.hadLink || !tx.hadTarget || !tx.before ||
        !sameRecord(tx.before, tx.after)) {
      return std::unexpected(fail(kDamaged, "invalid Hub relink journal"));
    }
  } else if (sameRecord(tx.before, tx.after) || (tx.hadTarget && !tx.before)) {
    return std::unexpected(fail(kDamaged, "Hub pending transaction has invalid records; preserved for recovery"));
  }
  for (const auto* record : {&tx.before, &tx.after}) {
    if (!*record) continue;
    const Record& r = **record;
    // The kind must match the transaction's and the whole version string the pattern. A nonzero
    // epoch is accepted only with one of the two known sources.
    bool identity = r.Kind == tx.kind && RE2::FullMatch(r.Version, tables().version) &&
                    validEpoch(tx.id, r.Kind, r.Version, r.VersionEpoch) &&
                    (r.VersionEpoch == 0 || r.Source == mainSource() || r.Source == prereleaseSource());
    if (!identity) {
      return std::unexpected(fail(kDamaged, "Hub pending transaction has invalid identity; preserved for recovery"));
    }
  }
  // The previous files may exist only in this directory, so recovery does not start without it.
  struct stat st {};
  if (!lstatOK(tx.temp, &st) || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fail(kDamaged, "Hub pending transaction staging directory is missing: %s", tx.temp));
  }
  return {};
}

// Moves the files and updates the map in memory, without saving it. It undoes nothing on failure:
// applyTransaction runs recovery after it in either case.
Result<> Env::applyFiles(std::map<std::string, Record>& records, const transaction& tx) const {
  const std::string provides = "modules/" + tx.id;
  if (tx.relinkOnly) {
    if (linkTaken(tx.id, provides)) return std::unexpected(fail(kInTheWay, "%s: local override prevents relink", tx.id));
    auto linked = linkManaged(tx.id, provides, tx.target);
    if (linked) crashPoint("hub_files");
    return linked;
  }
  if (tx.hadTarget) {
    // The old package is kept as "old" in the private directory until the change is settled, so a
    // rollback is one rename back.
    if (auto r = detail::renamePath(tx.target, base::join_path(tx.temp, "old")); !r) return r;
    crashPoint("hub_files");
  }
  if (tx.after) {
    if (auto r = detail::renamePath(tx.staging(), tx.target); !r) return r;
    crashPoint("hub_files");
    if (!tx.link.empty()) {
      // Checked again at this point because something may have appeared at the link path since the
      // transaction was described.
      if (linkTaken(tx.id, provides)) {
        return std::unexpected(fail(kInTheWay, "%s has a local override; nexil leaves it alone", tx.id));
      }
      if (auto r = linkManaged(tx.id, provides, tx.target); !r) return r;
      crashPoint("hub_files");
    }
    records[tx.id] = *tx.after;
    return {};
  }
  // The link is looked at again, so one that was pointed elsewhere in the meantime is left in
  // place.
  if (tx.hadLink && detail::linksTo(tx.link, tx.target)) {
    if (auto r = detail::removePath(tx.link); !r) return r;
    crashPoint("hub_files");
  }
  records.erase(tx.id);
  return {};
}

Result<> Env::applyTransaction(std::map<std::string, Record>& records, const SaveRecords& save,
                               const transaction& tx) const {
  Result<> result = applyFiles(records, tx);
  if (result) {
    // The directories are flushed before the records are saved. In the other order a power loss
    // could leave records that say "after" while the renames are lost, which recovery can only
    // report as a disagreement.
    std::set<std::string> dirs;
    detail::touchedDirs(tx, dirs);
    result = detail::flushDirs(dirs);
  }
  if (result) {
    result = save(records);
    if (result) crashPoint("hub_registry");
  }
  // Runs after success and failure alike: with the records saved it finishes the change, otherwise
  // it puts the files back. A clean rollback still returns the first error, and a failed one adds
  // its own.
  if (auto settled = recoverTransaction(); !settled) {
    return std::unexpected(result ? settled.error() : detail::joinErrors(result.error(), settled.error()));
  }
  return result;
}

Result<> Env::removeItem(const std::string& id, std::map<std::string, Record>& records, const Record& record) const {
  const Kind& kind = findKind(record.Kind);
  const std::string parent = base::dir_name(target(record.Kind, id));
  if (auto r = detail::makeDirs(parent); !r) return r;
  // Made beside the target, because rename works only within one filesystem. For an id "clock" the
  // name starts with .hub-clock- and mkdtemp fills in the six X's in place.
  std::string pattern = base::join_path(parent, ".hub-" + id + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(osError("mkdirtemp", base::join_path(parent, ".hub-" + id + "-*"), errno));
  }
  const std::string temp = pattern;
  // Covers the returns before the journal is written as well; after a settled transaction the
  // directory is normally gone already.
  struct Cleanup {
    const Env& env;
    const std::string& temp;
    ~Cleanup() {
      // A journal that stayed behind keeps its directory for the next lock.
      if (!exists(env.transactionPath())) (void)detail::removeTree(temp);
    }
  } cleanup{*this, temp};
  crashPoint("hub_staged");
  auto tx = beginTransaction(id, temp, records, std::nullopt, kind);
  if (!tx) return std::unexpected(tx.error());
  return applyTransaction(records, [this](const std::map<std::string, Record>& m) { return saveRecords(m); }, *tx);
}

Result<> Env::recoverTransaction() const {
  auto text = detail::readIfPresent(transactionPath(), detail::kStateCap,
                                    fail(kDamaged, "Hub pending transaction is unreadable; preserved for recovery"));
  if (!text) return std::unexpected(text.error());
  // No journal means nothing is pending, the usual case.
  if (!*text) return {};
  const std::string& bytes = **text;
  std::size_t start = bytes.find_first_not_of(" \t\r\n\v\f");
  if (start != std::string::npos && bytes[start] == '[') return recoverBatch();

  std::optional<transaction> decoded;
  try {
    decoded = transaction::fromJSON(gofmt::Parse<nlohmann::json>(bytes));
  } catch (const nlohmann::json::exception&) {
  }
  if (!decoded) return std::unexpected(fail(kDamaged, "Hub pending transaction is unreadable; preserved for recovery"));
  const transaction& tx = *decoded;
  if (auto v = validateTransaction(tx); !v) return v;

  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());
  std::optional<Record> current;
  if (auto it = records->find(tx.id); it != records->end()) current = it->second;
  bool forward;
  // The saved records decide the direction, as saving them is the step that commits the change.
  // For a relink both comparisons hold, and testing "after" first makes it go forward. A record
  // that matches neither was changed by something else, so nothing is touched.
  if (sameRecord(current, tx.after)) {
    forward = true;
  } else if (sameRecord(current, tx.before)) {
    forward = false;
  } else {
    return std::unexpected(
        fail(kDamaged, "%s: Hub record changed during a pending transaction; preserved for recovery", tx.id));
  }
  if (auto r = recoverFiles(forward, tx); !r) return r;
  // Before the journal goes, so that a run stopped in between leaves it
  // for the next lock to finish; shell files that cannot be written are
  // reported on their own and never keep the journal pending.
  if (!tx.link.empty()) refreshShellFiles();
  crashPoint("hub_recovery");
  // The journal goes before the private directory, since validation demands that directory: the
  // other way round, a stop in between would leave a journal that can no longer be settled.
  if (auto r = detail::removePath(transactionPath()); !r) return r;
  if (forward && !tx.after) settledRemovals[tx.id] = tx.kind;
  crashPoint("hub_settled");
  // The change is settled by now, so leftovers are worth a warning and not a failure.
  if (auto r = detail::removeTree(tx.temp); !r) {
    detail::warn(fail(1, "retained transaction files in %s: %v", tx.temp, r.error()).Msg);
  }
  return {};
}

Result<> Env::recoverFiles(bool forward, const transaction& tx) const {
  const std::string provides = "modules/" + tx.id;
  if (tx.relinkOnly) {
    if (!lstatOK(tx.target)) return std::unexpected(fail(kDamaged, "%s: relink target missing", tx.id));
    if (!forward) {
      // Rolling back a relink removes just the link, and only while it still points at the
      // package.
      if (detail::linksTo(tx.link, tx.target)) return detail::removePath(tx.link);
      return {};
    }
    if (linkTaken(tx.id, provides)) {
      return std::unexpected(fail(kInTheWay, "%s: local override prevents recovery", tx.id));
    }
    return linkManaged(tx.id, provides, tx.target);
  }
  if (forward) {
    // Going forward moves nothing, because the records are saved after all the renames. It only
    // checks that the target exists after an install and is gone after a removal.
    bool there = lstatOK(tx.target);
    if (tx.after ? there : !there) return {};
    return std::unexpected(
        fail(kDamaged, "%s: Hub package and record disagree; previous files retained in %s", tx.id, tx.temp));
  }

  const std::string old = base::join_path(tx.temp, "old");
  const std::string failed = base::join_path(tx.temp, "failed");
  // Something at the target is this change's new package only when its
  // staged copy is gone from the private directory.
  auto notOurs = [&] { return !tx.after || lstatOK(tx.staging()); };
  // Without "old" the previous package was never moved away or is back already, so a target that
  // existed must still be there. Where none existed, a package found now is moved aside if it is
  // this change's own.
  if (!lstatOK(old)) {
    if (tx.hadTarget && !lstatOK(tx.target)) {
      return std::unexpected(fail(kDamaged, "%s: previous Hub package could not be recovered", tx.id));
    }
    if (!tx.hadTarget && lstatOK(tx.target)) {
      if (notOurs()) {
        return std::unexpected(
            fail(kInTheWay, "%s: unexpected file at package path; pending transaction retained", tx.id));
      }
      if (auto r = detail::renamePath(tx.target, failed); !r) return r;
    }
  } else {
    // A new package at the target makes way first, then the old one returns. A stop between the
    // two renames is harmless: the next run finds the target free and "old" still waiting.
    if (lstatOK(tx.target)) {
      if (notOurs()) {
        return std::unexpected(fail(
            kInTheWay, "%s: unexpected file at package path; previous files retained in %s", tx.id, tx.temp));
      }
      if (auto r = detail::renamePath(tx.target, failed); !r) return r;
    }
    if (auto r = detail::renamePath(old, tx.target); !r) return r;
  }

  if (tx.link.empty()) return {};
  // No link existed before, so one to this target came from the change and goes; anything else at
  // that path stays.
  if (!tx.hadLink) {
    if (detail::linksTo(tx.link, tx.target)) return detail::removePath(tx.link);
    return {};
  }
  if (!lstatOK(tx.link)) {
    // The link was there before and is missing now, so it is made again; a call interrupted by a
    // signal is repeated.
    while (::symlink(tx.target.c_str(), tx.link.c_str()) != 0) {
      if (errno != EINTR) return std::unexpected(osError("symlink", tx.target + " " + tx.link, errno));
    }
    return {};
  }
  if (detail::linksTo(tx.link, tx.target)) return {};
  return std::unexpected(fail(kInTheWay, "%s: managed link was replaced during recovery", tx.id));
}

}  // namespace nexil::hub
