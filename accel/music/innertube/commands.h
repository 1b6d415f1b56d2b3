// The bodies of the innertube command words beyond the browse pages: the
// signed-in library, a song's details, the radio queue, rating, the
// device-code sign-in and signing out.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "accel/music/innertube/json.h"

namespace accel::innertube {

using Words = std::span<const std::string>;

// The browsers whose sign-in can be borrowed, and the desktop's default.
Json detect();

void cmd_library(Words args);
void cmd_song(Words args);
void cmd_radio(Words args);
void cmd_rate(Words args);
void cmd_auth_status(Words args);
void cmd_disconnect(Words args);
void cmd_logout(Words args);
void cmd_oauth_request(Words args);
void cmd_oauth_poll(const std::string& device_code);
void cmd_detect_browsers(Words args);
void cmd_connect(Words args);
void cmd_connect_manual(Words args);

// One browser's export (one text), or a cookie file's import ("import",
// path), into `target`; whether it worked.
bool extract_to(const std::vector<std::string>& spec, const std::string& target);
struct Account;
// Up to `attempts` exports of `browser`, each probed and promoted.
Account extract_and_probe(const std::string& browser, int attempts);

}  // namespace accel::innertube
