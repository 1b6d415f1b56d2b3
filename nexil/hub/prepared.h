// Prepared tokens: which catalogue items were planned against which
// installed records on which base version, so that an install made in a
// later process proves nothing changed in between.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/hub/env.h"
#include "nexil/hub/reach.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

// What a prepared token holds of one planned item. A member that is not a
// text in the item reads as empty.
struct identity {
  std::string ID;
  std::string Kind;
  std::string Version;
  std::string Hash;
  std::string Source;
  std::string Provides;
  std::string Minimum;
  std::string Retained;
  std::int64_t VersionEpoch = 0;      // 0 absent, 1 the number 1, -1 else
  std::vector<std::string> Requires;  // sorted, duplicates kept; written null when empty
  std::optional<nexil::hub::Reach> Reach;
  nlohmann::ordered_json toJSON() const;
};

identity identityOf(const Item& item);

// The compact JSON text the token digests: the version, the identities in
// plan order and the records by id.
std::string preparedDocument(std::string_view version, const std::vector<Item>& items,
                             const std::map<std::string, Record>& records);

// SHA-256 of preparedDocument as 64 lower-case hexadecimal digits.
std::string preparedToken(std::string_view version, const std::vector<Item>& items,
                          const std::map<std::string, Record>& records);

}  // namespace nexil::hub
