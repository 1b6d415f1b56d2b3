#include "accel/runtime/pool/pool.h"

#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace accel::pool {
namespace {

bool library_mapped() {
  bool found = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, kLibrary)) *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

// First in the file, so that it runs before anything here used the pool,
// whether the tests run one per process or all in one.
TEST(Pool, TheLibraryIsOpenedByTheFirstWorkAndNotBefore) {
  EXPECT_FALSE(library_mapped());
  std::atomic<long> sum{0};
  tbb::parallel_for(tbb::blocked_range<long>(0, 1000), [&](const tbb::blocked_range<long>& r) {
    for (long i = r.begin(); i != r.end(); ++i) sum += i;
  });
  EXPECT_EQ(sum.load(), 999L * 1000 / 2);
  EXPECT_TRUE(library_mapped());
  EXPECT_EQ(unavailable(), "");
}

// The calls the thumbnailer makes: a limit on the pool, an arena of a
// given size, work split to single items, a task group cancelled early.
TEST(Pool, ArenasLimitsGroupsAndCancellationRunOnTheLibrary) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 3);
  tbb::task_arena arena(3);
  EXPECT_EQ(arena.max_concurrency(), 3);
  std::vector<int> done(200, 0);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, done.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) done[i] = static_cast<int>(i) + 1;
        },
        tbb::simple_partitioner());
  });
  std::vector<int> want(done.size());
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(done, want);

  tbb::task_group group;
  std::atomic<int> ran{0};
  group.run([&] { ++ran; });
  group.wait();
  EXPECT_EQ(ran.load(), 1);
  group.cancel();
  EXPECT_EQ(group.wait(), tbb::task_group_status::canceled);
}

}  // namespace
}  // namespace accel::pool
