// Enabling a runit service: the link in the service directory that makes
// runsvdir supervise it, made as root only where nothing is in the way.
#pragma once

#include <expected>
#include <string>

#include "nexil/deps/privileged.h"

namespace nexil::deps {

// Nothing when `link` already leads to `source`; `ln -sT SOURCE LINK` as
// root when nothing (not even a dangling link) is there; else "preserving
// existing %s". A source that cannot be looked up (the service is not
// installed) fails with that lookup's error.
std::expected<void, std::string> serviceLink(const std::string &source,
                                             const std::string &link,
                                             const Privileged &privileged);

} // namespace nexil::deps
