// Shared libraries opened on first need instead of at start-up: the
// accelerator starts many times a minute and most runs decode no image.
#pragma once

#include <dlfcn.h>

namespace accel::pixels::detail {

// Opened with immediate binding and never closed; null when missing.
inline void* open_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// Looks up `name` into `fn`; false when the symbol is missing.
template <class Fn>
bool resolve(void* lib, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace accel::pixels::detail
