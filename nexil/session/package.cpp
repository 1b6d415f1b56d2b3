/*
 * Keeps the user's copy of the shell in step with a package-managed payload by running that
 * payload's own setup script. Whether this is needed is told by a stamp, the payload's resolved
 * path and a checksum of its version file, compared with the one recorded in the state directory.
 * A failed update is an error only when no usable copy is left to start.
 */
#include "nexil/session/package.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <re2/re2.h>

#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"

namespace nexil::session {

namespace {

// Falls back to the path as given when it cannot be resolved, for instance because it does not
// exist yet.
std::string resolvedOr(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

std::expected<std::string, base::ReadError> readFollowing(const std::string& path) {
  base::ReadOptions ro;
  ro.follow_link = true;
  return base::read_file(path, ro);
}

// A copy made from a read-only package payload, not a checkout or the
// user's own tree: only such a payload is synced from.
bool packageManaged(const std::string& dir) {
  auto version = readFollowing(dir + "/version.json");
  if (!version) return false;
  struct stat st {};
  // lstat finds `.git` in any form: a directory, a file or a dangling link.
  if (::lstat((dir + "/.git").c_str(), &st) == 0) return false;
  if (!isFile(dir + "/shell.qml") || !executable(dir + "/setup")) return false;
  static const RE2 mode(R"re("install(M|_m)ode"[[:space:]]*:[[:space:]]*"package-managed")re");
  return RE2::PartialMatch(*version, mode);
}

// One entry for each top byte, high bit first, as the shift in Cksum requires.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}();

}  // namespace

std::uint32_t Cksum(std::string_view data) {
  std::uint32_t crc = 0;
  auto feed = [&crc](unsigned char b) { crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF]; };
  for (char c : data) feed(static_cast<unsigned char>(c));
  // The length follows the data, low byte first and without leading zero bytes: 300 feeds 0x2C,
  // then 0x01. Empty data feeds nothing and gives 4294967295.
  for (std::uint64_t n = data.size(); n != 0; n >>= 8) feed(static_cast<unsigned char>(n & 0xFF));
  return ~crc;
}

std::string PackageStamp(const std::string& payload) {
  std::string stamp = resolvedOr(payload) + " ";
  if (auto version = readFollowing(payload + "/version.json")) stamp += std::to_string(Cksum(*version));
  return stamp;
}

std::expected<void, std::string> SyncPackage(const Env& env, const std::string& packageRoot,
                                             const std::string& userCopy) {
  if (!env.Get("NEXIL_RUNTIME_DIR").empty() || packageRoot.empty()) return {};
  std::string copy = resolvedOr(userCopy);
  std::string package;
  for (const std::string& candidate : {packageRoot, packageRoot + "/share/quickshell/nexil"}) {
    // The copy must not be updated from itself, so resolved paths are compared.
    if (resolvedOr(candidate) == copy) continue;
    if (packageManaged(candidate)) {
      package = candidate;
      break;
    }
  }
  if (package.empty()) return {};

  // A missing stamp reads as empty and cannot equal a PackageStamp, which holds at least a blank,
  // so the update runs.
  std::string stamp = readFollowing(env.home("XDG_STATE_HOME", ".local/state") + "/nexil/package").value_or("");
  while (!stamp.empty() && stamp.back() == '\n') stamp.pop_back();
  bool haveCopy = isFile(copy + "/shell.qml");
  if (haveCopy && stamp == PackageStamp(package)) return {};

  base::proc::Writer& err = base::proc::Stderr();
  err.write("nexil: bringing your copy in step with the package at " + package + "\n");
  Env child = env;
  child.Set("NEXIL_SESSION_SYNC", "1");
  base::proc::Spec spec;
  spec.path = package + "/setup";
  spec.argv = {spec.path, "update", "-y"};
  spec.env = child.List();
  spec.out = base::proc::Output::ToStderr;
  spec.err = base::proc::Output::Inherit;
  // The setup script is the user's own update: it may ask and may take
  // long, and is waited for as long as it runs.
  base::proc::Result r = base::proc::Run(spec);
  if (r.started && r.exited && r.code == 0) return {};
  if (!isFile(copy + "/shell.qml")) return std::unexpected("could not set up your copy of the package (see above)");
  err.write("nexil: could not bring your copy in step (see above); starting the one you have\n");
  return {};
}

}  // namespace nexil::session
