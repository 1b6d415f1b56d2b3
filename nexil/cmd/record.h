// The screen recorder behind the shell's record button: `nexil __record`
// (and `__record-gsr`) starts one managed GPU Screen Recorder recording per
// Wayland session and stops it on the next call; `__record
// --probe-capabilities` tells the settings page what can be recorded.
//
// `recorder` holds one command's settings (the ScreenRecord object of the
// shell's config.json), what the recorder and the sound server offer, and
// turns them into the recorder's argument list.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/cmd/handler.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

struct recorder {
  session::Env e;
  nlohmann::json cfg = nlohmann::json::object();
  std::set<std::string> encoders;
  std::set<std::string> outputs;
  std::string system;
  std::string mic;
  std::string audioMode;
  std::vector<std::string> sources;
  std::string sink;
  std::string source;
  std::string state;
  bool regionAvailable = false;

  // A setting's text: a string as it is, a number as Go's %v of a float64,
  // booleans as words; `def` when absent or null.
  std::string v(const std::string& key, const std::string& def) const;
  bool has(const std::string& key) const;
  // Trimmed standard output of the program run with `e` under the output
  // limit; empty on any failure.
  std::string output(const std::string& program, const std::vector<std::string>& args) const;
  void notify(const std::string& title, const std::string& body) const;
  void detect();
  bool gpuAvailable() const;
  bool hasSource(const std::string& name) const;
  std::string preferred() const;
  // The audio sources argument for -a and the mode it records.
  std::pair<std::string, std::string> audio(bool sound) const;
  std::vector<std::string> args(const std::string& path, const std::string& audioSpec) const;
  std::string focusedOutput() const;
  // The capability document on standard output; false when it could not
  // be written.
  std::expected<void, std::string> probe() const;

  // The audio resolution of the detected devices (part of detect).
  void resolveAudio();
};

recorder newRecorder();
// `recorder` with `e` given and the settings from its config.json.
recorder newRecorder(session::Env e);
// The ScreenRecord object of a config.json text as Go decodes it into a
// record with that one member; an empty object when anything fails.
nlohmann::json screenRecordSettings(std::string_view configText);
// Go's %v of a decoded JSON value.
std::string goValueText(const nlohmann::json& value);
std::string recorderNumber(const std::string& text, int def, long long low, long long high);
// WxH+X+Y from the region picker's "X,Y WxH".
std::expected<std::string, std::string> gsrRegion(const std::string& selection);

// Sessions.
struct RecordWords {
  std::string region;
  std::string output;
  bool sound = false;
  bool fullscreen = false;
  bool stop = false;
  bool probe = false;
  // --probe-capabilities stood before the word that failed.
  bool probeBeforeError = false;
};
std::expected<RecordWords, std::string> parseRecord(Args args, bool* probeBeforeError = nullptr);
std::string recordSocket(const session::Env& env);
bool recorderOwns(pid_t pid, const std::string& socket);
std::vector<pid_t> recorderPIDs(const session::Env& env);
std::expected<void, std::string> stopRecorder(pid_t pid, const std::string& socket);

int runRecord(Args args);
std::optional<int> recordWord(Args words);

namespace detail {
// strings.TrimSpace.
std::string trimSpace(std::string_view s);
// A setting that reads as yes: 1, on, yes or true in any case.
bool yesWord(const std::string& s);
// Test builds shorten these through the environment.
std::chrono::milliseconds outputLimit();
std::chrono::milliseconds stopPoll();
std::chrono::milliseconds compressLimit();
}  // namespace detail

}  // namespace nexil::cmd
