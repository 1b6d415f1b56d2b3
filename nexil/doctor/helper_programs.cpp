/*
 * Checks the helper programs and looks for a local Quickshell that hides the packaged one, writing
 * what it finds into the step it is given. Each check inspects files or asks a program for its
 * version, then adds a pass line or a finding. The findings about helpers go through providerMend
 * with the name of the provider that can repair them. A stale Quickshell is only reported with
 * hints, and nothing is deleted here.
 */
#include "nexil/doctor/helper_programs.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/doctor/providers.h"
#include "nexil/doctor/qt_abi.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> kHooks = {"nexil-kozra", "nexil-opencode-themegen", "nexil-vscode-themegen",
                                                    "nexil-zed-themegen"};
// The part of the path that does not depend on the home, so a link left from another data
// directory is still recognised.
constexpr std::string_view kAccelTail = "/accel/current/nexil-accel";

// The stored target of a link; empty for anything else.
std::string linkText(const std::string& path) {
  // readlink adds no terminator and returns the number of bytes, so the buffer is cut to that
  // length. The target is not resolved, and a dangling link still yields its text.
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// A number that prints back exactly as it reads: no sign, no leading
// zero, no suffix.
bool plainNumber(std::string_view s, long long& out) {
  // A single 0 is accepted, while 03 is not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The end test refuses a suffix such as the one in 0-rc1. The sign test is needed besides the
  // range test, since -0 parses to zero. A number too large for the type fails through ec.
  return ec == std::errc() && end == s.data() + s.size() && out >= 0 && s[0] != '+' && s[0] != '-';
}

}  // namespace

bool accelHooksOK(const Env& e) {
  // The text the integration writes into the links is built from the
  // cleaned data directory; a trailing slash here would never match it.
  const std::string accel = base::clean_path(e.DataHome) + "/nexil/accel/current/nexil-accel";
  const std::string dir = joinPath(e.StateHome, "quickshell/user/generated/bin");
  // Whether the accelerator is installed decides which of the two rules below applies to the
  // hooks.
  const bool present = isExec(accel);
  for (std::string_view name : kHooks) {
    const std::string hook = joinPath(dir, name);
    const bool link = isSymlink(hook);
    if (present && (!link || linkText(hook) != accel)) return false;
    // Plain files and links to other programs belong to the user and are left out of the verdict.
    if (!present && link && linkText(hook).ends_with(kAccelTail)) return false;
  }
  return true;
}

namespace detail {

bool denoVersionCompatible(const std::string& firstLine) {
  auto words = text::fields(firstLine);
  if (words.size() < 2) return false;
  // The version is the second word, as in deno 2.3.0 (stable); whatever follows it is ignored.
  std::string_view version = words[1];
  std::array<long long, 3> n{};
  int count = 0;
  // Split in four at most: the fourth keeps whatever dots follow, unread.
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = version.find('.');
    std::string_view number = version.substr(0, dot);
    // A trailing dot as in 2.3. leaves an empty piece for the next round, which is refused here.
    if (!plainNumber(number, n[static_cast<std::size_t>(i)])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  const long long major = n[0];
  const long long minor = count > 1 ? n[1] : 0;
  // The numbers are compared as integers, so 2.10 is newer than 2.3. A lone major such as 10 has
  // minor 0 and passes by its major.
  return major > 2 || (major == 2 && minor > 2);
}

}  // namespace detail

bool denoCompatible(const std::string& path) {
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return false;
  // Only standard output is read, so a warning on standard error cannot become the first line. The
  // exit status is not consulted.
  auto out = lines(stdout(10s, path, {"--version"}).out);
  if (out.empty()) return false;
  return detail::denoVersionCompatible(out.front());
}

void helpers(checker& c, step& s) {
  // This check speaks up only on a mismatch; there is no pass line for it.
  if (!accelHooksOK(c.e))
    providerMend(c, s, "nexil-accel hooks do not match what is installed",
                 "nexil-accel hooks match what is installed again", "accel-hooks");

  if (isExec(joinPath(c.e.DataHome, "nexil/yt-dlp/yt-dlp")))
    s.pass("yt-dlp OK");
  else
    providerMend(c, s, "yt-dlp missing for YT Music", "Installed current yt-dlp for YT Music", "yt-dlp");

  // An absent deno gives an empty path, which is refused like an old version, so both cases share
  // one finding.
  if (denoCompatible(lookPath("deno")))
    s.pass("YT Music JS runtime OK");
  else
    providerMend(c, s, "YT Music JS runtime missing or older than Deno 2.3",
                 "Installed current Deno runtime for YT Music", "deno");
}

void staleQuickshell(checker& c, step& s) {
  const std::string found = lookPath("qs");
  if (found.empty()) return s.pass("No stale local quickshell");
  // The link is resolved first because a qs in the local directory may just point at the packaged
  // program, which is no local copy.
  std::string target = readlinkF(found);
  if (target.empty()) target = found;

  // The closing slash keeps a sibling directory such as .local/bin-old from matching the prefix.
  const std::string localBin = joinPath(c.e.Home, ".local/bin") + "/";
  const std::string systemBin = session::systemPath("/usr/local/bin/");
  if (!target.starts_with(localBin) && !target.starts_with(systemBin)) return s.pass("No stale local quickshell");

  std::string system;
  for (const char* candidate : {"/usr/bin/qs", "/usr/bin/quickshell"}) {
    if (std::string p = session::systemPath(candidate); isExec(p)) {
      system = p;
      break;
    }
  }
  if (system.empty()) return s.pass("No stale local quickshell");

  if (!lookPath("strings").empty()) {
    const re2::RE2& version = patterns().zeroVersion;
    std::string local = stringsFirst(target, version, false);
    std::string packaged = stringsFirst(system, version, false);
    // Both versions must be known, since an unreadable one proves nothing. A difference is enough,
    // whichever of the two is higher.
    if (!local.empty() && !packaged.empty() && local != packaged) {
      s.fail("Stale local quickshell shadows system package");
      s.warn("Local:  " + target + " (" + local + ")");
      s.warn("System: " + system + " (" + packaged + ")");
      s.hint("Fix: rm " + target);
      // When PATH led to a link, removing the target alone would leave that link dangling, so it
      // is named as well.
      if (isSymlink(found) && found != target) s.hint("Also: rm " + found);
      return;
    }
  }
  s.pass("No stale local quickshell");
}

}  // namespace nexil::doctor
