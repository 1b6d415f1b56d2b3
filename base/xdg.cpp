/*
 * Resolves the home and the base directories from environment text, taking a value only when it
 * begins with a slash. The home comes from HOME or else the password database, and a directory
 * variable that does not count falls back to a default joined below that home. The overloads that
 * take a variable's name look for a home only once the value has failed to settle the answer, so
 * an absolute value works even for a user with no home.
 */
#include "base/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/hooks.h"
#include "base/path.h"
#include "base/utf8.h"

namespace base {

namespace {

bool absolute(const char* value) { return value && value[0] == '/'; }

// The password database's home of `uid`, when it has an entry with an
// absolute home.
std::string password_home(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    struct passwd entry{};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the lookup repeats with twice the room: 4096, 8192
    // and so on. Growth stops at 1 MiB, after which ERANGE counts as no entry.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown uid can give rc 0 with a null result, so both are tested. pw_dir points into
    // buffer; the returned string is a copy that outlives it.
    if (rc != 0 || !found || !absolute(found->pw_dir)) return {};
    return found->pw_dir;
  }
}

}  // namespace

std::string home_dir(const char* value, uid_t uid) {
  if (absolute(value)) return value;
  return password_home(uid);
}

std::string home_dir(const char* value) {
  if constexpr (kTestHooks) {
    // Test builds: the sandbox stands in for the password database (empty
    // for no entry), so no test that unsets HOME reaches a real home.
    if (const char* stand_in = std::getenv("NEXIL_TEST_PASSWORD_HOME"); stand_in && !absolute(value))
      return absolute(stand_in) ? stand_in : "";
  }
  return home_dir(value, ::getuid());
}

std::string home_dir() { return home_dir(std::getenv("HOME")); }

const char* home_text() {
  const char* value = std::getenv("HOME");
  return value && utf8::valid(value) ? value : nullptr;
}

std::string need_home(const char* value) {
  std::string home = home_dir(value);
  if (home.empty()) throw NoHome{};
  return home;
}

std::string need_home() { return need_home(std::getenv("HOME")); }

std::string_view xdg_default(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"XDG_CONFIG_HOME", ".config"}, {"XDG_STATE_HOME", ".local/state"}, {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CACHE_HOME", ".cache"},   {"XDG_BIN_HOME", ".local/bin"},
  };
  for (auto [variable, rel] : kDefaults)
    if (variable == name) return rel;
  return {};
}

std::string xdg_dir(const char* value, std::string_view home, std::string_view fallback) {
  if (absolute(value)) return value;
  if (fallback.empty()) return {};
  if (!home.starts_with('/')) throw NoHome{};
  return join_path(home, fallback);
}

std::string xdg_absolute(const char* value) { return absolute(value) ? value : ""; }

std::string xdg_dir(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (absolute(value) || xdg_default(name).empty()) return xdg_absolute(value);
  return xdg_dir(value, need_home(), xdg_default(name));
}

std::string xdg_dir_if_home(const char* value, std::string_view home, std::string_view fallback) {
  if (!absolute(value) && !fallback.empty() && !home.starts_with('/')) return {};
  return xdg_dir(value, home, fallback);
}

std::string xdg_dir_if_home(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (absolute(value) || xdg_default(name).empty()) return xdg_absolute(value);
  return xdg_dir_if_home(value, home_dir(), xdg_default(name));
}

std::vector<std::string> xdg_dirs(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= list.size();) {
    // The last entry has no colon, so npos is cut to the list's length and start ends one past it,
    // which stops the loop. In "rel:/a" the colon is at 3: "rel" is skipped, "/a" is taken from 4,
    // and start becomes 7.
    std::size_t colon = std::min(list.find(':', start), list.size());
    if (std::string_view entry = list.substr(start, colon - start); entry.starts_with('/')) out.emplace_back(entry);
    start = colon + 1;
  }
  return out;
}

}  // namespace base
