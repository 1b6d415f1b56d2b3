// A relay's event from arbitrary bytes: read, checked and counted without
// a crash, and whatever reads is written and read back as the same event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "nexil/hub/social.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)nexil::hub::validReaction(bytes);
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return 0;
  auto event = nexil::hub::Event::fromJSON(doc);
  if (!event) return 0;
  const std::string text = nexil::hub::marshal(event->toJSON());
  auto again = nexil::hub::Event::fromJSON(nlohmann::json::parse(text));
  if (!again || nexil::hub::marshal(again->toJSON()) != text) std::abort();
  const bool ok = event->verify();
  if (again->verify() != ok) std::abort();
  std::map<std::string, nexil::hub::Stats> stats;
  nexil::hub::fold({{event->PubKey, *event}}, stats, true);
  for (const auto& [id, s] : stats) {
    if (id.empty() || id.size() > 64 || s.Installs > 1 || s.Up > 1 || s.Down > 1) std::abort();
  }
  return 0;
}
