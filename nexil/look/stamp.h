// The point in time a look carries: an instant and the UTC offset it was
// written in, kept apart so that a look read back writes and shows its
// time in the offset of the machine that made it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace nexil::look {

struct Time {
  // Go's zero time, 0001-01-01T00:00:00Z, as seconds since the epoch: the
  // time of a look without a readable one.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  std::int64_t seconds = kZeroSeconds;  // since the epoch
  std::int32_t nanos = 0;               // 0 to 999999999
  std::int32_t offset = 0;              // seconds east of UTC

  bool zero() const { return seconds == kZeroSeconds && nanos == 0; }

  // The instant with the local offset it has here.
  static Time Local(base::clock::time_point t);

  // The wall time in the offset as broken-down fields.
  struct Fields {
    std::int64_t year;
    int month, day, hour, minute, second;
  };
  Fields fields() const;

  // "2026-01-05T09:30:12+01:00", "Z" for a zero offset; the fraction cut.
  std::string RFC3339() const;
  // The same with the fraction after a dot, trailing zeros cut, none at
  // all when it is zero.
  std::string RFC3339Nano() const;

  bool operator==(const Time&) const = default;
};

// A time in RFC 3339 form as Go's time.Parse reads it: four-digit year,
// two-digit fields in range (the day in its month), an optional fraction
// of any length (nanoseconds kept), then "Z" or ±hh:mm.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace nexil::look
