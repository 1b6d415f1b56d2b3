// Running curl: its configuration text, the two timers made from the
// caller's timeout, its argument vector, and the process itself.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "accel/runtime/net/request.h"

namespace accel::net::detail {

// One "key = value" line each for the URL, the headers and the body.
std::string config(const std::string& url, const Headers& headers, const RequestBody& body);

// --connect-timeout: the timeout as the shortest decimal that reads back
// the same, never with an exponent.
std::string connect_time(double timeout);
// --speed-time: the timeout rounded up to whole seconds, at least 1.
std::string stall_time(double timeout);

// The arguments after the program name, `extra` (the operation's own) last.
std::vector<std::string> arguments(double timeout, const std::vector<std::string>& extra);

// Runs curl from PATH with `args`, feeding it `config`, and stops it (and
// what it started) at the deadline or once its output passes `max_out`
// bytes. curl's standard output when it exits with 0, else its standard
// error made into a message (kTooLarge and kTimedOut for the two limits,
// curl's refusal of a declared length over --max-filesize included).
std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args, const std::string& config,
                                                 std::size_t max_out, std::chrono::milliseconds deadline);

// curl's standard error as an error text: trimmed, "curl: " prefixes gone.
std::string error_text(const std::string& err);

}  // namespace accel::net::detail
