// `__easyeffects-eq`: reads and sets one equaliser of a running EasyEffects
// through its local control socket, and puts a flat equaliser into an
// empty output pipeline. Every request is bounded and a failure is only
// ever a false or empty answer, so the helper can always print a state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"

namespace nexil::cmd {

inline constexpr std::array<int, 10> eqFrequencies = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct eqBand {
  int Index = 0;
  double Frequency = 0;
  double Gain = 0;
};

struct eqState {
  bool ServerAvailable = false;
  bool PluginAvailable = false;
  bool Supported = false;
  std::optional<std::int64_t> InstanceID;
  std::int64_t NumBands = 0;
  bool SplitChannels = false;
  std::optional<bool> Bypassed;
  std::vector<eqBand> Bands;
  std::string Error;
};

// The state as one line of JSON, as the shell reads it.
std::string marshalState(const eqState& s);

struct eqClient {
  std::string socket;
  std::array<std::string, 2> configs;
  std::string presetDir;
  bool lspAvailable = true;
  std::int64_t instance = -1;
  std::string forced;

  std::string send(const std::string& request);
  std::string get(std::string_view property);
  bool set(std::string_view property, std::string_view value);
  bool find();
  bool activate();
  bool tenBands();
  bool setPair(std::int64_t index, std::string_view suffix, std::string_view value, double tolerance);
  bool setBand(std::int64_t index, std::string_view gain);
  void configure();
  eqState state();
  std::expected<void, std::string> writeNeutralPreset();
  void bootstrap();

  // The time this run has waited on exchanges that got nothing back; past
  // a few seconds EasyEffects counts as hung and is not asked again.
  std::chrono::steady_clock::duration silent{};
};

eqClient newEQClient();

std::expected<std::string, std::string> eqPlugins(const std::string& settingsFile);
std::optional<std::int64_t> eqInteger(std::string_view text);
std::optional<double> eqNumber(std::string_view text);

// The preset file's text.
std::string neutralPreset();

int runEasyEffects(Args args);
std::optional<int> easyEffectsWord(Args words);

}  // namespace nexil::cmd
