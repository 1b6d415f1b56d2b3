/* Preloaded into the fake shell by bench/doctor_perf.sh: maps
 * PERF_MAPS_COUNT one-page regions of alternating protection (so that the
 * kernel cannot merge them) and touches each, so the process's smaps runs
 * to the size of a long-running shell's. */
#include <stdlib.h>
#include <sys/mman.h>

__attribute__((constructor)) static void many_mappings(void) {
  const char* n = getenv("PERF_MAPS_COUNT");
  long count = n ? atol(n) : 0;
  for (long i = 0; i < count; ++i) {
    int prot = (i % 2) ? PROT_READ : PROT_READ | PROT_WRITE;
    char* p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    p[0] = 1;
    mprotect(p, 4096, prot);
  }
}
