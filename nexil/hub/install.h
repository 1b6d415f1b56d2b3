// The hub's changing operations (Env::Install, Update, Remove, LinkLocal,
// FetchPrepared) and the row each returns per handled item.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"

namespace nexil::hub {

// One handled item. (The row of a change; `Result` names the hub's
// expected-or-failure type.)
struct ResultRow {
  std::string id;
  std::string kind;
  std::string version;  // omitted when empty
  bool changed = false;  // omitted when false
  std::string from;      // omitted when empty
  std::string path;      // omitted when empty
  bool removed = false;  // omitted when false
  nlohmann::ordered_json toJSON() const;
  bool operator==(const ResultRow&) const = default;
};

// The rows of an operation and, when it failed, why.
struct Changes {
  std::vector<ResultRow> rows;
  std::optional<Error> error;
};

// A prepared fetch: the rows, the prepared token, and the failure.
struct Prepared {
  std::vector<ResultRow> rows;
  std::string token;
  std::optional<Error> error;
};

}  // namespace nexil::hub
