// nexil installing its own executable from the release its pins name: the
// asset's checksum from the pins or from the release's checksum list, the
// executable taken out of the asset through InstallFile, and accepted only
// once it runs and answers exactly the pinned version. A newer nexil
// already in place stays.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// The architecture name of this build as releases name it: amd64 or arm64.
std::string_view cliArch();
// "nexil_linux_<arch>.tar.gz".
std::string cliAssetName();

// The version `<path> cli version` answers (10 s at most), any
// pre-release suffix cut: the one test of whether an executable is a
// working nexil.
std::expected<std::string, Error> cliVersion(const Context& ctx, const std::string& path);

// Installs `<binDir>/nexil` from the release of the pins at `pins`, from
// `releaseBase` when not empty (an absolute directory or a URL; the pins'
// checksums are then not used), else from the forge's release address for
// the pinned version. Plain http:// is accepted for a loopback host only.
std::expected<void, Error> InstallCLI(const Context& ctx, const std::string& pins, const std::string& binDir,
                                      const std::string& releaseBase);

namespace detail {
// The forge's release address for `version`, ending in
// "/nexil-cli/releases/download/v<version>".
std::string forgeReleaseBase(std::string_view version);
}  // namespace detail

}  // namespace nexil::prebuilt
