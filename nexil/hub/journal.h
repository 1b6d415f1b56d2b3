// The transaction journal: every change of installed items is written to
// <State>/pending.json before any file moves, and settled (forward or back)
// by the same recovery after a normal change and after an interruption.
// The replaced copies of the last committed update stay on record in
// previous-update.json.
//
// Fault seam (base/fault.h; the process is killed there, as a crash would
// end it): "hub_staged" once a change's private directory is made and
// filled, before any journal names it, "hub_journal" after pending.json
// is written, "hub_files" after each rename or link step of a change's
// files, "hub_registry" after the registry write, "hub_recovery" after
// each change a recovery settled, "hub_retained" once
// previous-update.json names the new copies (the earlier ones not yet
// removed), "hub_settled" once pending.json is gone (the private
// directories not yet removed). Private directories that a run killed
// outside the journal left are swept by the next hub lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

// The journal record of one item change.
struct transaction {
  std::string id;
  std::string kind;
  std::string target;  // the installed package: a directory, or a theme's file
  std::string temp;    // the change's private ".hub-<id>-<random>" directory beside the target
  std::string link;    // plugin kinds: <shell>/modules/<id>; omitted when empty
  bool hadTarget = false;
  bool hadLink = false;
  bool relinkOnly = false;  // omitted when false
  bool retain = false;      // omitted when false
  std::string base;         // omitted when empty
  std::optional<Record> before;  // null when the item was not registered
  std::optional<Record> after;   // null for a removal

  // The staged package: <temp>/item/theme.json for theme kinds, else <temp>/item.
  std::string staging() const;
  // The twelve keys in their order.
  nlohmann::ordered_json toJSON() const;
  // The journal's bytes of this record: compact, as json.Marshal writes it.
  std::string encode() const;
  // Decoded as json.Unmarshal would fill it; nothing when it does not decode.
  static std::optional<transaction> fromJSON(const nlohmann::json& value);
};

// Runs cleanupStaged over the batch, as it stands then, when it goes out
// of scope: whatever way an operation returns, the staged copies nothing
// needs go.
struct StagedCleanup {
  const Env& env;
  const std::vector<transaction>& batch;
  ~StagedCleanup() { env.cleanupStaged(batch); }
};

// Whether the two records encode to the same bytes (two missing ones do).
bool sameRecord(const std::optional<Record>& a, const std::optional<Record>& b);

// The journal's bytes of a batch: a compact array of the records.
std::string encodeBatch(const std::vector<transaction>& batch);

// One retained change of the last update and the tree digest of its
// <temp>/old.
struct previousEntry {
  transaction change;
  std::string digest;
};

// previous-update.json.
struct previousBatch {
  int schema = 1;
  std::string base;
  std::vector<previousEntry> entries;
  std::string encode() const;
};

}  // namespace nexil::hub
