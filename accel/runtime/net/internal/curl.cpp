#include "accel/runtime/net/internal/curl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "accel/runtime/net/quote.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::net::detail {

namespace {

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

void line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += quoted(value);
  out += '\n';
}

// A path inside curl's form syntax, between the double quotes of
// name=@"path": its own escapes come before the configuration's.
std::string form_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string config(const std::string& url, const Headers& headers, const RequestBody& body) {
  std::string out;
  line(out, "url", url);
  for (const auto& [name, value] : headers) {
    // curl drops a header written "Name:" with nothing after the colon;
    // "Name;" is its way to send one whose value is empty.
    line(out, "header", value.empty() ? name + ";" : name + ": " + value);
  }
  if (const auto* text = std::get_if<body::Text>(&body)) {
    // data-raw, not data-binary: a text that begins with "@" is sent as it
    // is instead of naming a local file for curl to read and send.
    line(out, "data-raw", text->text);
  } else if (const auto* file = std::get_if<body::File>(&body)) {
    line(out, "data-binary", "@" + lossy(file->path));
  } else if (const auto* form = std::get_if<body::Form>(&body)) {
    for (const auto& [name, value] : form->fields) line(out, "form-string", name + "=" + value);
    line(out, "form",
         form->file_field + "=@\"" + form_path(lossy(form->file_path)) + "\";type=" + form->content_type);
  }
  return out;
}

std::string connect_time(double timeout) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, timeout, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

std::string stall_time(double timeout) {
  double up = std::ceil(timeout);
  std::uint64_t secs = 0;
  if (up >= 18446744073709551616.0) secs = UINT64_MAX;
  else if (up > 0) secs = static_cast<std::uint64_t>(up);
  if (secs == 0) secs = 1;
  return std::to_string(secs);
}

std::vector<std::string> arguments(double timeout, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-sS", "-L", "--connect-timeout", connect_time(timeout), "--speed-time",
                                   stall_time(timeout), "--speed-limit", "1",
                                   // A URL from outside input must not make curl read a local
                                   // file, neither directly nor by a redirect.
                                   "--proto", "=http,https", "--proto-redir", "=http,https", "-K", "-"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::string error_text(const std::string& err) {
  std::string text = lossy(err);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string_view view = text;
  auto start = view.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return "";
  view = view.substr(start, view.find_last_not_of(kSpace) - start + 1);
  while (view.starts_with("curl: ")) view.remove_prefix(6);
  return std::string(view);
}

std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args, const std::string& config,
                                                 std::size_t max_out, std::chrono::milliseconds deadline) {
  auto program = base::proc::LookPath("curl", base::proc::PathVar());
  if (!program) return std::unexpected("curl: " + base::proc::ErrnoText(ENOENT));

  // curl refuses a body whose declared length is over the cap by itself;
  // one without a length is counted here as it arrives, and curl is
  // stopped the moment it passes, so a peer that streams without end
  // costs no more than the cap.
  std::string out;
  base::proc::Spec spec{.path = *program, .argv = {"curl"}, .in = base::proc::Input::Text, .in_text = config,
                        .out_sink =
                            [&out, max_out](std::string_view piece) {
                              if (piece.size() > max_out - out.size()) return EFBIG;
                              out.append(piece);
                              return 0;
                            },
                        .stop_on_sink_error = true, .timeout = std::max(deadline, std::chrono::milliseconds(1)),
                        .session = true};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  base::proc::Result run = base::proc::Run(spec);
  if (!run.started) return std::unexpected("curl: " + base::proc::ErrnoText(run.error_code));
  if (run.io_error == EFBIG) return std::unexpected(std::string(kTooLarge));
  if (run.timed_out) return std::unexpected(std::string(kTimedOut));
  if (run.io_error != 0) return std::unexpected(base::proc::ErrnoText(run.io_error));
  if (run.exited && run.code == 0) return out;
  constexpr int kFileTooLarge = 63;  // curl: the declared length is over --max-filesize
  if (run.exited && run.code == kFileTooLarge) return std::unexpected(std::string(kTooLarge));
  return std::unexpected(error_text(run.err));
}

}  // namespace accel::net::detail
