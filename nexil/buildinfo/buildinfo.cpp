/*
 * Turns the build's macros into a printable identity and orders dotted version texts. Newer
 * reduces both texts to integer vectors through versionKey and compares the vectors, while String
 * hands the compiled-in constants to identity, which takes plain arguments so that it can run on
 * any inputs.
 */
#include "nexil/buildinfo/buildinfo.h"

#include <algorithm>
#include <charconv>

#ifndef NEXIL_BUILD_VERSION
#define NEXIL_BUILD_VERSION "dev"
#endif
#ifndef NEXIL_BUILD_COMMIT
#define NEXIL_BUILD_COMMIT ""
#endif
#ifndef NEXIL_VCS_REVISION
#define NEXIL_VCS_REVISION ""
#endif

namespace nexil::buildinfo {

namespace {

constexpr std::string_view kVersion = NEXIL_BUILD_VERSION;
constexpr std::string_view kCommit = NEXIL_BUILD_COMMIT;
constexpr std::string_view kRevision = NEXIL_VCS_REVISION;

// A piece reads as a decimal integer with an optional sign; anything else,
// an overflow or a negative value counts as 0.
std::int64_t piece(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    // std::from_chars accepts no leading plus, so the sign comes off by hand.
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return negative ? 0 : n;
}

}  // namespace

std::string_view Version() { return kVersion.empty() ? std::string_view("dev") : kVersion; }

std::string_view Commit() { return kCommit; }

std::string String() { return detail::identity(Version(), kCommit, kRevision); }

bool Newer(std::string_view a, std::string_view b) {
  auto ka = detail::versionKey(a);
  auto kb = detail::versionKey(b);
  // The key of b goes first, so this asks whether b < a. Keys of unequal length that agree so far
  // are ordered by length: {1,2,3,0} is newer than {1,2,3}.
  return std::lexicographical_compare(kb.begin(), kb.end(), ka.begin(), ka.end());
}

namespace detail {

std::vector<std::int64_t> versionKey(std::string_view v) {
  if (v.empty()) v = "0";
  // Without a dash find gives npos and substr keeps the whole text.
  v = v.substr(0, v.find('-'));
  std::vector<std::int64_t> key;
  for (;;) {
    auto dot = v.find('.');
    key.push_back(piece(v.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  while (key.size() < 3) key.push_back(0);
  return key;
}

std::string identity(std::string_view version, std::string_view commit, std::string_view revision) {
  std::string c(commit);
  if (c.empty() && revision.size() >= 7) c = revision.substr(0, 7);
  std::string out(version);
  if (!c.empty()) out += " (" + c + ")";
  return out;
}

}  // namespace detail

}  // namespace nexil::buildinfo
