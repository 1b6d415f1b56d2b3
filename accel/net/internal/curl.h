// Running curl: its configuration text, the two limits made from the
// caller's timeout, its argument vector, and the process itself.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "accel/net/request.h"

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

// The most a curl run may take before it is stopped. curl bounds each
// connection by the connect time and gives up on a transfer that stalls
// for the stall time, but has no overall limit: a curl wedged outside
// those timers would hold its caller forever. The limit lets every
// connection curl may make (the first and each redirect it follows) wait
// out both of its own limits and still leaves an hour for the body; a
// transfer curl would finish within that is never cut. At most a day.
std::chrono::milliseconds overall_limit(double timeout);

// Runs curl from PATH with `args`, feeding it `config`, and stops it (and
// what it started) after `limit`. curl's standard output when it exits
// with 0, else its standard error made into a message.
std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args, const std::string& config,
                                                 std::chrono::milliseconds limit = overall_limit(0));

// curl's standard error as an error text: trimmed, "curl: " prefixes gone.
std::string error_text(const std::string& err);

}  // namespace accel::net::detail
