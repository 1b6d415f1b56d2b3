// Permission review: what an item may reach outside the shell, and the
// hold on an update that asks for more until the user approves exactly
// that expansion with its token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"

namespace nexil::hub {

struct Reach {
  std::vector<std::string> permissions;  // sorted, unique
  std::vector<std::string> hosts;        // lower case, sorted, unique
  std::string url;                       // omitted when empty
  nlohmann::ordered_json toJSON() const;
  bool operator==(const Reach&) const = default;
};

struct ReachReview {
  std::string reason;  // "expanded", "unknown-baseline", "unknown-candidate"
  std::vector<std::string> permissions;
  std::vector<std::string> hosts;
  std::string url;    // omitted when empty
  std::string token;  // omitted when empty
  nlohmann::ordered_json toJSON() const;
};

// The texts of `key`: nothing when they are not a list of non-blank texts
// (hosts lower-cased and checked), or when the key is missing and required.
std::optional<std::vector<std::string>> reachList(const Item& item, std::string_view key, bool required);
std::optional<Reach> declaredReach(const Item& item);
// The product families of a built-in source, never held.
bool platformFamily(const Item& item);
std::optional<ReachReview> reviewReach(const Item& item, const Record& record);

}  // namespace nexil::hub
