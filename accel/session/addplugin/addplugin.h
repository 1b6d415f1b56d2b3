// nexil-accel add-plugin: a web address made into a web-app plugin folder
// of the shell, with its manifest and, when one can be found, the site's
// favicon. Every network step may fail without failing the command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/net/request.h"

namespace accel::addplugin {

int run_cli(std::span<const std::string> args);

// One GET as a desktop browser, 8 s to connect or stall, the answer held
// to `limits`; a response only for statuses 1-399 (an answer past its
// limits is none, like any failed fetch).
std::optional<net::Response> fetch(const std::string& url, const net::Limits& limits);

// The body as text by the declared charset: Latin-1 by its names, else
// UTF-8 with U+FFFD for what is not.
std::string text(const net::Response& response);

struct Page {
  std::string title;
  std::vector<std::string> icons;
};
Page parse(std::string_view html);

// HTML character references: numeric ones that are scalar values and the
// sixteen names; anything else stays as written.
std::string unescape(std::string_view text);

struct UrlParts {
  std::string scheme, authority, path, query;
};
UrlParts split(std::string_view url);

// An icon link resolved against the page's URL.
std::string resolve(std::string_view link, std::string_view base);

// The host of an authority: user information and port dropped, an IPv6
// literal without its brackets, lower-cased.
std::string host_of(std::string_view authority);

// The plugin id of a normalised address.
std::string plugin_id(std::string_view url);

// Whether an icon link may be fetched for a page on `page_host`: its own
// host, or one that is neither local nor a private address.
bool icon_host_allowed(std::string_view url, std::string_view page_host);

}  // namespace accel::addplugin
