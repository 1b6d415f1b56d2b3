// `nexil-accel ytmusic-rate <command> [args]`: the user's own OAuth client
// signed in by device code, its token file kept and renewed, and the
// rating, sign-in check and liked-video listing built on it. Every line is
// compact JSON on standard output; failures that end the run exit 1.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/music/innertube/json.h"
#include "accel/runtime/net/request.h"

namespace accel::ytrate {

using innertube::Json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

int run_cli(std::span<const std::string> args);

// ytmusic_oauth.json in the sign-in folder (innertube::cfg_dir()),
// computed on every use.
std::string oauth_path();
// The token file replaced by `token` (two-space JSON, mode 0600), its
// folders made first; the first error's description.
std::expected<void, std::string> save(const Json& token);
// The token file's object with an access token good for another minute,
// renewed when it is not; ends the run on any failure.
Json valid_token();
// The object with a renewed access token, stored; ends the run on failure.
Json refresh(Json token);
// The pairs form-encoded and POSTed; net::request's result unchanged.
std::expected<net::Response, std::string> post_form(const std::string& url, const Pairs& pairs, double timeout);
// The bytes as UTF-8 (U+FFFD for what is not), at most `n` characters.
std::string body_text(std::string_view bytes, std::size_t n);
// The line, then exit status 1.
[[noreturn]] void exit_with(const Json& value);
// Seconds of an ISO 8601 duration beginning "PT"; none without a match.
std::optional<std::int64_t> iso_seconds(std::string_view text);

// "expires_at" by the file's reading rule: any number cut toward zero and
// saturated, 0 when missing or not a number.
std::int64_t expires_at(const Json& token);

}  // namespace accel::ytrate
