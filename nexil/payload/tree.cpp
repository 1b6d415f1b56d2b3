/*
 * Opens a payload directory, reads its policy files once and later tells whether it is still what
 * was read. Open resolves the path and lets load fill the tree through the root handle, keeping
 * the raw bytes beside the parsed lists. unchanged compares against those bytes and the device and
 * inode that load recorded, so it needs a tree that loaded.
 */
#include "nexil/payload/tree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nexil::payload {

namespace {

std::string policyPath(std::string_view file) { return "sdata/" + std::string(file); }

}  // namespace

std::expected<Tree, Error> Tree::Open(const std::string& path) {
  std::string given = path.empty() ? std::string(".") : path;
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) return std::unexpected(systemError("realpath", given, errno));
  auto root = Root::Open(resolved);
  if (!root) return std::unexpected(root.error());
  Tree t;
  t.root = std::move(*root);
  t.name = resolved;
  if (auto loaded = t.load(); !loaded) {
    (void)t.Close();
    return std::unexpected(loaded.error());
  }
  return t;
}

std::expected<void, Error> Tree::Close() { return root.Close(); }

std::expected<void, Error> Tree::load() {
  auto st = root.lstat(".");
  if (!st) return std::unexpected(st.error());
  info = *st;
  for (std::string_view file : kPolicyFiles) {
    auto bytes = root.readFile(policyPath(file));
    if (!bytes) return std::unexpected(wrap("runtime payload policy " + std::string(file), bytes.error()));
    policy.insert_or_assign(std::string(file), std::move(*bytes));
  }
  // The loop above stored every name in kPolicyFiles or returned, so these finds cannot miss. The
  // index ties each file to its parser, so reordering that array would feed the JSON to a list
  // parser.
  auto parsed = parseExclusions(policy.find(kPolicyFiles[0])->second);
  if (!parsed) return std::unexpected(parsed.error());
  rules = std::move(*parsed);
  auto rootFiles = list(policy.find(kPolicyFiles[1])->second);
  if (!rootFiles) return std::unexpected(rootFiles.error());
  files = std::move(*rootFiles);
  auto payloadDirs = list(policy.find(kPolicyFiles[2])->second);
  if (!payloadDirs) return std::unexpected(payloadDirs.error());
  dirs = std::move(*payloadDirs);
  return {};
}

std::expected<void, Error> Tree::unchanged() const {
  struct stat now;
  // This looks the path up afresh, since the handle would go on reaching a directory that was
  // moved away.
  if (::stat(name.c_str(), &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
    return std::unexpected(Error{"runtime directory changed meanwhile", 0});
  }
  for (const auto& [file, bytes] : policy) {
    auto again = root.readFile(policyPath(file));
    if (!again || *again != bytes) {
      return std::unexpected(Error{"runtime payload policy changed meanwhile: " + file, 0});
    }
  }
  return {};
}

}  // namespace nexil::payload
