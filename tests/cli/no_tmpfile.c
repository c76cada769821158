/* Loaded with LD_PRELOAD: a file system without unnamed temporary files (NFS, for one). open()
   with O_TMPFILE fails as such a file system makes it fail; everything else is passed on. With
   SLOW_FSYNC_MS set, fsync() and syncfs() first wait that long, as a slow disk does, so that a test can catch
   a save while its temporary file is there. With NO_XATTR set, extended attributes are not
   supported either, and with NO_FOLDER_LOCK a folder cannot be locked, as on some network file
   systems. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

typedef int (*open_function)(const char*, int, ...);

static int refused(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

static int pass_on(const char* name, const char* path, int flags, mode_t mode) {
    open_function next = (open_function)dlsym(RTLD_NEXT, name);
    return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || refused(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (refused(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return pass_on("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) || refused(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (refused(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return pass_on("open64", path, flags, mode);
}

static void slow_flush(void) {
    const char* slow = getenv("SLOW_FSYNC_MS");
    if (slow) {
        const long ms = atol(slow);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
}

int fsync(int fd) {
    slow_flush();
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return next(fd);
}

int syncfs(int fd) {
    slow_flush();
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    return next(fd);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    if (getenv("NO_XATTR")) {
        errno = ENOTSUP;
        return -1;
    }
    ssize_t (*next)(const char*, const char*, void*, size_t) =
        (ssize_t(*)(const char*, const char*, void*, size_t))dlsym(RTLD_NEXT, "lgetxattr");
    return next(path, name, value, size);
}

int flock(int fd, int operation) {
    struct stat st;
    if (getenv("NO_FOLDER_LOCK") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EBADF; /* as an NFS client answers for a folder opened to read */
        return -1;
    }
    int (*next)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    return next(fd, operation);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (getenv("NO_XATTR")) {
        errno = ENOTSUP;
        return -1;
    }
    int (*next)(int, const char*, const void*, size_t, int) =
        (int (*)(int, const char*, const void*, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
    return next(fd, name, value, size, flags);
}

int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    if (getenv("NO_XATTR")) {
        errno = ENOTSUP;
        return -1;
    }
    int (*next)(const char*, const char*, const void*, size_t, int) =
        (int (*)(const char*, const char*, const void*, size_t, int))dlsym(RTLD_NEXT, "lsetxattr");
    return next(path, name, value, size, flags);
}
