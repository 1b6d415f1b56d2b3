// The proof of work of one social event: `sign` counts the nonce until the
// event hash has 16 leading zero bits (about 65,536 hashes) and then
// signs. Beside it, the same count of rounds with each round writing and
// hashing the whole event, which is what the midstate saves.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "nexil/hub/social.h"

namespace {

using nexil::hub::Event;

const std::string kKey(32, '\x07');
// A document of a user with a dozen items installed and a few votes.
const std::string kContent =
    R"({"v":1,"items":{"battery":{"installed":true},"calendar":{"installed":true,"vote":"up"},)"
    R"("clock":{"installed":true,"vote":"up","reactions":["👍","🎉"]},"dock":{"installed":true},)"
    R"("glass":{"installed":true},"launcher":{"installed":true,"vote":"down"},"music":{"installed":true},)"
    R"("network":{"installed":true},"night":{"installed":true},"notes":{"installed":true,"reactions":["❤️"]},)"
    R"("panel":{"installed":true},"weather":{"installed":true,"vote":"up"}}})";
constexpr std::int64_t kAt = 1767000000;
// Each iteration signs at another second, so the figure is the mean over
// as many searches; the counter below reports the rounds they took.
constexpr int kSeconds = 64;

void BM_Sign(benchmark::State& state) {
  std::int64_t i = 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    auto e = nexil::hub::sign(kKey, kContent, kAt + (i++ % kSeconds));
    rounds += std::stoull(e->Tags[1][1]) + 1;
    benchmark::DoNotOptimize(e);
  }
  state.counters["rounds"] = benchmark::Counter(static_cast<double>(rounds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Sign)->Unit(benchmark::kMillisecond);

// Event::hash per round, over the same searches.
void BM_WholeEventRounds(benchmark::State& state) {
  const std::string pubkey = nexil::hub::sign(kKey, kContent, kAt)->PubKey;
  std::int64_t i = 0;
  for (auto _ : state) {
    Event e;
    e.PubKey = pubkey;
    e.CreatedAt = kAt + (i++ % kSeconds);
    e.Content = kContent;
    for (std::uint64_t n = 0;; ++n) {
      e.Tags = {{"d", "nexil-hub"}, {"nonce", std::to_string(n), "16"}};
      const std::string h = e.hash();
      if (h[0] == 0 && h[1] == 0) break;
    }
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_WholeEventRounds)->Unit(benchmark::kMillisecond);

}  // namespace
