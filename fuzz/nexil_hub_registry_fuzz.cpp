// installed.json from arbitrary bytes: loaded or refused without a crash,
// and whatever loads is written and read back as the same records.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nexil/hub/registry.h"

namespace {

const std::string& scratch() {
  // Runs once, on the first call: mkstemp creates the file and replaces the X's in tmpl with its
  // real name, which every later call returns.
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nexil-registry-fuzz-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(scratch().c_str()); });
    return tmpl;
  }();
  return path;
}

void put(std::string_view bytes) {
  std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here turns a failed write into an abort, instead of letting the loader read partial
  // bytes.
  if (!out.flush()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  put(std::string_view(reinterpret_cast<const char*>(data), size));
  auto records = nexil::hub::loadRecordsFile(scratch());
  if (!records) return 0;
  const std::string bytes = nexil::hub::encodeRecords(*records);
  // Overwrites the input, so the second load sees only the encoded form.
  put(bytes);
  auto again = nexil::hub::loadRecordsFile(scratch());
  // Equal records are not enough: encoding them again must also give identical bytes.
  if (!again || *again != *records || nexil::hub::encodeRecords(*again) != bytes) std::abort();
  return 0;
}
