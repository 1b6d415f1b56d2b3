// Turning a pinned URL into verified bytes on disk: a file:// mirror or
// HTTP and HTTPS through libcurl, copied into a file and a running SHA-256
// in one pass, within a size bound, with retries and the caller's context.
// libcurl runs in a helper child that each HTTP request starts: nexil is
// linked statically to start fast on every key binding, and a static
// program cannot load a shared library.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/reader.h"

namespace nexil::prebuilt {

// The one error value of a failed download or verification, found
// through every wrapping by isArtifact; the helper commands exit 25 on it.
inline constexpr std::string_view kErrArtifact = "could not download or verify the pinned artifact";
inline bool isArtifact(const Error& e) { return e.artifact; }
// "could not download or verify the pinned artifact: <cause>".
Error artifactError(const Error& cause);

// A download source: a mirror file or a response body. Destroying it
// closes it.
class Body : public Reader {};

struct Opened {
  std::expected<std::unique_ptr<Body>, Error> body;
  // Whether a failure to open, or later to read the body, may pass on a
  // second attempt.
  bool retryable = false;
};

// Where a redirect may lead: http or https, or https alone for a download
// whose bytes nothing else vouches for (a plain-http hop would let anyone
// on the way swap them).
enum class Redirects { HTTPOrHTTPS, HTTPSOnly };

// A file:// URL (empty host or localhost, no query or fragment) opened
// without blocking, or an HTTP(S) GET whose status was 200. When the
// helper cannot start (libcurl missing, executable memory refused) the
// open fails, saying so, and is not retryable.
Opened openURL(const Context& ctx, const std::string& url, Redirects redirects = Redirects::HTTPOrHTTPS);

// The artifact at `url` written to `name` beneath `dir` (created 0600 or
// truncated, a final link refused), at most 1 GiB, its SHA-256 equal to
// `expected`. Up to three attempts, 1 s and 2 s apart. Every failure but
// that of creating `name` wraps ErrArtifact. What the last attempt wrote
// stays for the caller to remove.
std::expected<void, Error> download(const Context& ctx, const payload::Root& dir, const std::string& url,
                                    std::string_view name, std::string_view expected,
                                    Redirects redirects = Redirects::HTTPOrHTTPS);

namespace detail {
// A program file that HTTP requests run in place of the built-in helper
// (null: the helper); tests name ones that cannot start.
extern const char* fetchProgram;
}  // namespace detail

}  // namespace nexil::prebuilt
