/*
 * Turns each HTTP call into one curl run and its output into a result. `request` has curl write
 * status, URL and headers behind a marker after the body, which `parse_response` splits apart
 * again. `download` asks for no such tail, so the output is the body alone and goes to the file.
 * Both give the byte limit to curl as an argument and to `run_curl` as a size, together with the
 * deadline.
 */
#include "accel/runtime/net/request.h"

#include <charconv>

#include "accel/runtime/net/internal/curl.h"
#include "base/file_writer.h"
#include "base/utf8.h"

namespace accel::net {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

// Gives 0 unless the whole trimmed text is a number that fits 16 bits: " +301 " gives 301, while
// "20x" and "70000" give 0. The plus sign is removed by hand because `from_chars` accepts none.
std::uint16_t parse_status(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  if (!headers.is_object()) return std::nullopt;
  // Only the asked name is lowered, so a stored name with capitals is never found.
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const py::Json* values = headers.get(key);
  if (!values || !values->is_list() || values->items().empty()) return std::nullopt;
  const py::Json& last = values->items().back();
  if (!last.is_str()) return std::nullopt;
  return last.str();
}

namespace detail {

Response parse_response(std::string_view output) {
  Response r;
  // The write-out follows the body, so the last marker is the real one even when the body contains
  // the same text.
  std::size_t at = output.rfind(kMarker);
  if (at == std::string_view::npos) {
    r.body = std::string(output);
    return r;
  }
  r.body = std::string(output.substr(0, at));
  // Only the write-out is made valid UTF-8; the body keeps its bytes.
  std::string meta = base::utf8::lossy(output.substr(at + kMarker.size()), base::utf8::Replace::MaximalSubpart);
  std::string_view rest = meta;
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      parts[i] = rest;
      // Emptied so that the header part below does not repeat this text: "200" with no line feed
      // gives status 200, no URL and null headers.
      rest = {};
      break;
    }
    parts[i] = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
  }
  parts[2] = rest;
  r.status = parse_status(parts[0]);
  r.url = std::string(parts[1]);
  if (auto json = py::parse_document(parts[2])) r.headers = std::move(*json);
  return r;
}

}  // namespace detail

namespace {

// Room after the body for the write-out that follows it: the status, the
// effective URL and the header JSON, which curl keeps to its own header
// limits.
constexpr std::size_t kWriteOutRoom = std::size_t{1} << 20;

std::vector<std::string> size_arguments(const Limits& limits, std::vector<std::string> extra) {
  extra.insert(extra.begin(), {"--max-filesize", std::to_string(limits.max_bytes)});
  return extra;
}

// Clamps at SIZE_MAX, since a wrapped sum would turn a huge limit into a tiny one.
std::size_t plus(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

std::expected<Response, std::string> request(const std::string& url, const Headers& headers,
                                             const RequestBody& body, double timeout, const Limits& limits,
                                             bool follow_redirects) {
  std::string write_out = std::string(detail::kMarker) + "%{http_code}\n%{url_effective}\n%{header_json}";
  std::vector<std::string> extra = {"-w", write_out};
  if (!follow_redirects) extra.insert(extra.begin(), {"--max-redirs", "0"});
  auto out = detail::run_curl(detail::arguments(timeout, size_arguments(limits, std::move(extra))),
                              detail::config(url, headers, body), plus(limits.max_bytes, kWriteOutRoom),
                              limits.deadline);
  if (!out) return std::unexpected(std::move(out.error()));
  Response r = detail::parse_response(*out);
  // The size given to `run_curl` includes the write-out's room, so a body slightly over the limit
  // can get this far.
  if (r.body.size() > limits.max_bytes) return std::unexpected(std::string(kTooLarge));
  return r;
}

std::expected<void, std::string> download(const std::string& url, const Headers& headers, const std::string& path,
                                          double timeout, const Limits& limits) {
  if (!base::utf8::valid(path)) return std::unexpected(std::string("the download path is not UTF-8"));
  // The body comes back on curl's standard output and goes to the file
  // through the one writer, so a failed or cut transfer leaves whatever
  // was at the path untouched.
  auto out = detail::run_curl(detail::arguments(timeout, size_arguments(limits, {"-f"})),
                              detail::config(url, headers, {}), limits.max_bytes, limits.deadline);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto written = base::write_file(path, *out); !written) return std::unexpected(base::describe(written.error()));
  return {};
}

}  // namespace accel::net
