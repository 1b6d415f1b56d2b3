// Umbriel and its screen-sharing portal built from pinned source archives
// where no package carries them (Void, AerynOS), installed under
// /usr/local, and the record that says which pins are installed there.
// The build runs as the desktop user; root only installs the build
// dependencies and the results.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/privileged.h"
#include "nexil/deps/system.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::deps {

// The pins in the payload's sdata/lib/user-providers.sh: two commits of
// 40 and two archive digests of 64 lower-case hexadecimal digits.
struct UmbrielPins {
  std::string Commit;
  std::string SHA256;
  std::string PortalCommit;
  std::string PortalSHA256;

  // One project to build: its name, pinned commit and archive digest, and
  // the meson options beyond the prefix and build type.
  struct Source {
    std::string project;
    std::string commit;
    std::string sha256;
    std::vector<std::string> options;
  };

  // What the provider record holds: "<Commit>:<PortalCommit>".
  std::string Identity() const;
  // The compositor, then its portal.
  std::array<Source, 2> sources() const;

  bool operator==(const UmbrielPins&) const = default;
};

// Only first-column KEY="value" lines of the four keys count; "duplicate
// source pin %s", "invalid Umbriel source pins in %s" (the payload as
// given), or the read error.
std::expected<UmbrielPins, std::string> LoadUmbrielPins(const std::string& payload);

// <data home>/nexil/providers/umbriel.
std::string umbrielRecord(const std::string& dataHome);

// The data home of this process: XDG_DATA_HOME, else ~/.local/share.
std::string userDataHome();

// The record holds the pins' identity (surrounding white space aside) and
// both <prefix>/bin/umbriel and <prefix>/libexec/xdg-desktop-portal-umbriel
// run. `query` runs ldd.
bool UmbrielBuildCurrent(const QueryFunc& query, const std::string& prefix, const std::string& dataHome,
                         const UmbrielPins& pins);

// The path, links followed, is a regular ELF file with an execute bit
// whose libraries `ldd` finds.
bool builtBinaryRuns(const QueryFunc& query, const std::string& path);

// Compile jobs: one per 1.5 million kB of MemAvailable in the /proc/meminfo
// text (1 when below two of them or unknown), at most `processors`, at
// least 1.
int umbrielJobs(std::string_view meminfo, int processors);

// How a verified source archive gets unpacked into a new directory (the
// prebuilt parts' PrepareArchive).
using FetchFunc = std::function<std::expected<void, prebuilt::Error>(
    const prebuilt::Context& ctx, const std::string& url, std::string_view sha256, const std::string& target,
    int strip)>;

// Fetches, configures and compiles both projects in `work` as the user
// (`run`), then installs both with `privileged`, only once both compiled.
std::expected<void, std::string> buildUmbriel(const prebuilt::Context& ctx, const RunFunc& run,
                                              const std::string& work, int jobs, const FetchFunc& fetch,
                                              const Privileged& privileged, const UmbrielPins& pins);

namespace detail {

// The root command that installs the build dependencies on `family`;
// empty where no recipe is known.
std::vector<std::string> umbrielBuildDependencies(std::string_view family);

}  // namespace detail

}  // namespace nexil::deps
