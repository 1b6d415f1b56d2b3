#include "nexil/doctor/qt_abi.h"

#include <re2/re2.h>

#include <chrono>
#include <string_view>

#include "nexil/doctor/helpers.h"
#include "nexil/doctor/patterns.h"
#include "nexil/session/launch.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

std::string firstMatch(std::string_view text, const RE2& re) {
  re2::StringPiece match;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return {};
  return std::string(match.data(), match.size());
}

std::string trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The version the Qt core library's file name carries, from the link
// that names it in `dir`; empty when that is no link.
std::string linkedQt(std::string_view dir) {
  std::string link = session::systemPath(std::string(dir) + "/libQt6Core.so.6");
  if (!isSymlink(link)) return {};
  return firstMatch(readlinkF(link), patterns().trailingVersion);
}

std::string systemQt() {
  std::string version = linkedQt("/usr/lib");
  // Debian-family systems keep the library only in the multiarch
  // directory; without this a mismatch there would go unseen unless the
  // Qt development files are installed.
  if (version.empty() && !session::multiarchLibDir().empty()) version = linkedQt(session::multiarchLibDir());
  if (version.empty() && !lookPath("pkg-config").empty())
    version = trimSpace(stdout(10s, "pkg-config", {"--modversion", "Qt6Core"}).out);
  return version;
}

}  // namespace

std::string stringsFirst(const std::string& path, const RE2& pattern, bool wholeLine) {
  RunResult dump = stdout(30s, "strings", {path});
  if (dump.code != 0) return {};
  for (const auto& line : lines(dump.out)) {
    if (wholeLine) {
      if (RE2::PartialMatch(line, pattern)) return line;
    } else if (std::string match = firstMatch(line, pattern); !match.empty()) {
      return match;
    }
  }
  return {};
}

std::string ABIMismatch() {
  std::string qs = lookPath("qs");
  if (qs.empty()) return {};
  RunResult version = runEnv(5s, {"QT_QPA_PLATFORM=offscreen"}, qs, {"--version"});
  for (const auto& line : lines(version.out)) {
    if (RE2::PartialMatch(line, patterns().qtMismatchWords)) return line;
  }
  std::string built;
  if (!lookPath("strings").empty()) built = stringsFirst(qs, patterns().qt6Version, true);
  std::string system = systemQt();
  if (!built.empty() && !system.empty() && built != system)
    return "Quickshell built against Qt " + built + " but system has Qt " + system;
  return {};
}

}  // namespace nexil::doctor
