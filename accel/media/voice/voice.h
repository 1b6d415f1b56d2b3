// transcribe-audio: a recording turned into text, by a local whisper-cli
// or by Groq, OpenAI or Gemini; the recording is removed after every
// attempt.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "accel/runtime/net/request.h"

namespace accel::voice {

int run_cli(std::span<const std::string> args);

struct Probe {
  std::optional<std::string> executable;
  std::optional<std::string> model;
};
Probe probe(const std::string& local_model);

std::expected<std::string, std::string> local_whisper(const std::string& audio, const std::string& local_model,
                                                      const std::string& language);
std::expected<std::string, std::string> gemini(const std::string& audio, const std::string& model,
                                               const std::string& key);
std::expected<nlohmann::json, std::string> json_body(const net::Response& response);

// "audio/x-wav" for a .wav name in any letter case, else "audio/wav".
std::string content_type(const std::string& audio);

}  // namespace accel::voice
