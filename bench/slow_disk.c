/* slow_disk.c: cc -O2 -shared -fPIC -o slow_disk.so slow_disk.c -ldl
 * A disk whose writes to regular files, renames, fsyncs and truncating
 * opens each take SLOW_US microseconds longer (2000 when unset), for the
 * storm benchmarks: preloaded (LD_PRELOAD) into the programs they run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void pause_disk(void) {
  /* -1 means the variable has not been read yet; after that the delay is kept for the life of the
     process. A value of 0 turns the pause off. */
  static long us = -1;
  if (us < 0) {
    const char* v = getenv("SLOW_US");
    us = v ? atol(v) : 2000;
  }
  if (us > 0) usleep((useconds_t)us);
}

/* Finds the next definition of the function after this library, normally the C library's, and
   keeps it in a static of the wrapper. Calling the plain name instead would enter the wrapper
   again without end. */
#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  struct stat st;
  /* Standard streams are spared by number, and pipes, sockets and terminals by the file type, so
     only writes to regular files slow down. */
  if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) pause_disk();
  return real_write(fd, buf, n);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  pause_disk();
  return real_rename(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
  REAL(renameat);
  pause_disk();
  return real_renameat(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  REAL(renameat2);
  pause_disk();
  return real_renameat2(fromdir, from, todir, to, flags);
}

int fsync(int fd) {
  REAL(fsync);
  pause_disk();
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  pause_disk();
  return real_fdatasync(fd);
}

/* The mode is an optional argument that callers pass only when a file may be created, so the flags
   decide whether it is read at all. */
static mode_t mode_of(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

/* Each parameter list must name its last fixed parameter flags, since va_start and the tests below
   refer to it. The pause comes after the real open, so a failed open or one that does not truncate
   costs nothing extra. */
#define OPEN_LIKE(name, params, args)            \
  int name params {                              \
    REAL(name);                                  \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode_t mode = mode_of(flags, ap);            \
    va_end(ap);                                  \
    int fd = real_##name args;                   \
    if (fd >= 0 && (flags & O_TRUNC)) pause_disk(); \
    return fd;                                   \
  }

/* The 64-bit names are separate symbols that programs built for large files may call, so each
   needs its own wrapper to be slowed. */
OPEN_LIKE(open, (const char* path, int flags, ...), (path, flags, mode))
OPEN_LIKE(open64, (const char* path, int flags, ...), (path, flags, mode))
OPEN_LIKE(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
OPEN_LIKE(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
