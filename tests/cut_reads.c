/* See cut_reads.h. The file is told by its identity, not its path, so that every descriptor open
 * on it counts; the change goes through the path, as the source's own descriptors are read-only. */
#define _GNU_SOURCE
#include "tests/cut_reads.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);
typedef ssize_t (*Pread64Function)(int, void*, size_t, off64_t);
typedef void* (*MmapFunction)(void*, size_t, int, int, int, off_t);
typedef void* (*Mmap64Function)(void*, size_t, int, int, int, off64_t);

/* KvnCutArm moves the state to kArmed, and the one thread that makes the change moves it to kDone,
   where it stays until the next KvnCutArm. */
enum { kDisarmed, kArmed, kDone };

static char gPath[PATH_MAX];
static dev_t gDevice;
static ino_t gInode;
static unsigned long long gAfter;
static long long gTo;
static atomic_int gState = kDisarmed;
static atomic_ullong gHandedOut;

/* The next definition after this object's: the system's, or a sanitizer's in front of it. */
static void* Next(const char* name) {
  /* RTLD_NEXT skips this object's own definition, which would otherwise call itself without end. */
  void* const function = dlsym(RTLD_NEXT, name);
  if (function == NULL) abort();
  return function;
}

/* Each wrapper that expands this gets its own cached pointer. Relaxed order is enough, since
   racing threads look up and store the same address. The memcpy is there because ISO C defines no
   cast from an object pointer to a function pointer. */
#define REAL(type, name)                                             \
  static _Atomic(type) real;                                         \
  type function = atomic_load_explicit(&real, memory_order_relaxed); \
  if (function == NULL) {                                            \
    void* const address = Next(name);                                \
    memcpy(&function, &address, sizeof function);                    \
    atomic_store_explicit(&real, function, memory_order_relaxed);    \
  }

void KvnCutArm(const char* path, unsigned long long after, long long to) {
  struct stat info;
  /* Disarmed first and armed last, so a thread that sees kArmed also sees the path, identity and
     limits stored before it. A null path therefore just disarms. */
  atomic_store(&gState, kDisarmed);
  if (path == NULL || strlen(path) >= sizeof gPath || stat(path, &info) != 0) return;
  strcpy(gPath, path);
  gDevice = info.st_dev;
  gInode = info.st_ino;
  gAfter = after;
  gTo = to;
  atomic_store(&gHandedOut, 0);
  atomic_store(&gState, kArmed);
}

int KvnCutDone(void) {
  return atomic_load(&gState) == kDone;
}

/* Counts bytes, not positions, so reading the same range twice counts twice. */
static void HandedOut(int fd, unsigned long long bytes) {
  struct stat info;
  if (atomic_load(&gState) != kArmed || fd < 0 || fstat(fd, &info) != 0 || info.st_dev != gDevice ||
      info.st_ino != gInode) {
    return;
  }
  /* The fetch returns the old total, hence the second addition: with gAfter 100, two reads of 60
     give 60, which returns, then 120, which goes on. */
  if (atomic_fetch_add(&gHandedOut, bytes) + bytes < gAfter) return;
  int armed = kArmed;
  /* Several threads can pass the limit together, but the exchange lets one through to truncate. A
     failed change aborts, since the test would otherwise run on an unchanged file. */
  if (atomic_compare_exchange_strong(&gState, &armed, kDone) && truncate(gPath, gTo) != 0) {
    abort();
  }
}

/* Runs when the object is loaded; unless all three variables are set, nothing is armed here. */
__attribute__((constructor)) static void ArmFromEnvironment(void) {
  const char* const path = getenv("KVN_CUT_FILE");
  const char* const after = getenv("KVN_CUT_AFTER");
  const char* const to = getenv("KVN_CUT_TO");
  if (path != NULL && after != NULL && to != NULL) {
    KvnCutArm(path, strtoull(after, NULL, 10), strtoll(to, NULL, 10));
  }
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  REAL(PreadFunction, "pread")
  const ssize_t got = function(fd, buffer, count, offset);
  /* Counted after the real read, so the call that reaches the limit still returns its bytes from
     the file as it was. */
  if (got > 0) HandedOut(fd, (unsigned long long)got);
  return got;
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  REAL(Pread64Function, "pread64")
  const ssize_t got = function(fd, buffer, count, offset);
  if (got > 0) HandedOut(fd, (unsigned long long)got);
  return got;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  REAL(MmapFunction, "mmap")
  void* const mapped = function(address, length, protection, flags, fd, offset);
  /* The whole length counts at once, whether or not its pages are ever touched. Anonymous mappings
     have no file behind them and are left out. */
  if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) == 0) HandedOut(fd, length);
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  REAL(Mmap64Function, "mmap64")
  void* const mapped = function(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) == 0) HandedOut(fd, length);
  return mapped;
}
