/*
 * Looks up a named web host in the table the build supplies and returns its address, or the test
 * override, without trailing slashes.
 */
#include "nexil/buildinfo/hosts.h"

#include "nexil/buildinfo/settings.h"

#ifndef NEXIL_WEB_HOSTS
#error "NEXIL_WEB_HOSTS comes from the build: see nexil/buildinfo/CMakeLists.txt"
#endif

namespace nexil::buildinfo {

namespace {

constexpr detail::BuildSetting kHosts[] = {NEXIL_WEB_HOSTS};

std::string withoutTrailingSlash(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

std::string Host(std::string_view name) {
  const detail::BuildSetting& host = detail::find(kHosts, name, "web host");
  const char* given = detail::testValue(host);
  // An override that is set but empty falls back to the build's value.
  return withoutTrailingSlash(given && *given ? given : host.value);
}

}  // namespace nexil::buildinfo
