// The user's home and the XDG base directories, found by one rule in both
// programs: the home is HOME when it is an absolute path, else the home
// the password database gives for the real user, else there is none; a
// directory variable that is unset, empty or not an absolute path is
// ignored and falls back below that home. A relative value never sends a
// file below the working directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The user's home for a HOME value as the caller's environment holds it
// (nullptr when unset): the value when it is an absolute path, else the
// password database's home of `uid` when that is absolute, else empty.
std::string home_dir(const char* value, uid_t uid);
// The same for the real user (in test builds NEXIL_TEST_PASSWORD_HOME,
// when set, stands for the password database's answer: empty for none).
std::string home_dir(const char* value);
// The same for the process's own HOME.
std::string home_dir();

// HOME for words that take their environment as text, as Python's do:
// the value when it is valid UTF-8, else nullptr, as though unset; for
// home_dir and need_home.
const char* home_text();

// What a word that needs a home and has none throws; each program's entry
// prints message() as its one line and fails, so nothing is written and
// nothing is started below a home that does not exist.
class NoHome {
 public:
  static constexpr std::string_view message() {
    return "no home directory: HOME is not an absolute path and the password database has none for this user";
  }
};

// home_dir(value) or, when there is none, a thrown NoHome.
std::string need_home(const char* value);
std::string need_home();

// The default below the home of a base directory variable (".config" for
// XDG_CONFIG_HOME, ".local/state", ".local/share", ".cache",
// ".local/bin"); empty for XDG_RUNTIME_DIR and any other name.
std::string_view xdg_default(std::string_view name);

// The directory a base directory variable stands for, given its value in
// the caller's environment (nullptr or empty when unset): the value when
// it is an absolute path, else `home` (a home_dir result) joined with
// `fallback`, or empty when `fallback` is empty (XDG_RUNTIME_DIR: the
// caller's own fallback applies). Throws NoHome when the fallback is
// needed and `home` is empty or not absolute.
std::string xdg_dir(const char* value, std::string_view home, std::string_view fallback);

// A variable's value as the caller's environment holds it, when it is an
// absolute path; else empty. For XDG_RUNTIME_DIR, and for callers whose
// fallback is their own.
std::string xdg_absolute(const char* value);

// The same for `name` read from the process environment, with home_dir()
// as the home and xdg_default(name) as the fallback; throws NoHome when the
// fallback is needed and there is no home.
std::string xdg_dir(std::string_view name);

// The same, but empty where xdg_dir would throw: for places that are only
// searched, or needed by one step that refuses an empty one, where a
// missing home leaves one place out.
std::string xdg_dir_if_home(const char* value, std::string_view home, std::string_view fallback);
std::string xdg_dir_if_home(std::string_view name);

// The absolute entries of a colon-separated directory list such as
// XDG_DATA_DIRS or XDG_CONFIG_DIRS, in order; relative and empty entries
// are skipped. Whether an unset or empty list falls back is each
// caller's.
std::vector<std::string> xdg_dirs(std::string_view list);

}  // namespace base
