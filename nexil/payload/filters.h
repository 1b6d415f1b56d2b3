// The payload policy as rsync filter rules, and the rules that protect
// what must survive in an installed runtime directory when a payload is
// copied over it.
//
// rsync applies the first rule that matches, so whoever assembles an
// argument list puts the protective rules first, then the policy's
// exclusions, then its includes.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// A payload name as an rsync pattern that matches only itself: backslash,
// `*`, `?` and `[` escaped with a backslash.
std::string escapeFilter(std::string_view text);

// The exclusion policy of `tree` as rsync arguments, one rule an argument,
// relative to the payload subdirectory `subdir` (empty: the whole payload).
// The byte-compiled and cache patterns are perishable ("--filter=-p"), so
// that they never keep alive a directory that a deletion removes.
std::expected<std::vector<std::string>, Error> Filters(const Tree& tree, std::string_view subdir);

// "-a", "--chmod=u+w" and a rule for each link in the existing `target`
// that rsync must neither replace nor delete: links into the Nix store
// anywhere, and with `topOnly` the hub's plugin links under modules/ that
// the payload does not ship. With `topOnly` only the payload directories
// are searched below the top level, since nothing else there is copied.
std::expected<std::vector<std::string>, Error> syncArgs(const Tree& tree, const std::string& target, bool topOnly);

}  // namespace nexil::payload
