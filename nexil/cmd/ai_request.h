// The transport of the shell's AI chat (`__ai-request`): a provider's
// request read as JSON from standard input, sent with the provider's own
// form of authentication, and its reply relayed to standard output as it
// arrives, then a trailer line with the HTTP status. For the Gemini API a
// local file can be uploaded first and its reference put into the request.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/prebuilt/internal/fetch_child.h"
#include "nexil/prebuilt/url.h"

namespace nexil::cmd {

// Request headers in Go's canonical spelling, in the order first set; a
// second set of one name replaces its value.
class AIHeaders {
 public:
  void set(std::string_view name, std::string value);
  const std::string* get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return list_; }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
};

// Go's textproto.CanonicalMIMEHeaderKey: "x-goog-api-key" is
// "X-Goog-Api-Key"; a name with a byte that cannot be in a header name
// stays as it is.
std::string canonicalHeaderKey(std::string_view name);

struct AIHTTPRequest {
  std::string endpoint;
  std::string auth;
  std::vector<std::pair<std::string, std::string>> headers;  // as given, empty values included
  std::optional<std::string> payload;                        // raw JSON text, as given
  std::string attachment;
};

// One JSON value from the start of `input` (what follows it is not read),
// its members matched to the record's names without regard to case as
// Go's decoder does, unknown ones ignored; false when it does not decode.
std::optional<AIHTTPRequest> decodeAIRequest(std::string_view input);

// The settings of every request of the relay.
struct AIClient {
  int headSeconds = 120;  // for the response headers; no overall limit
  const char* program = nullptr;  // the HTTP helper's program file; null: the built-in one
};
AIClient aiHTTPClient();

// An absolute http or https URL with a host and no user information,
// else "invalid HTTP endpoint".
std::expected<prebuilt::URL, std::string> aiEndpoint(std::string_view text);

// The scheme's headers or query parameter, per the table of schemes.
std::expected<void, std::string> aiAuthorize(AIHeaders& headers, prebuilt::URL& url, std::string_view scheme,
                                             std::string_view key);

struct AIUploadedFile {
  std::string uri;
  std::string mimeType;
};

// The file at `path` sent through the Gemini API's resumable upload.
std::expected<AIUploadedFile, std::string> aiUploadFile(const AIClient& client, std::string_view key,
                                                        const std::string& path);

// The payload with the first placeholder part of its last message
// pointing at the uploaded file, encoded again as Go encodes it.
std::expected<std::string, std::string> aiAttachmentPayload(std::string_view payload, std::string_view uri,
                                                            std::string_view mimeType);

std::expected<void, std::string> streamAIRequest(const AIClient& client, std::string_view key, int output,
                                                 std::string_view endpoint, std::string_view scheme,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 const std::optional<std::string>& payload,
                                                 const std::string& attachment);

// 0 once the request was sent and its reply relayed, whatever its status;
// 1 after "nexil AI: <error>".
int runAIRequest(int input, int output);

std::optional<int> aiRequestWord(Args words);

}  // namespace nexil::cmd
