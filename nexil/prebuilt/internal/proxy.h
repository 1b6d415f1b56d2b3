// Which proxy a request goes through, by the rules of Go's
// ProxyFromEnvironment, which the shell's helpers were written against:
// HTTPS_PROXY or https_proxy for https, HTTP_PROXY or http_proxy for http
// (the upper-case name first), NO_PROXY or no_proxy for the exceptions,
// and never a proxy for localhost or a loopback address.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt::internal {

// The proxy's URL for `url`, or "" to connect directly. `getenv` reads
// the environment (the process's own by default). Fails for a proxy
// address that does not parse, and for a plain-http request under CGI
// (REQUEST_METHOD set), where HTTP_PROXY could come from a client's
// "Proxy:" header.
std::expected<std::string, Error> proxyFromEnvironment(
    std::string_view url, const std::function<std::string(const char*)>& getenv = {});

}  // namespace nexil::prebuilt::internal
