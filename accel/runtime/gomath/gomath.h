// Double-precision exp, log, pow, atan and ldexp computed step by step as
// the earlier generators computed them on x86-64, so that palettes and
// themes solved with them come out bit for bit the same. Not a math
// library's functions: those round differently in the last bit.
#pragma once

#include <cstdint>

namespace accel::gomath {

double exp(double x);
double log(double x);
double pow(double x, double y);
double atan(double x);
// atan for x > 0.
double satan(double x);
double ldexp(double frac, std::int32_t exp);

// Whether exp takes its fused multiply-add path: decided on the first call
// from what the processor and the operating system offer, then kept.
bool use_fma();

#ifdef NEXIL_TEST_HOOKS
// Forces exp's path for the rest of the process (tests of both paths on
// one machine).
void force_fma_for_test(bool on);
#endif

}  // namespace accel::gomath
