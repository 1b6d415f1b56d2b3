// The registry of installed items, <State>/installed.json: its records,
// validation, writing, the token that names one state of the file, and
// two questions about the shell links of plugins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"
#include "nexil/hub/reach.h"

namespace nexil::hub {

struct Record {
  std::string Kind;
  std::string Version;
  std::int64_t VersionEpoch = 0;  // written when not 0
  std::string SHA256;
  std::string Source;
  std::string Name;
  std::string Path;
  std::string Installed;  // RFC 3339 with nanoseconds, local time
  std::string Provides;   // written when not empty
  std::vector<std::string> Requires, Authors;  // written when not empty
  std::string Page;                            // written when not empty
  std::optional<nexil::hub::Reach> Reach;
  bool operator==(const Record&) const = default;
};

// The record's members in table order.
nlohmann::ordered_json recordJSON(const Record& record);
// The bytes saveRecords writes.
std::string encodeRecords(const std::map<std::string, Record>& records);
// The records of the file at `path` (none when it does not exist), or of
// its bytes.
Result<std::map<std::string, Record>> loadRecordsFile(const std::string& path);
Result<std::map<std::string, Record>> decodeRecords(std::string_view bytes);

}  // namespace nexil::hub
