// Preloaded into a child process. The first read of a file whose name ends
// in ".fails" gives at most 4 bytes, every later read fails with EIO. It
// stands in for a disk or a network file system that fails part way.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

using Read = ssize_t (*)(int, void*, size_t);
using Write = ssize_t (*)(int, const void*, size_t);

// Looked up when the library is loaded rather than at the first call: a
// signal handler that writes while the process's first write is setting up
// a local static would meet that static half made, which ends the process
// with SIGABRT instead of the signal's own end.
Read real_read = nullptr;
Write real_write = nullptr;
bool hold_saves = false;

__attribute__((constructor)) void look_up_the_real_calls() {
    real_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    real_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    hold_saves = std::getenv("TABRUN_TEST_HOLD_SAVES") != nullptr;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    const Read real = real_read;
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

// With TABRUN_TEST_HOLD_SAVES set, a write into the temporary file of a
// save (".tabrun-*.tmp") waits until a signal ends the process, so that a
// test can stop a save half way.
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    const Write real = real_write;
    if (hold_saves && fd > 2) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char name[4096];
        const ssize_t n = readlink(link, name, sizeof name - 1);
        if (n > 0) {
            name[n] = '\0';
            const char* base = std::strrchr(name, '/');
            base = base != nullptr ? base + 1 : name;
            if (std::strncmp(base, ".tabrun-", 8) == 0 && n >= 4 &&
                std::strcmp(name + n - 4, ".tmp") == 0) {
                for (;;) pause();
            }
        }
    }
    return real(fd, buffer, size);
}
