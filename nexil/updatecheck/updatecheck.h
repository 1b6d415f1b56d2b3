// `nexil cli update-check REPO`: where the shell's checkout stands against
// its remote `origin`, as one line of JSON that the setup script and
// `nexil info` read.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::updatecheck {

struct result {
  std::string currentBranch;  // "HEAD" when detached
  std::string remoteBranch;   // the remote branch compared against
  std::string localCommit;    // short hashes
  std::string remoteCommit;
  long long commitsAhead = 0;
  long long commitsBehind = 0;
  // "current", "behind", "ahead", "diverged", or "unknown" when the check
  // stopped early.
  std::string repoRelation = "unknown";
  std::string commitLog;      // when behind: "%h|%s|%cr|%an", one incoming commit a line
  std::string latestMessage;  // when behind: the newest incoming commit's hash and subject
  std::string fetchError;     // left out of the JSON when empty
};

// The members in the order readers know; the counts as numbers.
nlohmann::ordered_json toJSON(const result& r);

struct Checked {
  result found;
  std::optional<prebuilt::Error> error;  // why the check stopped early
};

// Fetches `origin` into the checkout and compares HEAD with the remote
// branch of its name, else `main`, else `master`.
Checked check(const prebuilt::Context& ctx, const std::string& checkout);

// The words after `update-check`: exactly one absolute path. 0 when the
// check went through, 1 when it stopped early or the JSON could not be
// written, 2 for other words.
int Command(const prebuilt::Context& ctx, std::span<const std::string> words, base::proc::Writer& out,
            base::proc::Writer& err);

}  // namespace nexil::updatecheck
