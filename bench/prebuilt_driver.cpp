// The prebuilt package's extraction and download have no command of their
// own yet; the benchmark scripts run them through this driver:
//
//   prebuilt_driver extract [--no-flush] <archive> <destination> [strip]
//   prebuilt_driver download <url> <directory> <name> <sha256>
//
// fsync is wrapped at link time (-Wl,--wrap=fsync): the calls and the
// time spent in them go to standard error, and --no-flush skips them, so
// that the share of the per-file flush can be told on a disk where it
// costs something. Nothing but this driver is linked that way.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/archive.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/http.h"

namespace {
bool flush = true;
long calls = 0;
std::chrono::nanoseconds spent{0};
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  ++calls;
  if (!flush) return 0;
  auto start = std::chrono::steady_clock::now();
  int r = __real_fsync(fd);
  spent += std::chrono::steady_clock::now() - start;
  return r;
}

namespace {

int usage() {
  std::fputs(
      "usage: prebuilt_driver extract [--no-flush] <archive> <destination> [strip]\n"
      "       prebuilt_driver download <url> <directory> <name> <sha256>\n",
      stderr);
  return 2;
}

int extract(int argc, char** argv) {
  int i = 2;
  if (i < argc && std::string(argv[i]) == "--no-flush") {
    flush = false;
    ++i;
  }
  if (argc - i < 2 || argc - i > 3) return usage();
  std::string archive = argv[i], destination = argv[i + 1];
  int strip = argc - i == 3 ? std::atoi(argv[i + 2]) : 0;
  auto dest = nexil::payload::Root::Open(destination);
  if (!dest) {
    std::fprintf(stderr, "prebuilt_driver: %s\n", dest.error().text.c_str());
    return 1;
  }
  auto got = nexil::prebuilt::extractArchive(nexil::prebuilt::Context(), archive, *dest, strip);
  if (!got) {
    std::fprintf(stderr, "prebuilt_driver: %s\n", got.error().text.c_str());
    return 1;
  }
  std::fprintf(stderr, "entries %zu fsync calls %ld time %.3f s\n", got->size(), calls,
               std::chrono::duration<double>(spent).count());
  return 0;
}

int download(int argc, char** argv) {
  if (argc != 6) return usage();
  auto dir = nexil::payload::Root::Open(argv[3]);
  if (!dir) {
    std::fprintf(stderr, "prebuilt_driver: %s\n", dir.error().text.c_str());
    return 1;
  }
  auto got = nexil::prebuilt::download(nexil::prebuilt::Context(), *dir, argv[2], argv[4], argv[5]);
  if (!got) {
    std::fprintf(stderr, "prebuilt_driver: %s\n", got.error().text.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string word = argv[1];
  if (word == "extract") return extract(argc, argv);
  if (word == "download") return download(argc, argv);
  return usage();
}
