// The transaction journal: every change of installed items is written to
// <State>/pending.json before any file moves, and settled (forward or back)
// by the same recovery after a normal change and after an interruption.
// The replaced copies of the last committed update stay on record in
// previous-update.json.
#pragma once

#include <optional>
#include <string>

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
};

// Whether the two records encode to the same bytes (two missing ones do).
bool sameRecord(const std::optional<Record>& a, const std::optional<Record>& b);

}  // namespace nexil::hub
