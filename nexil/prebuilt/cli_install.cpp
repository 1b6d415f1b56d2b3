/*
 * Brings the pinned nexil executable into a directory. InstallCLI reads the pins, leaves a newer
 * working target alone, settles the release base and the asset's digest, and hands a filled-in
 * VerifiedFile to InstallFile. The digest must pass matchesDigest before the asset is asked for.
 * cliVersion serves twice: first on what is already installed, then on the candidate from inside
 * the Verify callback, where its answer must equal the pin.
 */
#include "nexil/prebuilt/cli_install.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <vector>

#include "base/clock.h"
#include "base/interrupt.h"
#include "base/proc.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/prebuilt/url.h"
#include "nexil/prebuilt/verified_file.h"

#ifndef NEXIL_CLI_FORGE
#error "NEXIL_CLI_FORGE names the forge and owner of the nexil-cli releases"
#endif

namespace nexil::prebuilt {
namespace {

using namespace std::chrono_literals;

constexpr auto kVersionLimit = 10s;
constexpr std::size_t kChecksumListLimit = 1 << 20;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Never yields an empty field: "  a\tb\n" gives "a" and "b", and a blank text gives nothing. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !space(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The candidate is run before anything has vouched for it, and with a
// release base its checksum comes from beside the asset: a plain HTTP
// answer from off this machine could swap both. For the same reason a
// redirect may lead to https only.
bool plainOffLoopback(const std::string& base) {
  auto u = parseURL(base);
  return u && u->scheme == "http" && !loopbackHost(u->hostname());
}

// The checksum of `asset` in the release's checksum list.
std::expected<std::string, Error> listedChecksum(const Context& ctx, const std::string& base, std::string_view asset) {
  auto url = joinURLPath(base, "checksums.txt");
  if (!url) return std::unexpected(url.error());
  Opened opened = openURL(ctx, *url, Redirects::HTTPSOnly);
  if (!opened.body) return std::unexpected(opened.body.error());
  std::string text;
  char buf[65536];
  while (text.size() <= kChecksumListLimit) {
    // Asks for at most one byte past the limit: with 1048576 bytes held the next request is for 1
    // byte, and if that arrives the list is refused below. A list of exactly 1 MiB passes.
    auto n = (*opened.body)->read(buf, std::min(sizeof buf, kChecksumListLimit + 1 - text.size()));
    if (!n) return fail("invalid release checksum list");
    if (*n == 0) break;
    text.append(buf, *n);
  }
  opened.body->reset();
  if (text.size() > kChecksumListLimit) return fail("invalid release checksum list");

  std::string found;
  bool seen = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a line feed ends with the text, and `start` then moves past the end and
    // stops the loop.
    if (nl == std::string::npos) nl = text.size();
    auto f = fields(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
    if (f.size() != 2) continue;
    std::string_view name = f[1];
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name != asset) continue;
    // Refused even when both digests agree, so the order of lines never decides which one counts.
    if (seen) return fail("duplicate release checksum");
    seen = true;
    found = f[0];
  }
  // Empty when no line names the asset; InstallCLI's digest check turns that into its failure.
  return found;
}

}  // namespace

std::string_view cliArch() { return machineArch() == "aarch64" ? "arm64" : "amd64"; }

std::string cliAssetName() { return "nexil_linux_" + std::string(cliArch()) + ".tar.gz"; }

namespace detail {
std::string forgeReleaseBase(std::string_view version) {
  return std::string(NEXIL_CLI_FORGE) + "/nexil-cli/releases/download/v" + std::string(version);
}
}  // namespace detail

std::expected<std::string, Error> cliVersion(const Context& ctx, const std::string& path) {
  if (auto e = ctx.err(); !e) return std::unexpected(e.error());
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(kVersionLimit));
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::clock::monotonic());
    // The time allowed is what the context has left, held between 1 ms and 10 s: 300 ms left gives
    // 300 ms, a minute left gives 10 s, and a deadline passed since the check above gives 1 ms.
    limit = std::clamp(left, std::chrono::milliseconds(1), limit);
  }
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = {path, "cli", "version"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  base::proc::Result r = base::proc::Run(spec);
  // A stop of this run ends the candidate too; that says nothing of it.
  if (base::proc::Interrupted() != 0 || (!r.started && r.error_code == ECANCELED)) {
    return fail("stopped while the CLI candidate was checked: " + path);
  }

  auto words = fields(r.out);
  // The word count is tested before the words are touched, so empty output ends here. A right
  // answer with a non-zero exit code is refused too.
  if (!r.started || !r.exited || r.code != 0 || r.timed_out || words.size() < 2 || words[0] != "nexil-cli") {
    return fail("CLI candidate does not run: " + path);
  }
  // Without a dash `find` gives npos and the whole word is kept: "1.4.0-rc1" and "1.4.0" both
  // become "1.4.0".
  std::string_view version = words[1].substr(0, words[1].find('-'));
  if (!matchesVersion(version)) return fail("CLI candidate has no version");
  return std::string(version);
}

std::expected<void, Error> InstallCLI(const Context& ctx, const std::string& pins, const std::string& binDir,
                                      const std::string& releaseBase) {
  ReadResult read = ReadManifest(pins);
  if (!read.status) return read.status;
  const CLIPin& pin = read.manifest.CLI;
  if (!matchesVersion(pin.Version) || !binDir.starts_with('/')) return fail("invalid CLI pin or destination");

  const std::string target = binDir + "/nexil";
  // An error here, from an absent or broken target, only means that there is nothing to keep. An
  // equal version goes on as well, and InstallFile then judges by digest whether it is current.
  if (auto installed = cliVersion(ctx, target); installed && buildinfo::Newer(*installed, pin.Version)) return {};

  std::string base = releaseBase.empty() ? detail::forgeReleaseBase(pin.Version) : releaseBase;
  if (base.starts_with('/')) base = fileURL(base);
  if (plainOffLoopback(base)) return fail("plain HTTP release base off loopback refused: " + base);

  const std::string asset = cliAssetName();
  std::string checksum;
  if (releaseBase.empty()) {
    // A pin without a digest for this architecture leaves the checksum empty and falls through to
    // the release's list.
    if (auto it = pin.Sha256.find(std::string(cliArch())); it != pin.Sha256.end()) checksum = it->second;
  }
  if (checksum.empty()) {
    auto listed = listedChecksum(ctx, base, asset);
    if (!listed) return std::unexpected(listed.error());
    checksum = std::move(*listed);
  }
  if (!matchesDigest(checksum)) return fail("no verified CLI checksum for " + std::string(cliArch()));

  auto url = joinURLPath(base, asset);
  if (!url) return std::unexpected(url.error());

  VerifiedFile file;
  file.URL = *url;
  file.SHA256 = checksum;
  file.Target = target;
  file.Member = "nexil";
  file.Marker = binDir + "/.nexil-cli";
  file.Owner = pin.Version + ":" + checksum;
  file.Mode = 0755;
  file.ReplaceLink = true;
  file.AdoptUnowned = true;
  file.HTTPSRedirectsOnly = true;
  // Captures the context, the pins path and the manifest by reference; they live until InstallFile
  // returns, so the callback must not be kept beyond that.
  file.Verify = [&](const std::string& candidate) -> std::expected<void, Error> {
    auto version = cliVersion(ctx, candidate);
    if (!version) return std::unexpected(version.error());
    if (*version != pin.Version) {
      return fail("CLI candidate version " + *version + " differs from pin " + pin.Version);
    }
    // The pins must still hold the bytes read at the start, or the candidate would be installed
    // for a pin that has since changed.
    return samePins(pins, read.raw);
  };
  return InstallFile(ctx, std::move(file)).status;
}

}  // namespace nexil::prebuilt
