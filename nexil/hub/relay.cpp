/*
 * Sends an event to a list of relays, or gathers the authors' events from them, over WebSocket
 * connections. publish and fetch fix one deadline for all the relays, and eachRelay then runs a
 * thread per relay and returns when they have ended. The threads share a count or a Gathered,
 * changed under a mutex and read without it only after that. A relay that fails is simply missing
 * from the count.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/websocket.h"
#include "nexil/hub/social.h"

namespace nexil::hub {

// Commas become spaces and the stream splits at whitespace, so empty entries vanish: " , ,,"
// yields no words and gives the built-in list, as an unset variable does.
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

// Built once, on the first call; later changes to the environment have no effect.
const std::vector<std::string>& relays() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> builtIn;
    std::istringstream words(NEXIL_HUB_RELAYS_BUILTIN);
    for (std::string word; words >> word;) builtIn.push_back(word);
    return relaysFromEnv(builtIn);
  }();
  return list;
}


namespace {

using Clock = std::chrono::steady_clock;
using detail::WebSocket;

constexpr auto kPublishTime = std::chrono::seconds(8);
// For all the pages of one relay together.
constexpr auto kFetchTime = std::chrono::seconds(60);
// Message limits handed to connect: 1 MiB for the replies to a publish, 4 MiB where events come
// back.
constexpr std::size_t kPublishMessageMax = std::size_t{1} << 20;
constexpr std::size_t kFetchMessageMax = std::size_t{4} << 20;
// Ends the reading of a relay that keeps sending new ids.
constexpr int kMaxPages = 200;
constexpr std::int64_t kKind = 30078;

// The earlier limit wins: a caller's 1 s beats an own 8 s, and without a caller's deadline the 8 s
// hold.
Clock::time_point taskDeadline(Deadline deadline, Clock::duration own) {
  const Clock::time_point mine = Clock::now() + own;
  return deadline ? std::min(*deadline, mine) : mine;
}

// One task per relay, all at once; back when every one has ended. A task
// that throws counts as a relay that did not answer.
template <class Task>
void eachRelay(const std::vector<std::string>& relays, const Task& task) {
  // A jthread joins when destroyed, so leaving this function is the wait, and the captured
  // references stay valid until then.
  std::vector<std::jthread> tasks;
  tasks.reserve(relays.size());
  for (const std::string& relay : relays) {
    tasks.emplace_back([&task, &relay] {
      // An exception that left a thread's function would end the process.
      try {
        task(relay);
      } catch (const std::exception&) {
      }
    });
  }
}

// The relay's messages as JSON arrays of at least `least` elements that
// start with a text; none when reading fails.
std::optional<nlohmann::json> nextMessage(WebSocket& ws, size_t least) {
  for (;;) {
    auto text = ws.read();
    if (!text) return std::nullopt;
    // A stray byte in a text reads as U+FFFD, as Go's decoder reads it,
    // rather than costing the whole message.
    if (!base::utf8::valid(*text)) *text = base::utf8::lossy(*text, base::utf8::Replace::PerByte);
    nlohmann::json message = gofmt::Decode<nlohmann::json>(*text);
    // Other messages are skipped. The callers rely on this check when they index the array.
    if (message.is_array() && message.size() >= least && message[0].is_string()) return message;
  }
}

// The first OK decides: one for another id counts as not accepted.
bool publishTo(const std::string& relay, Clock::time_point deadline, const Event& event, const std::string& message) {
  auto ws = WebSocket::connect(relay, deadline, kPublishMessageMax);
  if (!ws || !ws->send(message)) return false;
  for (;;) {
    auto reply = nextMessage(*ws, 3);
    if (!reply) return false;
    if ((*reply)[0] != "OK") continue;
    const nlohmann::json& id = (*reply)[1];
    const nlohmann::json& accepted = (*reply)[2];
    return id.is_string() && id.get_ref<const std::string&>() == event.ID && accepted.is_boolean() &&
           accepted.get<bool>();
  }
}

struct Gathered {
  std::mutex mutex;
  std::map<std::string, Event> authors;
  int answered = 0;

  // An author's first event stays unless a later one comes.
  void keep(Event event) {
    std::lock_guard lock(mutex);
    // Passes a copy, as `event` is still needed below if the author is already there.
    auto [at, fresh] = authors.try_emplace(event.PubKey, event);
    if (!fresh && at->second.CreatedAt < event.CreatedAt) at->second = std::move(event);
  }
  void answer() {
    std::lock_guard lock(mutex);
    ++answered;
  }
};

std::string request(std::optional<std::int64_t> until) {
  nlohmann::ordered_json filter = nlohmann::ordered_json::object();
  filter["kinds"] = nlohmann::ordered_json::array({kKind});
  filter["#d"] = nlohmann::ordered_json::array({"nexil-hub"});
  if (until) filter["until"] = *until;
  return marshal(nlohmann::ordered_json::array({"REQ", "count", filter}));
}

void fetchFrom(const std::string& relay, Clock::time_point deadline, Gathered& gathered) {
  auto ws = WebSocket::connect(relay, deadline, kFetchMessageMax);
  if (!ws) return;
  // Ids are new per connection: `until` takes in its own second, so the
  // oldest events of a page come again on the next.
  std::set<std::string> seen;
  std::optional<std::int64_t> oldest;
  for (int page = 1; page <= kMaxPages; ++page) {
    if (!ws->send(request(page == 1 ? std::nullopt : oldest))) return;
    int fresh = 0;
    for (;;) {
      auto message = nextMessage(*ws, 2);
      if (!message) return;
      const std::string& type = (*message)[0].get_ref<const std::string&>();
      if (type == "EOSE") break;
      if (type != "EVENT" || message->size() < 3) continue;
      std::optional<Event> event = Event::fromJSON((*message)[2]);
      if (!event) continue;
      // Taken before the checks below, so paging moves back past events that don't count.
      oldest = oldest ? std::min(*oldest, event->CreatedAt) : event->CreatedAt;
      if (!seen.insert(event->ID).second) continue;
      // Counted before verify(), or a page of new but invalid events would look like the end.
      ++fresh;
      // Verified first, or an invalid event with a later time would push out a good one.
      if (event->verify()) gathered.keep(std::move(*event));
    }
    // One complete page is an answer, even if a later page fails.
    if (page == 1) gathered.answer();
    if (fresh == 0) return;
  }
}

}  // namespace

int publish(Deadline deadline, const Event& event, const std::vector<std::string>& relays) {
  const std::string message = marshal(nlohmann::ordered_json::array({"EVENT", event.toJSON()}));
  std::mutex mutex;
  int accepted = 0;
  const Clock::time_point until = taskDeadline(deadline, kPublishTime);
  eachRelay(relays, [&](const std::string& relay) {
    if (!publishTo(relay, until, event, message)) return;
    std::lock_guard lock(mutex);
    ++accepted;
  });
  return accepted;
}

std::pair<std::map<std::string, Event>, int> fetch(Deadline deadline, const std::vector<std::string>& relays) {
  Gathered gathered;
  const Clock::time_point until = taskDeadline(deadline, kFetchTime);
  eachRelay(relays, [&](const std::string& relay) { fetchFrom(relay, until, gathered); });
  return {std::move(gathered.authors), gathered.answered};
}

}  // namespace nexil::hub
