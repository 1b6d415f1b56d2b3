// The completion's registry reader against ipc::Load: on any input both
// must agree on whether the file loads and, when it does, on every field.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nexil/complete/registry_reader.h"

namespace {

// Targets and functions are compared by position, so the same entries in another order count as
// different. The size checks come before each loop because the index taken from one side is also
// used on the other.
bool same(const nexil::ipc::Registry& a, const nexil::ipc::Registry& b) {
  if (a.Schema != b.Schema || a.Aliases != b.Aliases || a.byName != b.byName) return false;
  if (a.Targets.size() != b.Targets.size()) return false;
  for (size_t i = 0; i < a.Targets.size(); ++i) {
    const auto &x = a.Targets[i], &y = b.Targets[i];
    if (x.Name != y.Name || x.Family != y.Family || x.Description != y.Description || x.Example != y.Example) {
      return false;
    }
    if (x.Functions.size() != y.Functions.size()) return false;
    for (size_t j = 0; j < x.Functions.size(); ++j) {
      const auto &f = x.Functions[j], &g = y.Functions[j];
      if (f.Name != g.Name || f.Args != g.Args || f.Description != g.Description || f.Values != g.Values) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One memory file serves every input; the /proc path lets Load, which takes a path, open it by
  // name.
  static int fd = memfd_create("ipc.json", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Emptying the file first matters when inputs shrink: after 10 bytes, a 4-byte input would
  // otherwise keep 6 old ones. Writing at offset 0 ignores the descriptor's position.
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  auto want = nexil::ipc::Load(path);
  auto got = nexil::complete::ReadRegistry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (want.has_value() != got.has_value()) {
    std::fprintf(stderr, "ipc::Load %s, the reader %s\n", want ? "loads" : want.error().message.c_str(),
                 got ? "loads" : "does not");
    abort();
  }
  // Both outcomes agree by now, so a value in got means want holds one too.
  if (got && !same(*got, *want)) abort();
  return 0;
}
