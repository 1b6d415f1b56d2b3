/*
 * Checks the parsers, the matching and scoring rules and the final choice on fixed text and
 * hand-made streams, so neither pactl nor a sound server is needed. The cases follow the
 * resolver's own order: listings to records, records to scores, scores to a source.
 */
#include "accel/media/helpers/audio_source.h"

#include <gtest/gtest.h>

namespace accel::helpers {
namespace {

// The first header has no number, so its property must vanish; client 48 has no binary.
constexpr const char* kClients =
    "Client #x\n\t\tapplication.name = \"ignored\"\nClient #47\n\tDriver: protocol-native.c\n\tProperties:\n\t\tapplication.name = \"Firefox\"\n"
    "\t\tapplication.process.binary = \"firefox\"\nClient #48\n\tProperties:\n\t\tapplication.name = \"Discord\"\n";

// Uses one name for both application and binary, in lower case as the parser would leave it, and
// leaves the node name empty, so a preferred name earns the binary and text bonuses but not the
// node one.
SinkInput stream(std::string app, std::string role = "", bool corked = false, std::int32_t id = 1,
                 std::string sink = "1") {
  SinkInput s;
  s.app_name = std::move(app);
  s.binary = s.app_name;
  s.media_role = std::move(role);
  s.corked = corked;
  s.id = id;
  s.sink = std::move(sink);
  return s;
}

TEST(AudioSourceParse, TheThreeListings) {
  const auto clients = parse_clients(kClients);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients.at("47").name, "Firefox");
  EXPECT_EQ(clients.at("47").binary, "firefox");
  // The first stream finds its client through the "Client:" line, the second through client.id.
  // Neither gives an application name, so both must take it from the client.
  const auto streams = parse_streams(
      "Sink Input #120\n\tClient: 47\n\tSink: 1\n\tCorked: no\n\tProperties:\n\t\tmedia.name = \"Big \\\"Song\\\"\"\n"
      "\t\tmedia.role = \"Music\"\n\t\tnode.name = \"Firefox\"\n\t\tobject.serial = \"77\"\n"
      "Sink Input #99999999999\n\tSink: 2\n\t\tclient.id = \"48\"\n\t\tpulse.corked = \"TRUE\"\n\t\tbroken = \"no quote\n",
      clients);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].id, 120);
  EXPECT_EQ(streams[0].app_name, "firefox");
  EXPECT_EQ(streams[0].binary, "firefox");
  EXPECT_EQ(streams[0].media_role, "music");
  // The escaping backslashes survive, as the parser takes off just the outer quotes.
  EXPECT_EQ(streams[0].media_name, "big \\\"song\\\"");
  EXPECT_EQ(streams[0].node_name, "Firefox");
  EXPECT_EQ(streams[0].object_serial, "77");
  EXPECT_EQ(streams[0].sink, "1");
  EXPECT_FALSE(streams[0].corked);
  // 99999999999 does not fit in 32 bits, so the id falls back to 0.
  EXPECT_EQ(streams[1].id, 0);
  EXPECT_EQ(streams[1].app_name, "discord");
  EXPECT_TRUE(streams[1].corked);
  // Sink 2 has no monitor and must be absent, not carry over the one of sink 1.
  const Sinks sinks = parse_sinks("Sink #1\n\tName: a\n\tMonitor Source: a.monitor\nSink #2\n\tName: b\nSink #3\n\tMonitor Source: c.monitor\n");
  EXPECT_EQ(sinks, (Sinks{{"1", "a.monitor"}, {"3", "c.monitor"}}));
}

TEST(AudioSourceRules, PreferredBlockedAndScores) {
  // "electron" is in no table row; it comes from the rule for names containing "chrom".
  EXPECT_EQ(preferred_identities("org.chromium.Chromium"),
            (std::set<std::string>{"chromium", "chrome", "google-chrome", "google-chrome-stable", "brave", "electron"}));
  // The last dotted part is "desktop", which must not become an identity.
  EXPECT_EQ(preferred_identities("firefox.desktop"), (std::set<std::string>{"firefox", "zen"}));
  EXPECT_TRUE(preferred_identities("__nexil_music_player__").empty());
  EXPECT_TRUE(preferred_identities("  ").empty());
  EXPECT_EQ(normalize_identity("Google-Chrome é_1"), "googlechrome1");

  // Matched through the table, since the full id does not occur in the stream's names.
  EXPECT_TRUE(matches_blocked(stream("firefox"), {"org.mozilla.firefox.desktop"}));
  EXPECT_TRUE(matches_blocked(stream("my discord thing"), {"Discord"}));
  EXPECT_FALSE(matches_blocked(stream("firefox"), {}));
  EXPECT_FALSE(matches_blocked(stream("spotify"), {"org.mozilla.firefox"}));

  const std::set<std::string> none;
  EXPECT_EQ(score_stream(stream("discord"), none, {}), -10000);
  EXPECT_EQ(score_stream(stream("player", "notification"), none, {}), -10000);
  // "steam voice" does not occur as one phrase here, so the separate test for both words has to
  // catch it.
  EXPECT_EQ(score_stream(stream("steam chat voice"), none, {}), -10000);
  // Pausing outweighs the music role.
  EXPECT_EQ(score_stream(stream("player", "music", true), none, {}), -5000);
  EXPECT_EQ(score_stream(stream("player", "music"), none, {}), 300);
  EXPECT_EQ(score_stream(stream("player", "video"), none, {}), 230);
  EXPECT_EQ(score_stream(stream("player"), none, {}), 180);
  EXPECT_EQ(score_stream(stream("player", "other"), none, {}), 160);
  EXPECT_EQ(score_stream(stream("spotify", "music"), none, {}), 340);
  EXPECT_EQ(score_stream(stream("vlc", "music"), {"spotify"}, {}), -1000);
  // binary 500, the text 260, the well-known name 40.
  EXPECT_EQ(score_stream(stream("spotify", "music"), {"spotify"}, {}), 300 + 500 + 260 + 40);
}

TEST(AudioSourceRules, Picking) {
  std::vector<SinkInput> streams = {stream("spotify", "music", false, 5, "1"), stream("vlc", "music", false, 9, "2")};
  const Sinks sinks = {{"1", "one.monitor"}, {"2", "two.monitor"}};
  // Orders the streams as the resolver does. It is called afresh for each check because its
  // pointers go stale once the vector grows.
  auto order = [&](const std::vector<std::string>& blocked) {
    std::vector<std::pair<std::int32_t, const SinkInput*>> out;
    for (const auto& s : streams) out.emplace_back(score_stream(s, {}, blocked), &s);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second->id > b.second->id;
    });
    return out;
  };
  // Equal scores: the newer stream.
  EXPECT_EQ(pick_capture_source(order({}), streams, sinks, {}, false), "two.monitor");
  // A blocked player on the chosen one's output: its serial on PipeWire,
  // skipped elsewhere.
  streams.push_back(stream("telegram", "", false, 11, "2"));
  streams[1].object_serial = "88";
  EXPECT_EQ(pick_capture_source(order({"telegram"}), streams, sinks, {"telegram"}, true), "88");
  // vlc shares output 2 with the blocked player, so spotify, alone on output 1, is taken instead.
  EXPECT_EQ(pick_capture_source(order({"telegram"}), streams, sinks, {"telegram"}, false), "one.monitor");
}

}  // namespace
}  // namespace accel::helpers
