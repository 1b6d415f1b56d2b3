#include "nexil/buildinfo/hosts.h"

#include <cstdlib>
#include <stdexcept>

#include "base/hooks.h"

#ifndef NEXIL_WEB_HOSTS
#error "NEXIL_WEB_HOSTS comes from the build: see nexil/buildinfo/CMakeLists.txt"
#endif

namespace nexil::buildinfo {

namespace {

struct WebHost {
  std::string_view name;
  std::string_view address;
  const char* testOverride;
};

constexpr WebHost kHosts[] = {NEXIL_WEB_HOSTS};

std::string withoutTrailingSlash(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

std::string Host(std::string_view name) {
  for (const WebHost& host : kHosts) {
    if (host.name != name) continue;
    if constexpr (base::kTestHooks) {
      const char* given = std::getenv(host.testOverride);
      if (given && *given) return withoutTrailingSlash(given);
    }
    return withoutTrailingSlash(host.address);
  }
  throw std::logic_error("no web host named " + std::string(name) + " in this build");
}

}  // namespace nexil::buildinfo
