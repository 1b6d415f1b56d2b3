// Which shipped files the user edited in an installed runtime. Code files
// carry their SHA-256 in the manifest; every other shipped file is
// compared with the blob of the same path in the HEAD commit of the
// checkout the runtime came from, by Git's own object hash of what is
// installed. The checkout is listed once, and only when a file without a
// digest needs it, so a runtime whose manifest lists only code files
// never runs git.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"

namespace nexil::payload {

// One file of the checkout's HEAD tree.
struct gitBlob {
  std::string mode;  // Git's mode text; "120000" is a symbolic link
  std::string id;    // the object name: 40 hex digits (SHA-1) or 64 (SHA-256)
};

// Repository-relative path, exactly as Git prints it, to its blob.
using BlobMap = std::map<std::string, gitBlob, std::less<>>;

// The blobs of `git ls-tree -r -z --full-tree HEAD` in `repository`
// (submodules left out). Nothing, and no error, when `repository` is empty
// or has no `.git`.
std::expected<std::optional<BlobMap>, Error> gitBlobs(const Context& ctx, const std::string& repository);

// The blob records of ls-tree's NUL-separated output.
std::expected<BlobMap, Error> parseTree(std::string_view output);

// A hash state primed with the header of a blob of `size` bytes, of the
// object format that the length of `objectName` tells.
std::expected<std::unique_ptr<Hash>, Error> blobDigest(std::string_view objectName, std::uint64_t size);

// The payload-relative paths of `runtime` that differ from what was
// shipped, in manifest order; empty when nothing does or there is no
// manifest `manifestName`. An empty `repository` finds code files only.
std::expected<std::vector<std::string>, Error> installedModifications(const Context& ctx, const std::string& runtime,
                                                                      std::string_view manifestName,
                                                                      const std::string& repository);

// `runtime-maintenance modifications TARGET REPO`: the list as one JSON
// array and a line feed. `args` are the words after `modifications`.
int modificationCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                        base::proc::Writer& err);

}  // namespace nexil::payload
