// Term and kanji lookups: the store's rows as the records the commands
// print, and the short display texts made from a term's glossary.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "accel/study/japanese_dictionary/store.h"
#include "accel/study/japanese_dictionary/value.h"

namespace accel::japanese_dictionary {

// Terms written as `query` (and, with `match_reading`, read as it, after
// every written one), then by score and import order; at most `limit`.
Result<Array> terms(Connection& c, std::string_view query, std::int64_t limit, bool match_reading);
// The kanji records of each distinct character of the text, in order of
// first appearance.
Result<Array> kanji(Connection& c, std::string_view text);

// At most 8 distinct, non-empty, white-space-collapsed texts.
std::vector<std::string> display_definitions(const Value& definitions);
// Appends the content of every node of `node` whose data names `role`.
void by_role(const Value& node, std::string_view role, std::vector<const Value*>& out);

}  // namespace accel::japanese_dictionary
