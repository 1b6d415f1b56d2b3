/*
 * Decides whether an item may claim a restarted version numbering, and which of two items is
 * newer. The epoch is read from the item's JSON and checked against one allowed id, kind and
 * version range; a catalogue item claiming epoch 1 must also come from a built-in source and name
 * a high enough minimum. Ordering compares epochs first and versions on a tie.
 */
#include "nexil/hub/version.h"

#include "nexil/buildinfo/buildinfo.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// The one item allowed to restart its numbering, and where it may do so.
constexpr std::string_view kEpochItem = "tovan";
constexpr std::string_view kEpochKind = "family";
constexpr std::string_view kEpochFrom = "1.4.0";
constexpr std::string_view kEpochUntil = "2.0.0";
constexpr std::string_view kEpochMinNexil = "3.2.1";

std::string text(const Item& item, const char* key) {
  if (!item.is_object()) return "";
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : "";
}

bool isVersion(std::string_view v) { return re2::RE2::PartialMatch(v, tables().version); }

}  // namespace

int itemEpoch(const Item& item) {
  if (!item.is_object()) return 0;
  auto it = item.find("versionEpoch");
  if (it == item.end()) return 0;
  return it->is_number() && it->get<double>() == 1.0 ? 1 : -1;
}

bool validEpoch(std::string_view id, std::string_view kind, std::string_view version, std::int64_t epoch) {
  if (epoch == 0) return true;
  if (epoch != 1) return false;
  // The range is half open: 1.4.0 passes because 1.4.0 is not newer than itself, and 2.0.0 fails
  // for the same reason.
  return id == kEpochItem && kind == kEpochKind && isVersion(version) && !buildinfo::Newer(kEpochFrom, version) &&
         buildinfo::Newer(kEpochUntil, version);
}

bool validCatalogueEpoch(const Item& item, std::string_view source) {
  const int epoch = itemEpoch(item);
  if (!validEpoch(text(item, "id"), text(item, "kind"), text(item, "version"), epoch)) return false;
  // An item without the key is done here, so its source and minNexil are not looked at.
  if (epoch == 0) return true;
  const std::string minNexil = text(item, "minNexil");
  return builtInSource(source) && isVersion(minNexil) && !buildinfo::Newer(kEpochMinNexil, minNexil);
}

bool newerManifest(const Item& candidate, const Item& current) {
  const int a = itemEpoch(candidate), b = itemEpoch(current);
  if (a != b) return a > b;
  return buildinfo::Newer(text(candidate, "version"), text(current, "version"));
}

}  // namespace nexil::hub
