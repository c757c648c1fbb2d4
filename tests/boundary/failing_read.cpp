// Preloaded into a child process: the first read of a file whose name ends
// in ".fails" gives at most 4 bytes, every later read fails with EIO. It
// stands in for a disk or a network file system that fails part way.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool fails(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n < 6) return false;
    return std::memcmp(name + n - 6, ".fails", 6) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    static int reads_of[1024];
    if (fd >= 0 && fd < 1024 && fails(fd)) {
        if (reads_of[fd]++ > 0) {
            errno = EIO;
            return -1;
        }
        if (size > 4) size = 4;
    }
    return real(fd, buffer, size);
}
