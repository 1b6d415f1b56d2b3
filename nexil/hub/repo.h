// A hub repository: the source tree a catalogue is built from, found by the
// `schema/hub.schema.json` at its root. One Repo lives for one maintainer
// verb; the checks record what they find on it instead of stopping, and the
// verb prints the lot with Report at the end. Also the records those checks
// hand back (checked entries, audit cards, the GitHub client).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/hub/env.h"

namespace nexil::hub {

struct Repo {
  std::string Root;  // absolute
  std::vector<std::string> Errors;    // "<rel path>: <message>", in the order recorded
  std::vector<std::string> Warnings;
  bool Fix = false;        // validate may write the qmldir files it finds missing
  std::string PackagesAt;  // an https:// address packages are also published under
  std::string Base;        // the shell commit a prerelease catalogue's plugins need

  // Every warning, then every error, one a line.
  void Report(base::proc::Writer& err = base::proc::Stderr()) const;
  // `path` relative to Root; unchanged when it lies outside the root or
  // cannot be made relative.
  std::string rel(const std::string& path) const;
};

// The repository around `start` (made absolute): the nearest directory at
// or above it holding schema/hub.schema.json (a link counts). None: code 2.
Result<Repo> FindRepo(const std::string& start);

// The audit card of one item, members in this order; a list that stayed
// empty is written as null.
struct Card {
  std::string ID;
  std::string Kind;
  std::vector<std::string> Permissions;
  std::vector<std::string> Commands;
  std::vector<std::string> Hosts;
  std::vector<std::string> Paths;
  std::int64_t Files = 0;
  std::int64_t Lines = 0;
  std::int64_t Slop = 0;
  std::vector<std::string> SlopWhy;
  bool Reviewed = false;
  std::string Version;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;

  nlohmann::ordered_json toJSON() const;
};

// The list as `audit --json` writes it: null when there is no card.
nlohmann::ordered_json toJSON(const std::vector<Card>& cards);

// One checked item.
struct entry {
  Item item;  // its catalogue record
  Kind kind;
  std::string id;
  std::string folder;  // absolute
  std::string preview;
  std::map<std::string, std::string> palette;
  Item values;
  Card card;

  const std::string& Folder() const { return folder; }
};

// The GitHub REST client statistics are read through.
struct GitHub {
  std::string Token;  // may be empty
  std::string API = "https://api.github.com";
};

// The hub's own upstream repository, OWNER/nexil-hub (the owner is a build
// setting): where `stats` reads download counts unless told otherwise.
std::string hubUpstream();

}  // namespace nexil::hub
