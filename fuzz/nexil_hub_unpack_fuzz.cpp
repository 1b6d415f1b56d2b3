// A package's tar stream from arbitrary bytes, gzip-compressed here so the
// fuzzer works on the tar headers themselves: unpacked into a fresh
// directory or refused without a crash, and whatever was written is
// regular files and directories beneath that directory alone.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "nexil/hub/unpack.h"

namespace {

std::string gzip(const std::uint8_t* data, std::size_t size) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&zs, size) + 64, '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = [] {
    std::string t = (fs::temp_directory_path() / "hub-unpack-fuzz-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return fs::path(t);
  }();
  fs::path dest = root / "dest";
  fs::remove_all(root);
  fs::create_directories(dest);
  (void)nexil::hub::unpack(gzip(data, size), dest.string(), nexil::hub::findKind("widget"));
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path() != dest) std::abort();
  }
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    auto s = e.symlink_status();
    if (!fs::is_regular_file(s) && !fs::is_directory(s)) std::abort();
    if ((static_cast<unsigned>(s.permissions()) & 07000) != 0) std::abort();
  }
  fs::remove_all(root);
  return 0;
}
