// Which sound the visualiser captures: the monitor of the output the
// wanted player plays on, or on PipeWire one stream, never voice chat,
// notifications or what the user blocked; all learned from pactl.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::helpers {

struct PulseClient {
  std::string name;
  std::string binary;
};

struct SinkInput {
  std::string node_name;
  std::string media_role;
  std::string media_name;
  std::string app_name;
  std::string app_id;
  std::string binary;
  std::string sink;
  std::string object_serial;
  std::int32_t id = 0;
  bool corked = false;
};

struct ResolvedSource {
  bool pipewire = false;
  std::string source;
};

using Sinks = std::map<std::string, std::string>;  // sink index → its monitor source

struct EntryBinaries {
  std::string key;
  std::vector<std::string> binaries;
};
const std::vector<EntryBinaries>& desktop_entry_binaries();

std::optional<ResolvedSource> resolve_audio_source(const std::string& desktop_entry, const std::string& blocked_apps_json);
// The same, except that a pactl stopped at its time limit is that error
// ("pactl timed out after …") rather than no source: a wedged sound
// server would only make the next query wait as long again.
std::expected<std::optional<ResolvedSource>, std::string> resolve_audio_source_checked(const std::string& desktop_entry,
                                                                                      const std::string& blocked_apps_json);
int run_resolve_audio_source_cli(std::span<const std::string> args);

// The program's standard output (U+FFFD for bad bytes) when it exits 0.
std::optional<std::string> run_cmd(const std::vector<std::string>& argv);

std::int32_t score_stream(const SinkInput& stream, const std::set<std::string>& preferred,
                          const std::vector<std::string>& blocked);
bool matches_blocked(const SinkInput& stream, const std::vector<std::string>& blocked);
std::string normalize_identity(std::string_view text);
std::optional<std::string> pick_capture_source(const std::vector<std::pair<std::int32_t, const SinkInput*>>& ordered,
                                               const std::vector<SinkInput>& streams, const Sinks& sinks,
                                               const std::vector<std::string>& blocked, bool pipewire);

// The listings of pactl as the resolver reads them.
std::map<std::string, PulseClient> parse_clients(std::string_view text);
std::vector<SinkInput> parse_streams(std::string_view text, const std::map<std::string, PulseClient>& clients);
Sinks parse_sinks(std::string_view text);
std::set<std::string> preferred_identities(std::string_view desktop_entry);

}  // namespace accel::helpers
