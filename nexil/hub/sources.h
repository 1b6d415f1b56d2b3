// Catalogue sources: an index fetched from a URL or a local file, checked,
// and its last good copy kept in one cache file per source; with the hub's
// one downloader (Env::fetch) and its one file writer (writeAtomic).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"

namespace nexil::hub {

inline constexpr std::int64_t kIndexLimit = 2 * 1024 * 1024;

// The status row of one source. (Members as the JSON keys: a member named
// `Source` cannot live in a struct of that name.)
struct Source {
  std::string source;  // as configured
  std::string url;     // toURL(source)
  std::int64_t fetched = 0;
  std::string error;
  std::int64_t count = 0;
  std::string name;
  // Every key, in this order.
  nlohmann::ordered_json toJSON() const;
};

struct Index {
  std::string Name, Home, Base;
  std::vector<Item> Items;  // the object entries of `items`, in order
  std::vector<Pull> Pulled;
};

struct CacheFile {
  std::int64_t fetched = 0;
  std::string url;
  std::string index;  // the fetched document's bytes
  std::string error;  // omitted when empty
};

struct Cached {
  CacheFile file;
  Index index;
};

// One JSON document as Go decodes it into `any` (a byte-order mark, bytes
// after the value and malformed text refuse); nothing when it does not.
std::optional<nlohmann::json> decodeDocument(std::string_view bytes);
// Nothing unless a JSON object with `schema` the number 1 and `items` a list.
std::optional<Index> parseIndex(std::string_view bytes);
// The index's `blocked`: entries with an empty id or reason dropped.
std::vector<Pull> parsePulls(const nlohmann::json& value);
// The reference resolved against the base URL (RFC 3986); the reference
// unchanged when either does not parse.
std::string join(std::string_view base, std::string_view reference);
// A ".hub-write-" sibling, mode 0644, flushed, renamed over `path`.
Result<> writeAtomic(const std::string& path, std::string_view bytes);

}  // namespace nexil::hub
