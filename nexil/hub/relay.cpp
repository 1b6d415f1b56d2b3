#include <cstdlib>
#include <iostream>
#include <sstream>

#include "nexil/hub/social.h"

namespace nexil::hub {

std::vector<std::string> relaysFromEnv(const std::vector<std::string>& builtIn) {
  const char* value = std::getenv("NEXIL_HUB_RELAYS");
  std::string text = value ? value : "";
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  std::vector<std::string> out;
  std::istringstream words(text);
  for (std::string word; words >> word;) out.push_back(word);
  return out.empty() ? builtIn : out;
}

const std::vector<std::string>& relays() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> builtIn;
    std::istringstream words(NEXIL_HUB_RELAYS_BUILTIN);
    for (std::string word; words >> word;) builtIn.push_back(word);
    return relaysFromEnv(builtIn);
  }();
  return list;
}

// The WebSocket transport is not built into this nexil yet: no relay
// accepts or answers, which the social layer reports as it would an
// unreachable relay.
int publish(Deadline, const Event&, const std::vector<std::string>& relays) {
  if (!relays.empty()) std::cerr << "nexil hub: reaching relays is not built into this nexil yet\n";
  return 0;
}

std::pair<std::map<std::string, Event>, int> fetch(Deadline, const std::vector<std::string>& relays) {
  if (!relays.empty()) std::cerr << "nexil hub: reaching relays is not built into this nexil yet\n";
  return {};
}

}  // namespace nexil::hub
