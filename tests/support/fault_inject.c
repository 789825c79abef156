// Preloaded into a program (LD_PRELOAD), fails one chosen file system call:
// the Nth call of one kind on a path below a folder, or on a descriptor opened
// below it. Optionally counts the calls of each kind, to know how far to go.
//
//   QM_FAULT_UNDER   folders whose calls count, separated by ':' (none: no call counts)
//   QM_FAULT_CALL    the kind to fail: open read write rename fsync unlink mkdir
//                    truncate stat opendir readdir link
//   QM_FAULT_NTH     which call of that kind fails (1 = the first)
//   QM_FAULT_ERRNO   the error it answers: a name (EIO, ENOSPC, ...) or a number; EIO.
//                    KILL: the process is killed outright instead, before the call
//   QM_FAULT_COUNT   a file each process adds to at exit: "KIND COUNT" lines, then
//                    "fired KIND N WHAT" when the fault was made
//
// glibc's own functions call each other inside the library, so fopen or
// opendir are wrapped themselves; such inner calls are never seen twice.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Kind { kOpen, kRead, kWrite, kRename, kFsync, kUnlink, kMkdir, kTruncate, kStat,
            kOpendir, kReaddir, kLink, kKinds };
static const char* const kNames[kKinds] = {"open", "read", "write", "rename", "fsync", "unlink",
                                            "mkdir", "truncate", "stat", "opendir", "readdir",
                                            "link"};

enum { kMaxRoots = 4, kMaxFds = 1 << 16 };

static struct {
  int ready;
  char roots[kMaxRoots][4096];
  size_t root_len[kMaxRoots];
  int roots_n;
  int kind;  // -1: count only
  long nth;
  int error;  // 0: kill
  char count_file[4096];
} cfg;

static long counts[kKinds];              // atomic
static unsigned char tracked[kMaxFds];   // atomic: descriptor opened below a root
static int fired;                        // atomic
static char fired_what[4200];

// Set while a wrapper runs: whatever it calls passes straight through.
static __thread int inside __attribute__((tls_model("initial-exec")));

#define REAL(ret, name, ...)                                          \
  static ret (*real_##name)(__VA_ARGS__);                             \
  if (!real_##name) real_##name = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name)

static int error_number(const char* s) {
  if (strcmp(s, "KILL") == 0) return 0;
  static const struct { const char* name; int value; } known[] = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM},
      {"ENOENT", ENOENT}, {"EROFS", EROFS}, {"EDQUOT", EDQUOT}, {"EMFILE", EMFILE},
      {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY}, {"EXDEV", EXDEV}, {"EINTR", EINTR}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(s, known[i].name) == 0) return known[i].value;
  int n = atoi(s);
  return n > 0 ? n : EIO;
}

__attribute__((constructor)) static void start(void) {
  const char* under = getenv("QM_FAULT_UNDER");
  const char* call = getenv("QM_FAULT_CALL");
  const char* nth = getenv("QM_FAULT_NTH");
  const char* err = getenv("QM_FAULT_ERRNO");
  const char* count = getenv("QM_FAULT_COUNT");
  if (!under || !*under) return;
  for (const char* p = under; *p && cfg.roots_n < kMaxRoots;) {
    const char* end = strchr(p, ':');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    while (n > 1 && p[n - 1] == '/') --n;
    if (n > 0 && n < sizeof cfg.roots[0]) {
      memcpy(cfg.roots[cfg.roots_n], p, n);
      cfg.roots[cfg.roots_n][n] = 0;
      cfg.root_len[cfg.roots_n++] = n;
    }
    p = end ? end + 1 : p + n;
  }
  cfg.kind = -1;
  for (int k = 0; call && k < kKinds; ++k)
    if (strcmp(call, kNames[k]) == 0) cfg.kind = k;
  cfg.nth = nth ? atol(nth) : 1;
  cfg.error = err ? error_number(err) : EIO;
  if (count) snprintf(cfg.count_file, sizeof cfg.count_file, "%s", count);
  __atomic_store_n(&cfg.ready, 1, __ATOMIC_RELEASE);
}

__attribute__((destructor)) static void finish(void) {
  if (!cfg.ready || !cfg.count_file[0]) return;
  inside = 1;
  char text[8192];
  size_t at = 0;
  for (int k = 0; k < kKinds; ++k)
    at += (size_t)snprintf(text + at, sizeof text - at, "%s %ld\n", kNames[k],
                           __atomic_load_n(&counts[k], __ATOMIC_RELAXED));
  if (__atomic_load_n(&fired, __ATOMIC_ACQUIRE))
    at += (size_t)snprintf(text + at, sizeof text - at, "fired %s %ld %s\n", kNames[cfg.kind],
                           cfg.nth, fired_what);
  int fd = open(cfg.count_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, at) < 0) { /* the sweep sees no counts */ }
  close(fd);
}

static int below_root(const char* path) {
  for (int i = 0; i < cfg.roots_n; ++i) {
    size_t n = cfg.root_len[i];
    if (strncmp(path, cfg.roots[i], n) == 0 && (path[n] == 0 || path[n] == '/')) return 1;
  }
  return 0;
}

static int fd_below(int fd) {
  return fd >= 0 && fd < kMaxFds && __atomic_load_n(&tracked[fd], __ATOMIC_RELAXED);
}

static int path_below(int dirfd, const char* path) {
  if (!path) return 0;
  if (path[0] == '/') return below_root(path);
  if (dirfd != AT_FDCWD) return fd_below(dirfd);
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) && below_root(cwd);
}

static void track(int fd, int below) {
  if (fd >= 0 && fd < kMaxFds) __atomic_store_n(&tracked[fd], (unsigned char)below, __ATOMIC_RELAXED);
}

// Counts a call below a root; answers 1 when it is the one to fail.
static int should_fail(int kind, int below, int fd, const char* path) {
  if (inside || !below || !__atomic_load_n(&cfg.ready, __ATOMIC_ACQUIRE)) return 0;
  long n = __atomic_add_fetch(&counts[kind], 1, __ATOMIC_RELAXED);
  if (kind != cfg.kind || n != cfg.nth) return 0;
  // What it was about: the path, put after its folder's when relative to one.
  size_t len = 0;
  if (fd >= 0 && (!path || path[0] != '/')) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, fired_what, sizeof fired_what - 1);
    len = n > 0 ? (size_t)n : 0;
  }
  if (path && *path)
    snprintf(fired_what + len, sizeof fired_what - len, "%s%s", len ? "/" : "", path);
  else
    fired_what[len] = 0;
  // As a power cut or a kill -9 lands: nothing of the process runs after it.
  if (cfg.error == 0) raise(SIGKILL);
  __atomic_store_n(&fired, 1, __ATOMIC_RELEASE);
  errno = cfg.error;
  return 1;
}

#define FAIL_PATH(kind, dirfd, path, value) \
  if (should_fail(kind, path_below(dirfd, path), dirfd, path)) return value
#define FAIL_FD(kind, fd, value) \
  if (should_fail(kind, fd_below(fd), fd, NULL)) return value

// Runs the real call with wrappers passing through, keeping its errno.
#define PASS(expr)          \
  ({                        \
    int was = inside;       \
    inside = 1;             \
    __auto_type r_ = (expr); \
    int e_ = errno;         \
    inside = was;           \
    errno = e_;             \
    r_;                     \
  })

// --- open ---------------------------------------------------------------------

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

static int opened(int fd, int dirfd, const char* path) {
  if (fd >= 0 && !inside) track(fd, path_below(dirfd, path));
  return fd;
}

#define OPEN_AT(name)                                             \
  int name(int dirfd, const char* path, int flags, ...) {         \
    va_list ap;                                                   \
    va_start(ap, flags);                                          \
    mode_t mode = mode_of(flags, ap);                             \
    va_end(ap);                                                   \
    REAL(int, name, int, const char*, int, ...);                  \
    FAIL_PATH(kOpen, dirfd, path, -1);                            \
    return opened(PASS(real_##name(dirfd, path, flags, mode)), dirfd, path); \
  }
#define OPEN(name)                                                \
  int name(const char* path, int flags, ...) {                    \
    va_list ap;                                                   \
    va_start(ap, flags);                                          \
    mode_t mode = mode_of(flags, ap);                             \
    va_end(ap);                                                   \
    REAL(int, name, const char*, int, ...);                       \
    FAIL_PATH(kOpen, AT_FDCWD, path, -1);                         \
    return opened(PASS(real_##name(path, flags, mode)), AT_FDCWD, path); \
  }
OPEN(open)
OPEN(open64)
OPEN_AT(openat)
OPEN_AT(openat64)

// What _FORTIFY_SOURCE builds call instead.
#define OPEN_CHK(name)                                            \
  int name(const char* path, int flags) {                         \
    REAL(int, name, const char*, int);                            \
    FAIL_PATH(kOpen, AT_FDCWD, path, -1);                         \
    return opened(PASS(real_##name(path, flags)), AT_FDCWD, path); \
  }
OPEN_CHK(__open_2)
OPEN_CHK(__open64_2)

int creat(const char* path, mode_t mode) {
  REAL(int, creat, const char*, mode_t);
  FAIL_PATH(kOpen, AT_FDCWD, path, -1);
  return opened(PASS(real_creat(path, mode)), AT_FDCWD, path);
}

int mkostemps(char* tmpl, int suffix, int flags) {
  REAL(int, mkostemps, char*, int, int);
  FAIL_PATH(kOpen, AT_FDCWD, tmpl, -1);
  return opened(PASS(real_mkostemps(tmpl, suffix, flags)), AT_FDCWD, tmpl);
}

int mkstemp(char* tmpl) {
  REAL(int, mkstemp, char*);
  FAIL_PATH(kOpen, AT_FDCWD, tmpl, -1);
  return opened(PASS(real_mkstemp(tmpl)), AT_FDCWD, tmpl);
}

#define FOPEN(name)                                               \
  FILE* name(const char* path, const char* how) {                 \
    REAL(FILE*, name, const char*, const char*);                  \
    FAIL_PATH(kOpen, AT_FDCWD, path, NULL);                       \
    FILE* f = PASS(real_##name(path, how));                       \
    if (f) opened(fileno(f), AT_FDCWD, path);                     \
    return f;                                                     \
  }
FOPEN(fopen)
FOPEN(fopen64)

int close(int fd) {
  REAL(int, close, int);
  if (!inside) track(fd, 0);
  return real_close(fd);
}

int fclose(FILE* f) {
  REAL(int, fclose, FILE*);
  if (!inside) track(fileno(f), 0);
  return PASS(real_fclose(f));
}

// --- read and write -------------------------------------------------------------

ssize_t read(int fd, void* buf, size_t n) {
  REAL(ssize_t, read, int, void*, size_t);
  FAIL_FD(kRead, fd, -1);
  return PASS(real_read(fd, buf, n));
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t size) {
  REAL(ssize_t, __read_chk, int, void*, size_t, size_t);
  FAIL_FD(kRead, fd, -1);
  return PASS(real___read_chk(fd, buf, n, size));
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(ssize_t, write, int, const void*, size_t);
  FAIL_FD(kWrite, fd, -1);
  return PASS(real_write(fd, buf, n));
}

#define AT_OFFSET(name, kind, buffer)                             \
  ssize_t name(int fd, buffer buf, size_t n, off_t at) {          \
    REAL(ssize_t, name, int, buffer, size_t, off_t);              \
    FAIL_FD(kind, fd, -1);                                        \
    return PASS(real_##name(fd, buf, n, at));                     \
  }
AT_OFFSET(pread, kRead, void*)
AT_OFFSET(pread64, kRead, void*)
AT_OFFSET(pwrite, kWrite, const void*)
AT_OFFSET(pwrite64, kWrite, const void*)

#define VECTOR(name, kind)                                        \
  ssize_t name(int fd, const struct iovec* iov, int n) {          \
    REAL(ssize_t, name, int, const struct iovec*, int);           \
    FAIL_FD(kind, fd, -1);                                        \
    return PASS(real_##name(fd, iov, n));                         \
  }
VECTOR(readv, kRead)
VECTOR(writev, kWrite)

// Copies inside the kernel (std::filesystem::copy_file) count as writes.
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n, unsigned flags) {
  REAL(ssize_t, copy_file_range, int, off64_t*, int, off64_t*, size_t, unsigned);
  FAIL_FD(kWrite, out, -1);
  return PASS(real_copy_file_range(in, in_at, out, out_at, n, flags));
}

#define SENDFILE(name, type)                                      \
  ssize_t name(int out, int in, type* at, size_t n) {             \
    REAL(ssize_t, name, int, int, type*, size_t);                 \
    FAIL_FD(kWrite, out, -1);                                     \
    return PASS(real_##name(out, in, at, n));                     \
  }
SENDFILE(sendfile, off_t)
SENDFILE(sendfile64, off64_t)

// --- names ------------------------------------------------------------------------

int rename(const char* from, const char* to) {
  REAL(int, rename, const char*, const char*);
  FAIL_PATH(kRename, AT_FDCWD, to, -1);
  return PASS(real_rename(from, to));
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(int, renameat, int, const char*, int, const char*);
  FAIL_PATH(kRename, tofd, to, -1);
  return PASS(real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  REAL(int, renameat2, int, const char*, int, const char*, unsigned);
  FAIL_PATH(kRename, tofd, to, -1);
  return PASS(real_renameat2(fromfd, from, tofd, to, flags));
}

int link(const char* from, const char* to) {
  REAL(int, link, const char*, const char*);
  FAIL_PATH(kLink, AT_FDCWD, to, -1);
  return PASS(real_link(from, to));
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(int, linkat, int, const char*, int, const char*, int);
  FAIL_PATH(kLink, tofd, to, -1);
  return PASS(real_linkat(fromfd, from, tofd, to, flags));
}

int unlink(const char* path) {
  REAL(int, unlink, const char*);
  FAIL_PATH(kUnlink, AT_FDCWD, path, -1);
  return PASS(real_unlink(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(int, unlinkat, int, const char*, int);
  FAIL_PATH(kUnlink, dirfd, path, -1);
  return PASS(real_unlinkat(dirfd, path, flags));
}

int rmdir(const char* path) {
  REAL(int, rmdir, const char*);
  FAIL_PATH(kUnlink, AT_FDCWD, path, -1);
  return PASS(real_rmdir(path));
}

int remove(const char* path) {
  REAL(int, remove, const char*);
  FAIL_PATH(kUnlink, AT_FDCWD, path, -1);
  return PASS(real_remove(path));
}

int mkdir(const char* path, mode_t mode) {
  REAL(int, mkdir, const char*, mode_t);
  FAIL_PATH(kMkdir, AT_FDCWD, path, -1);
  return PASS(real_mkdir(path, mode));
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(int, mkdirat, int, const char*, mode_t);
  FAIL_PATH(kMkdir, dirfd, path, -1);
  return PASS(real_mkdirat(dirfd, path, mode));
}

// --- sizes, syncs and looks -------------------------------------------------------

#define FTRUNCATE(name)                                           \
  int name(int fd, off_t size) {                                  \
    REAL(int, name, int, off_t);                                  \
    FAIL_FD(kTruncate, fd, -1);                                   \
    return PASS(real_##name(fd, size));                           \
  }
FTRUNCATE(ftruncate)
FTRUNCATE(ftruncate64)

int truncate(const char* path, off_t size) {
  REAL(int, truncate, const char*, off_t);
  FAIL_PATH(kTruncate, AT_FDCWD, path, -1);
  return PASS(real_truncate(path, size));
}

#define SYNC(name)                                                \
  int name(int fd) {                                              \
    REAL(int, name, int);                                         \
    FAIL_FD(kFsync, fd, -1);                                      \
    return PASS(real_##name(fd));                                 \
  }
SYNC(fsync)
SYNC(fdatasync)
SYNC(syncfs)

#define FSTAT(name, type)                                         \
  int name(int fd, type* st) {                                    \
    REAL(int, name, int, type*);                                  \
    FAIL_FD(kStat, fd, -1);                                       \
    return PASS(real_##name(fd, st));                             \
  }
FSTAT(fstat, struct stat)
FSTAT(fstat64, struct stat64)

#define STAT(name, type)                                          \
  int name(const char* path, type* st) {                          \
    REAL(int, name, const char*, type*);                          \
    FAIL_PATH(kStat, AT_FDCWD, path, -1);                         \
    return PASS(real_##name(path, st));                           \
  }
STAT(stat, struct stat)
STAT(stat64, struct stat64)
STAT(lstat, struct stat)
STAT(lstat64, struct stat64)

#define FSTATAT(name, type)                                       \
  int name(int dirfd, const char* path, type* st, int flags) {    \
    REAL(int, name, int, const char*, type*, int);                \
    if ((flags & AT_EMPTY_PATH) && !*path) {              \
      FAIL_FD(kStat, dirfd, -1);                                  \
    } else {                                                      \
      FAIL_PATH(kStat, dirfd, path, -1);                          \
    }                                                             \
    return PASS(real_##name(dirfd, path, st, flags));             \
  }
FSTATAT(fstatat, struct stat)
FSTATAT(fstatat64, struct stat64)

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  REAL(int, statx, int, const char*, int, unsigned, struct statx*);
  if ((flags & AT_EMPTY_PATH) && !*path) {
    FAIL_FD(kStat, dirfd, -1);
  } else {
    FAIL_PATH(kStat, dirfd, path, -1);
  }
  return PASS(real_statx(dirfd, path, flags, mask, st));
}

// --- folders ----------------------------------------------------------------------

DIR* opendir(const char* path) {
  REAL(DIR*, opendir, const char*);
  FAIL_PATH(kOpendir, AT_FDCWD, path, NULL);
  DIR* d = PASS(real_opendir(path));
  if (d && !inside) track(dirfd(d), path_below(AT_FDCWD, path));
  return d;
}

DIR* fdopendir(int fd) {
  REAL(DIR*, fdopendir, int);
  FAIL_FD(kOpendir, fd, NULL);
  return PASS(real_fdopendir(fd));
}

#define READDIR(name, type)                                       \
  type* name(DIR* d) {                                            \
    REAL(type*, name, DIR*);                                      \
    FAIL_FD(kReaddir, dirfd(d), NULL);                      \
    return PASS(real_##name(d));                                  \
  }
READDIR(readdir, struct dirent)
READDIR(readdir64, struct dirent64)

int closedir(DIR* d) {
  REAL(int, closedir, DIR*);
  if (!inside) track(dirfd(d), 0);
  return PASS(real_closedir(d));
}
