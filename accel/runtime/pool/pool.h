// oneTBB's work-stealing pool, used through its own headers; its library
// is opened on the first call that starts work (runtime.cpp).
#pragma once

#include <string>

namespace accel::pool {

inline constexpr const char kLibrary[] = "libtbb.so.12";

// Why the pool cannot run work, empty where it can; opens the library
// if that has not happened yet.
std::string unavailable();

}  // namespace accel::pool
