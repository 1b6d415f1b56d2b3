// Whether this build carries the test hooks (the NEXIL_TEST_HOOKS build
// option): the environment-driven clock, sleep and fault seam. Release
// builds carry none of them.
#pragma once

namespace base {

#ifdef NEXIL_TEST_HOOKS
inline constexpr bool kTestHooks = true;
#else
inline constexpr bool kTestHooks = false;
#endif

}  // namespace base
