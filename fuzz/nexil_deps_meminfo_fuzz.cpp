// The compile-job count read from /proc/meminfo, fed any bytes and any
// processor count: always at least one job, never more than the
// processors (when there are any).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/deps/umbriel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int processors = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const int jobs = nexil::deps::umbrielJobs(bytes, processors);
  if (jobs < 1 || (processors >= 1 && jobs > processors)) std::abort();
  return 0;
}
