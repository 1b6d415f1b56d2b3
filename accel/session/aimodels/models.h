// The pieces every reading of a provider's model catalogue shares: the
// capability object, the provider context, the base record of a model and
// the display name made from a bare model id. Records are nlohmann::json
// objects, whose keys are held in byte order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace accel::aimodels {

// chat "supported", the six others "unknown", then the pairs written over
// them in order.
nlohmann::json caps(const std::vector<std::pair<std::string, std::string>>& pairs);

struct Ctx {
  std::string provider_id;
  std::string endpoint;
  std::string api_format = "openai";
  std::string key_id;
  bool requires_key = false;
  bool local = false;

  // The record of one model before a reading fills in what it knows.
  nlohmann::json base(std::string_view id, std::string_view display_name, std::string_view description) const;
};

// "gpt-5-codex" → "GPT 5 Codex", "qwen/qwen3-coder" → "QWEN Qwen3 Coder".
std::string friendly_model_name(std::string_view id);

// The option's value when it was given (even empty), else the default.
std::string option(const std::map<std::string, std::string>& options, std::string_view name,
                   std::string_view fallback);

}  // namespace accel::aimodels
