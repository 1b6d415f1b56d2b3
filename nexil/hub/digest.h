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
  // Each file's way to the disk started as soon as it is copied, so that a
  // flushTree of the copy later finds little left to wait for.
  bool writeback = false;
};

// `destination` must not exist yet.
Result<> copyPackage(const std::string& source, const std::string& destination, const CopyOptions& options = {});

// Every file and directory of the tree at `path` (links not followed)
// flushed to disk, several at once so that the file system can commit
// them together: a rename that publishes the tree then outlives a power
// loss. The first failure in walk order is returned.
Result<> flushTree(const std::string& path);

}  // namespace nexil::hub
