#include "tabrun/streams.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tabrun {

namespace {

// Waits until `fd` is ready for `events`; false when polling itself fails.
bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, -1);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

void FileOutput::deliver(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, stream_) != size) mark_failed();
    if (std::fflush(stream_) != 0) mark_failed();
}

void FdOutput::deliver(const char* data, std::size_t size) {
    while (size > 0 && !gone_) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for(fd_, POLLOUT)) continue;
        }
        if (n < 0 && errno == EPIPE) gone_ = true;
        mark_failed();
        return;
    }
}

int FileInput::read_byte() {
    const int c = std::fgetc(stream_);
    return c == EOF ? -1 : c;
}

int FdInput::read_byte() {
    while (!ended_) {
        unsigned char c;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN)) continue;
        ended_ = true;
    }
    return -1;
}

}  // namespace tabrun
