// One payload directory (a checkout, an unpacked package or the installed
// runtime directory) opened with the policy it carries in sdata/. The
// policy is read once, at open; an operation that acts on what it found
// asks `unchanged` before it does, instead of holding a lock.
#pragma once

#include <sys/stat.h>

#include <array>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"
#include "nexil/payload/policy.h"
#include "nexil/payload/root.h"

namespace nexil::payload {

// The policy files in sdata/, in the order they are read.
inline constexpr std::array<std::string_view, 3> kPolicyFiles = {
    "runtime-exclusions.json",
    "runtime-root-files.txt",
    "runtime-payload-dirs.txt",
};

class Tree {
 public:
  // The directory at `path` (relative to the working directory, links
  // resolved), with its policy loaded. Nothing stays open on failure.
  static std::expected<Tree, Error> Open(const std::string& path);

  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;

  std::expected<void, Error> Close();

  // The directory is still the one opened, and its policy files hold the
  // bytes loaded.
  std::expected<void, Error> unchanged() const;

  // Reads the policy through the handle; Open's second half.
  std::expected<void, Error> load();

  Root root;
  std::string name;  // absolute, links resolved
  struct stat info {};  // of the directory, taken at load
  exclusions rules;
  std::vector<std::string> files;  // root files, in file order
  std::vector<std::string> dirs;   // payload directories, in file order
  std::map<std::string, std::string, std::less<>> policy;  // bare file name -> bytes read
};

}  // namespace nexil::payload
