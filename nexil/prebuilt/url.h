// URLs taken apart and put together the way the former Go program's
// net/url did, so that mirror addresses and the file URLs built from
// absolute directories come out the same.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>
#include <string_view>

#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

struct URL {
  std::string scheme;    // lower case
  std::string opaque;    // what follows "scheme:" when it is not a path
  std::string userinfo;  // as written, without the "@"; see hasUser
  bool hasUser = false;
  std::string host;      // host and port, escapes decoded
  std::string path;      // escapes decoded
  std::string rawPath;   // the path as written, when escaping `path` differs
  std::string rawQuery;  // without the "?"
  bool forceQuery = false;
  std::string fragment;  // escapes decoded
  bool hasFragment = false;

  // The host without its port or IPv6 brackets.
  std::string hostname() const;
  // The path with escapes, as it goes on the wire.
  std::string escapedPath() const;
  std::string string() const;
};

// Fails with `parse "<text>": <reason>`.
std::expected<URL, Error> parseURL(std::string_view text);

// Whether a URL's host name (brackets and port removed) is this machine
// by its address or as localhost: a plain http:// there never crosses a
// network.
bool loopbackHost(std::string_view host);

// "file://" and the absolute path `path`, escaped as a URL path.
std::string fileURL(std::string_view path);

// `base` with `elem` appended as one more path element, the joined path
// cleaned; a trailing slash of `elem` is kept.
std::expected<std::string, Error> joinURLPath(std::string_view base, std::string_view elem);

// A query's parameters by name, each name's values in order (url.Values).
using Values = std::map<std::string, std::vector<std::string>>;

// url.QueryEscape: letters, digits and "-_.~" as they are, a blank as "+",
// every other byte as %XX.
std::string queryEscape(std::string_view s);

// url.ParseQuery, the pairs it cannot read (a bad escape, a semicolon)
// left out.
Values parseQuery(std::string_view query);

// url.Values.Encode: the names in byte order, each value escaped.
std::string encodeQuery(const Values& values);

}  // namespace nexil::prebuilt
