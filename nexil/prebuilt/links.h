// The `current` links of the prebuilt home: <home>/<dest>/current names
// the active generation of each destination (runtime, accel, files). They
// are read, switched together as one journalled transaction that a kill
// at any moment leaves recoverable, listed for a snapshot, and checked or
// put back from a snapshot's links file. Generations themselves belong to
// bundle.h; this only points at verified ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/pins.h"

namespace nexil::prebuilt {

inline constexpr std::string_view kLinkJournal = ".prebuilt.pending.json";
inline constexpr std::size_t kLinkJournalLimit = 65536;
inline constexpr std::size_t kMaxLinkChanges = 3;
inline constexpr std::string_view kCurrentLink = "current";

// One planned switch; an empty target means no link.
struct linkChange {
  std::string Dest;
  std::string Before;
  std::string After;
  bool operator==(const linkChange&) const = default;
};

// The journal ".prebuilt.pending.json": present only while a switch is
// under way or after one was interrupted.
struct linkTransaction {
  std::int64_t Schema = 1;
  std::vector<linkChange> Changes;
  bool Committed = false;
  bool operator==(const linkTransaction&) const = default;
};

// Compact JSON, keys the field names in field order, no list as null.
std::string encodeLinkTransaction(const linkTransaction& t);
// Keys matched without regard to case, unknown keys ignored.
std::expected<linkTransaction, Error> decodeLinkTransaction(std::string_view bytes);

// The executable a generation of `dest` must hold (bin/qs, nexil-accel,
// bin/nexil-files); empty for any other destination.
std::string_view linkExecutable(std::string_view dest);

// The stored target of <dest>/current beneath the home, unresolved; empty
// when <dest> or its link does not exist.
std::expected<std::string, Error> currentLink(const payload::Root& home, std::string_view dest);

// Empty, or free of NUL, CR, LF and tab and either absolute or a pin
// component other than "current".
bool validLink(std::string_view target);

// Whether `target` would be a usable link for `dest` in the home at the
// path `base`: the generation it names opens and holds its executable.
std::expected<void, Error> validateTargetAt(const std::string& base, std::string_view dest, std::string_view target);

// Points <dest>/current at `after` (removes it when empty) in one rename,
// only while it still holds `before`.
std::expected<void, Error> setLink(const payload::Root& home, std::string_view dest, std::string_view before,
                                   std::string_view after);

// Flushes each changed destination directory to disk.
std::expected<void, Error> syncLinks(const payload::Root& home, std::span<const linkChange> changes);

// Re-validates the caller's inputs between the steps of a transaction.
using linkCheck = std::function<std::expected<void, Error>()>;

// Applies `changes` as one transaction under the journal; any stop before
// the commit puts every link back. The caller holds ".prebuilt.lock".
std::expected<void, Error> publishLinks(const Context& ctx, const payload::Root& home,
                                        std::span<const linkChange> changes, const linkCheck& check);

// Finishes a committed transaction the journal shows, or undoes an
// uncommitted one; success when there is no journal. The caller holds
// ".prebuilt.lock".
std::expected<void, Error> recoverLinks(const payload::Root& home);

// Points each selected destination at its pinned, verified generation.
// Waits for ".prebuilt.lock" as bundle.h's lockPrebuiltHome does.
std::expected<void, Error> Activate(const Context& ctx, const Options& options);

// The sorted links-file lines "<dest> <target>" for every destination the
// pin manifest names; waits at most 5 s for ".prebuilt.lock".
std::expected<std::vector<std::string>, Error> Links(const Options& options);

// Sets the links to the targets of the links file at `file` as one
// transaction, or with `validateOnly` checks it without a lock or a write.
std::expected<void, Error> RestoreLinks(const Context& ctx, const std::string& file, bool validateOnly,
                                        const Options& options);

}  // namespace nexil::prebuilt
