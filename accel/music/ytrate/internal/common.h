// What the rating client's token store and commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accel/music/innertube/json.h"

namespace accel::ytrate::detail {

using innertube::Json;

// Whole seconds since the epoch, 0 before it.
std::int64_t now_seconds();
std::int64_t sat_add(std::int64_t a, std::int64_t b);
// The member as text when it is a string, else "".
std::string text_of(const Json& obj, std::string_view key);
// One compact line on standard output, written at once; a reader that is
// gone loses it.
void print(const Json& value);
// The token file read as UTF-8 and parsed (null when not JSON); none when
// it cannot be read or is not UTF-8.
std::optional<Json> read_token_file();
// The access token is good for at least another minute.
bool fresh(const Json& token);
// The OAuth host's address with `path`; test builds take
// NEXIL_TEST_YTRATE_OAUTH_BASE for the host.
std::string oauth_url(std::string_view path);

int setup_request(const std::string& client_id, const std::string& secret);
int setup_poll(const std::string& client_id, const std::string& secret, const std::string& device_code);

}  // namespace accel::ytrate::detail
