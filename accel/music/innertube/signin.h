// The signed-in client made from the user's sign-in files: the browser
// cookie jar, the device-code token file and the rating client's token
// file, in that order of preference; and the probe that asks the service
// who is signed in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "accel/music/innertube/client.h"

namespace accel::innertube {

struct CookieJar {
  std::string header;                         // "name=value; …" of the names sent
  std::map<std::string, std::string> values;  // every accepted cookie
};
std::optional<CookieJar> read_cookies(const std::string& path);

// The client of the cookie jar at `jar` or, with `allow_device`, of a token
// file; none when the user is not signed in.
std::optional<Client> authenticated_client(const std::string& jar, bool allow_device);

struct Account {
  bool signed_in = false;
  std::string name;
  std::string avatar;
};
Account account_probe(const std::string& jar, bool allow_device);

// "expires_at" of a token file by its reading rule: any number cut toward
// zero and saturated, 0 when missing or not a number. The rating client
// reads its own token file by it too.
std::int64_t token_expiry(const Json& token);

// A fresh name beside the jar for a new export (the directory made).
std::string candidate_path();
// What sign-ins that were killed left in the configuration directory:
// candidate jars and private export directories whose run is gone.
void sweep_leftovers();

// The TV device client the device-code sign-in and its renewals use.
std::string tv_client_id();
std::string tv_client_secret();

}  // namespace accel::innertube
