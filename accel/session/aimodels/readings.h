// The catalogue readings of model discovery: one provider answer, decoded,
// into model records in answer order. They make no requests and never
// fail: what they cannot use they skip.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accel/session/aimodels/models.h"
#include "accel/runtime/net/request.h"

namespace accel::aimodels {

bool truth(const nlohmann::json& v);
// Python's str() of the value: None, True, False, a text itself, compact
// JSON for the rest.
std::string py_str(const nlohmann::json& v);
// The text of object[key] when that member is true, else the default.
std::string text(const nlohmann::json& object, std::string_view key, std::string_view fallback);
// A token limit or size: texts read as signed decimals, numbers truncated
// and held to the signed 64-bit range, true 1, anything else 0.
std::int64_t count(const nlohmann::json& v);
nlohmann::json modalities(const nlohmann::json& v);

nlohmann::json openai(const nlohmann::json& answer, const Ctx& ctx);
nlohmann::json openrouter(const nlohmann::json& answer, const Ctx& ctx);
nlohmann::json gemini(const nlohmann::json& answer, const Ctx& ctx);
nlohmann::json ollama(const nlohmann::json& answer, const Ctx& ctx);
nlohmann::json opencode(const nlohmann::json& answer, const Ctx& ctx);

// discover-provider-models
int run_cli(std::span<const std::string> args);

// What the catalogue answer may cost for a --timeout of so many seconds
// (curl's connection and stall limit): a few MiB, and three times the
// timeout in all, within 5 s to 10 min; a timeout that is not a positive
// number counts as the default 8 s.
net::Limits catalogue_limits(double timeout);

}  // namespace accel::aimodels
