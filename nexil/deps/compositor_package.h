// `nexil cli compositor-package`: installs the compositor the user picked
// (Jay, Niri, Umbriel or Hyprland) the way the distribution allows, or says
// what to do where nexil does not install it; and runs or checks the
// Umbriel source build. The setup script calls it, and so does
// `nexil compositor add`.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/deps/attached.h"
#include "nexil/deps/distribution.h"
#include "nexil/deps/privileged.h"
#include "nexil/deps/system.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// `--probe | install PAYLOAD KIND | source-umbriel PAYLOAD |
// umbriel-current PAYLOAD`, PAYLOAD the absolute shell payload directory.
// The children (package managers, sudo, AUR helpers, builds) work on
// `streams`; this command's own lines go to `out` and `err`. 0 done, 1
// after "compositor-package: …" on `err` (or, for umbriel-current, a
// build that is not current), 2 for malformed arguments.
int CompositorPackageCommand(const prebuilt::Context& ctx, std::span<const std::string> args,
                             const Streams& streams, base::proc::Writer& out, base::proc::Writer& err);

// The ways one command run reaches the system.
struct compositorProvider {
  const prebuilt::Context* ctx = nullptr;
  // Query: the real one. Run: the program as the calling user on the
  // command's streams, a non-zero exit an error in Go's words.
  System sys;
  std::function<bool(std::string_view program)> has;  // on PATH
  Privileged privileged;  // root, "%s failed (exit %d)" on a non-zero exit
  base::proc::Writer* out = nullptr;  // progress lines

  bool queryOK(std::string_view program, const std::vector<std::string>& args) const;
  // The compositor of this kind answers its version query (Hyprland 0.55
  // or newer).
  bool available(std::string_view kind) const;
  std::expected<void, std::string> install(const std::string& payload, const std::string& kind,
                                           const Distribution& d) const;
  // The Umbriel packager's APT repository, checked against its pins, and
  // its two packages.
  std::expected<void, std::string> installAPT(const Distribution& d) const;
  // The whole Umbriel source build (umbriel.cpp).
  std::expected<void, std::string> buildUmbriel(const std::string& payload, const std::string& family) const;

 private:
  std::expected<void, std::string> installFedora(const Distribution& d) const;
  std::expected<void, std::string> downloadPinned(const std::string& url, const std::string& file,
                                                  const std::string& pin) const;
};

// The provider of one run: the real queries, user runs and root runs on
// `streams`, progress on `out`. `ctx` and `out` must outlive it.
compositorProvider newCompositorProvider(const prebuilt::Context& ctx, const Streams& streams,
                                         base::proc::Writer& out);

// The Umbriel packager's suite for a release codename (sid whenever the
// system tracks unstable) and the extra `apt-get install` arguments.
struct NoctaliaSuite {
  std::string suite;
  std::vector<std::string> extra;
  bool operator==(const NoctaliaSuite&) const = default;
};
std::expected<NoctaliaSuite, std::string> noctaliaSuite(std::string_view codename, bool unstable);

namespace detail {

// Whether a `Hyprland --version` text names 0.55 or a later release.
bool hyprlandRecentEnough(std::string_view versionText);

// The primary keys' fingerprints of `gpg --show-keys --with-colons`
// output, upper-case; nothing when a primary key comes without one.
std::optional<std::vector<std::string>> primaryFingerprints(std::string_view colons);

}  // namespace detail

}  // namespace nexil::deps
