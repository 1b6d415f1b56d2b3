// Proving files: the digest of a byte string, of a package tree as it lies
// on disk, and the copy of a tree that digests like its source.
#pragma once

#include <string>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub {

// SHA-256 as 64 lower-case hexadecimal digits.
std::string packageDigest(std::string_view bytes);
// Code 6 for a link or other irregular entry, or a file that changed size
// while it was read; other failures code 1 with the system's words.
Result<std::string> treeDigest(const std::string& path);
struct CopyOptions {
  // Every file and directory of the copy flushed to disk before the copy
  // returns, so that a rename that publishes it outlives a power loss.
  bool durable = false;
};

// `destination` must not exist yet.
Result<> copyPackage(const std::string& source, const std::string& destination, const CopyOptions& options = {});

}  // namespace nexil::hub
