// The social layer: every user who shares publishes one signed event to
// public relays saying which hub items they installed and how they voted
// and reacted; every client reads each author's newest event back and adds
// them up. Env::Social, Env::Counts, Env::key and Env::mine are declared
// with the environment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"

namespace nexil::hub {

// One relay event, members in this order.
struct Event {
  std::string ID;      // id
  std::string PubKey;  // pubkey
  std::int64_t CreatedAt = 0;  // created_at
  std::int64_t Kind = 30078;   // kind
  std::vector<std::vector<std::string>> Tags;  // tags
  std::string Content;  // content
  std::string Sig;      // sig

  // The 32 bytes of the event hash.
  std::string hash() const;
  bool verify() const;
  nlohmann::ordered_json toJSON() const;
  // The event as a relay sends it; none when a member has the wrong type.
  static std::optional<Event> fromJSON(const nlohmann::json& value);
};

// One user's act on one item.
struct Act {
  bool Installed = false;              // installed, omitted when false
  std::string Vote;                    // vote, omitted when empty
  std::vector<std::string> Reactions;  // reactions, omitted when empty
};

// The document an event carries.
struct socialFile {
  std::int64_t V = 1;
  std::map<std::string, Act> Items;
};

// Counts of one item.
struct Stats {
  std::int64_t Downloads = 0, Installs = 0, Up = 0, Down = 0;
  std::map<std::string, std::int64_t> Reactions;  // omitted when empty
};

// The cached community counts.
struct Counts {
  std::int64_t At = 0;
  std::int64_t Relays = 0;
  std::map<std::string, Stats> Items;
  bool Stale = false;  // omitted when false
};

// The compact JSON every text of the social layer is written in: members
// in the value's own order (the toJSON functions give records their
// declared order and maps ascending keys; a nlohmann::json passed in has
// its keys ascending), no HTML escaping, \b \f \n \r \t, other controls
// as lower-case \u00xx, U+2028 and U+2029 escaped, each byte outside valid
// UTF-8 as the character U+FFFD.
std::string marshal(const nlohmann::ordered_json& value);

nlohmann::ordered_json toJSON(const Act& act);
nlohmann::ordered_json toJSON(const socialFile& file);
nlohmann::ordered_json toJSON(const Stats& stats);
nlohmann::ordered_json toJSON(const Counts& counts);

// The event of `content`, its proof of work done and signed at `now`.
// `key` is the 32 bytes of the private key.
Result<Event> sign(std::string_view key, const std::string& content, std::int64_t now);

// How many relays accepted the event (one task per relay, 8 s each).
int publish(Deadline deadline, const Event& event, const std::vector<std::string>& relays);

// Each author's newest verified event, and how many relays answered.
std::pair<std::map<std::string, Event>, int> fetch(Deadline deadline, const std::vector<std::string>& relays);

// Adds the events' acts into `stats` in place.
void fold(const std::map<std::string, Event>& events, std::map<std::string, Stats>& stats, bool anyID);

// The relays named by NEXIL_HUB_RELAYS, else `builtIn`.
std::vector<std::string> relaysFromEnv(const std::vector<std::string>& builtIn);
// relaysFromEnv of the built-in list, read once per process.
const std::vector<std::string>& relays();

bool validReaction(std::string_view text);
std::vector<std::string> reactionsOf(const std::vector<std::string>& reactions);

}  // namespace nexil::hub
