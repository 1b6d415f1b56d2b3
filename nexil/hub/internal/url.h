// URL references taken apart, resolved against a base and put together
// again exactly as Go's net/url does it, for the package and preview
// addresses of an index, which are relative to the index's own address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nexil::hub::internal {

struct URL {
  std::string scheme;  // lower case
  std::string opaque;
  bool hasUser = false;
  std::string username, password;
  bool passwordSet = false;
  std::string host;  // escapes decoded
  std::string path, rawPath;
  bool omitHost = false;  // "scheme:/path": no empty authority written
  bool forceQuery = false;
  std::string rawQuery;
  std::string fragment, rawFragment;

  std::string escapedPath() const;
  std::string escapedFragment() const;
  std::string string() const;
};

// Nothing when the text is not a URL reference by Go's rules.
std::optional<URL> parse(std::string_view text);

// `ref` resolved against `base` (RFC 3986, section 5.2).
URL resolveReference(const URL& base, const URL& ref);

}  // namespace nexil::hub::internal
