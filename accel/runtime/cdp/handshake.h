// The WebSocket opening handshake from the client's side: the upgrade
// request and the test of the server's reply.
#pragma once

#include <string>
#include <string_view>

namespace accel::cdp {

// The request for `path` on `authority` (host:port) with the Base64 key.
std::string upgrade_request(std::string_view path, std::string_view authority, std::string_view key);

// Sec-WebSocket-Accept for a key: Base64 of SHA-1 of the key and the
// protocol's fixed GUID.
std::string accept_key(std::string_view key);

// The reply (through its blank line) switches protocols, status 101, and
// proves the server read this key.
bool reply_accepted(std::string_view reply, std::string_view key);

}  // namespace accel::cdp
