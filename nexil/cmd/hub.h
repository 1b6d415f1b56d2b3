// `nexil hub <verb> [args] [--json]`: the user's front end to the hub. The
// reading verbs (status, sources, sync, list, search, info) work on the
// catalogue under the hub lock; install, update, remove, link and fetch
// change hub items through the operations of hub::Env and tell the running
// shell; `open`, `refresh`, `changed` and every unknown verb go to the
// running shell; the verbs that work in a hub repository go to
// runHubRepo (hub_repo.h); `social` and `counts` say that this build
// does not have them yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/hub/env.h"
#include "nexil/hub/sources.h"

namespace nexil::cmd {

// The word `hub` first.
std::optional<int> hubWord(Args words);

// The arguments after `hub`; the exit status.
int runHub(Args args);

// The steps every hub client verb takes first: `--preserve-held` (only a
// prepared base update may keep held components) and `--expect TOKEN`
// (for the verbs that change the registry), both taken out of `args` and
// set on `env`.
hub::Result<> takeCommonOptions(std::string_view verb, std::vector<std::string>& args, hub::Env& env);

// The usage text, without a final line feed.
std::string hubUsage();

// The text listing of catalogue items: one line each, by kind then id,
// marked ↑ (an update), ● (installed) or a space; "nothing here" for none.
void printItems(base::proc::Writer& out, const std::vector<hub::Item>& items);

// One line of compact JSON, `<`, `>` and `&` as they are.
void printJSON(base::proc::Writer& out, const nlohmann::ordered_json& value);

// The elements of the list at `key`, each in its plain text form; none when
// the value is not a list.
std::vector<std::string> strs(const hub::Item& item, std::string_view key);

// The text in lower case, character by character as Go's strings.ToLower
// maps it (bytes that are not UTF-8 become U+FFFD).
std::string goLower(std::string_view text);

// What `list` keeps.
struct ListFilter {
  bool installed = false;
  bool updates = false;
  std::string kind;  // empty: every kind
  bool keeps(const hub::Item& item) const;
};
hub::Result<ListFilter> listFilter(Args args);

// Whether every term is in the item's searchable text, both lower-cased.
bool searchKeeps(const hub::Item& item, const std::vector<std::string>& terms);

// The maximum age (nanoseconds, as Env::Catalogue takes it) that the
// arguments of `status`, `sources` or `sync` ask for.
hub::Result<std::int64_t> reportMaxAge(std::string_view verb, Args args);

// The source lines of status, sources and sync, each with its line feed.
std::string sourceLines(const std::vector<hub::Source>& sources);

// The updates that status, sources and sync count.
std::int64_t countUpdates(const std::vector<hub::Item>& items);

}  // namespace nexil::cmd
