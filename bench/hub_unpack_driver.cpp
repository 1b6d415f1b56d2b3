// Unpacks a plugin package the way an install stages it and digests the
// tree it made, for bench/hub_unpack.sh:
//
//   hub_unpack_driver [--no-digest] <package> <destination>
//
// The destination must exist and be empty; the tree digest goes to
// standard output.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/read_file.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/unpack.h"

int main(int argc, char** argv) {
  bool digest = true;
  int i = 1;
  if (i < argc && std::string_view(argv[i]) == "--no-digest") {
    digest = false;
    ++i;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: hub_unpack_driver [--no-digest] <package> <destination>\n");
    return 2;
  }
  auto bytes = base::read_file(argv[i]);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s\n", argv[i]);
    return 1;
  }
  const auto& kind = nexil::hub::findKind("family");
  if (auto r = nexil::hub::unpack(*bytes, argv[i + 1], kind); !r) {
    std::fprintf(stderr, "%s\n", r.error().Msg.c_str());
    return r.error().Code;
  }
  if (!digest) return 0;
  auto d = nexil::hub::treeDigest(argv[i + 1]);
  if (!d) {
    std::fprintf(stderr, "%s\n", d.error().Msg.c_str());
    return d.error().Code;
  }
  std::printf("%s\n", d->c_str());
  return 0;
}
