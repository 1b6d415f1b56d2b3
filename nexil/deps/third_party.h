// `nexil cli third-party`: outside files that no package manager supplies
// (single files, a font out of an archive, unpacked source archives and
// programs of the user's own), fetched by the setup script through the
// same checksum-verified, change-safe installs as the pinned prebuilt
// parts. Everything it writes lies where the user may write; it never
// elevates.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// The words after `cli third-party`:
//   file URL SHA256 TARGET [MEMBER [MEMBER_SHA256]]
//   font URL SHA256 TARGET CONTENT_SHA256
//   archive URL SHA256 TARGET STRIP
//   binary NAME VERSION URL SHA256 [MEMBER]
// or `--probe` alone. 0 on success with nothing printed, 1 after a
// "third-party: …" line on `err`, 2 for arguments of no form.
int ExternalCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err);

// A program name that can be a file in the bin home and a provider marker:
// an ASCII letter or digit, then letters, digits and `_ . + @ -`.
bool validBinaryName(std::string_view name);

}  // namespace nexil::deps
