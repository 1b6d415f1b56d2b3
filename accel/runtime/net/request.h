// HTTP through the outside curl program, one process per call: the
// request goes to curl as a configuration on its standard input, and the
// response comes back on its standard output. curl may use http and https
// only, for the request and for every redirect it follows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accel/runtime/py/json.h"

namespace accel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

namespace body {
struct Text {
  std::string text;  // sent as it is
};
struct File {
  std::string path;  // the file's contents are sent
};
struct Form {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string file_field;
  std::string file_path;
  std::string content_type;
};
}  // namespace body

using RequestBody = std::variant<std::monostate, body::Text, body::File, body::Form>;

struct Response {
  std::uint16_t status = 0;  // 0: none that could be read
  std::string url;           // the effective URL, after redirects
  // curl's header JSON: lower-cased names to the list of their values in
  // the order received; null when it did not parse.
  py::Json headers;
  std::string body;

  // The last value received of the header (the name is matched without
  // regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

// What a caller lets one answer cost: its body in bytes, and the whole
// call in time (every connection, redirect and byte of it). Both are the
// caller's, made from what the answer is; a peer that sends more, or
// takes longer, ends the call with kTooLarge or kTimedOut.
struct Limits {
  std::size_t max_bytes = 0;
  std::chrono::milliseconds deadline{0};
};

// The errors of an answer past its limits, distinct from curl's own
// messages so that a caller can tell them apart.
inline constexpr std::string_view kTooLarge = "answer too large";
inline constexpr std::string_view kTimedOut = "timed out";

// An HTTP error status is a response like any other; only a failed
// transfer is an error (curl's own message, or one of the two above).
// Headers go out in list order, one whose value is empty as "Name:" with
// nothing after it. `timeout` is curl's connect and stall time.
// Without `follow_redirects` a redirect answer fails the request: for one
// that carries a secret, which must not go where an answer points.
std::expected<Response, std::string> request(const std::string& url, const Headers& headers,
                                             const RequestBody& body, double timeout, const Limits& limits,
                                             bool follow_redirects = true);

// The body into `path`, which is replaced only after the whole transfer
// succeeded; an HTTP error status fails it.
std::expected<void, std::string> download(const std::string& url, const Headers& headers, const std::string& path,
                                          double timeout, const Limits& limits);

namespace detail {
inline constexpr std::string_view kMarker = "\n<nexil-accel-net>";
// curl's output for `request` (body, marker, write-out) as a Response.
Response parse_response(std::string_view output);
}  // namespace detail

}  // namespace accel::net
