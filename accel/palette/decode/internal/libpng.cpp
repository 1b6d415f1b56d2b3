/*
 * Finds a libpng shared library at run time and fills one table of function pointers from it. The
 * first table() call picks the file and resolves every entry point under a once flag; later calls
 * return the same result, null included. The pointer is also published atomically, so that a
 * libpng callback can fetch it without any argument of ours.
 */
#include "accel/palette/decode/internal/libpng.h"

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string_view>

namespace accel::decode::libpng {
namespace {

std::once_flag once;
const LibPng* LIB = nullptr;
std::atomic<const LibPng*> LIB_FOR_CALLBACK{nullptr};

// The wheel's bundled copy: the first listed entry of its libs directory
// with the wheel's libpng name.
std::optional<std::string> wheel_copy(const std::string& site_packages) {
  const std::string dir = site_packages + "/opencv_contrib_python.libs";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    // The view points into the directory entry, so the full path is copied into a string before
    // the directory is closed.
    std::string_view name = e->d_name;
    if (name.starts_with("libpng16-") && name.ends_with(".so.16.58.0")) {
      found = dir + "/" + std::string(name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Looks up one symbol and casts it to the field's own type, so the signature comes from png.h. A
// missing symbol leaves the field null and returns false.
template <class Fn>
bool resolve(void* lib, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

const LibPng* load(const std::optional<std::string>& site_packages) {
  std::optional<std::string> path;
  if (site_packages) path = wheel_copy(*site_packages);
  // The system library is tried only when no wheel copy was found. A copy that is found but cannot
  // be loaded gives null. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* lib = ::dlopen(path ? path->c_str() : "libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  // Static, because callers keep the pointer for the life of the process. The library is never
  // closed after success, as the table points into it.
  static LibPng t;
  // The chain stops at the first missing symbol. A partly filled table is never handed out.
  bool ok = resolve(lib, t.create_read_struct, "png_create_read_struct") &&
            resolve(lib, t.create_info_struct, "png_create_info_struct") &&
            resolve(lib, t.destroy_read_struct, "png_destroy_read_struct") &&
            resolve(lib, t.set_longjmp_fn, "png_set_longjmp_fn") &&
            resolve(lib, t.set_read_fn, "png_set_read_fn") &&
            resolve(lib, t.get_io_ptr, "png_get_io_ptr") &&
            resolve(lib, t.error, "png_error") &&
            resolve(lib, t.read_info, "png_read_info") &&
            resolve(lib, t.get_IHDR, "png_get_IHDR") &&
            resolve(lib, t.set_strip_16, "png_set_strip_16") &&
            resolve(lib, t.set_swap, "png_set_swap") &&
            resolve(lib, t.set_strip_alpha, "png_set_strip_alpha") &&
            resolve(lib, t.set_palette_to_rgb, "png_set_palette_to_rgb") &&
            resolve(lib, t.set_expand_gray_1_2_4_to_8, "png_set_expand_gray_1_2_4_to_8") &&
            resolve(lib, t.set_bgr, "png_set_bgr") &&
            resolve(lib, t.set_gray_to_rgb, "png_set_gray_to_rgb") &&
            resolve(lib, t.set_rgb_to_gray, "png_set_rgb_to_gray") &&
            resolve(lib, t.set_interlace_handling, "png_set_interlace_handling") &&
            resolve(lib, t.read_update_info, "png_read_update_info") &&
            resolve(lib, t.get_rowbytes, "png_get_rowbytes") &&
            resolve(lib, t.read_image, "png_read_image") &&
            resolve(lib, t.read_end, "png_read_end") &&
            resolve(lib, t.get_valid, "png_get_valid") &&
            resolve(lib, t.get_eXIf_1, "png_get_eXIf_1");
  return ok ? &t : nullptr;
}

}  // namespace

const LibPng* table(const std::optional<std::string>& site_packages) {
  // Concurrent first callers wait here until the load has finished, so reading LIB afterwards
  // needs no lock. The argument of later calls is ignored.
  std::call_once(once, [&] {
    LIB = load(site_packages);
    LIB_FOR_CALLBACK.store(LIB, std::memory_order_release);
  });
  return LIB;
}

// Null until the first table() call has finished, and also when that load failed.
const LibPng* for_callback() { return LIB_FOR_CALLBACK.load(std::memory_order_acquire); }

}  // namespace accel::decode::libpng
