/*
 * Takes bytes that an output has buffered and passes them to a stdio stream, a file descriptor or
 * a list of the last lines, and reads input one byte at a time. The descriptor output must also
 * cope with signals: deliver() flags the span in which a write's progress is uncertain, and a
 * handler entering in that span only leaves a request that deliver() carries out afterwards.
 * Outside it, the handler writes out what is pending and ends the process itself.
 */
#include "tabrun/streams.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tabrun {

namespace {

// Waits until `fd` is ready for `events`; false when polling itself fails.
bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, -1);
        // An error or hang-up on the descriptor also counts as ready: the caller's next read or
        // write then reports it.
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// Ends the process as `signal` ends one: the default action, unblocked.
void raise_with_default_action(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A handler runs with its own signal blocked, so without this raise() would only leave the
    // signal pending.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

// Writes the message, as far as the descriptor takes it, and exits.
[[noreturn]] void write_message_and_exit(int fd, const char* message, std::size_t size,
                                         int status) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, message, size);
        if (n > 0) {
            message += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else {
            break;
        }
    }
    // _exit() runs no exit handlers and flushes no stdio buffers, so it may be called from a
    // signal handler, unlike exit().
    _exit(status);
}

}  // namespace

void FileOutput::deliver(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, stream_) != size) mark_failed();
    // Flushed on each delivery, so that a write error shows up here and not at some later call.
    if (std::fflush(stream_) != 0) mark_failed();
}

void FdOutput::deliver(const char* data, std::size_t size) {
    if (gone()) return;
    while (size > 0) {
        // The fences keep the compiler from moving the flag across the write or the count, since a
        // handler on this thread reads both.
        in_write_ = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const ssize_t n = ::write(fd_, data, size);
        const int error = errno;
        if (n > 0) {
            // Counted while in_write_ is still 1. If a write takes 4 of 10 bytes, a handler that
            // finds the flag at 0 sees 6 pending and repeats none.
            mark_delivered(static_cast<std::size_t>(n));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        in_write_ = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Looked at only after the flag is down: an earlier signal has left its request here, a
        // later one is handled wholly in the handler.
        if (deferred_signal_ != 0) {
            // A signal came during that write: now its progress is known.
            write_out_pending();
            raise_with_default_action(deferred_signal_);
            return;
        }
        if (deferred_exit_ != 0) {
            write_out_pending();
            write_message_and_exit(exit_message_fd_, exit_message_, exit_message_size_,
                                   deferred_exit_ - 1);
        }
        if (n > 0) continue;
        if (n < 0 && error == EINTR) continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK) && wait_for(fd_, POLLOUT)) continue;
        // The reader has closed its end: the output is gone, which is kept apart from a failed
        // write.
        if (n < 0 && error == EPIPE) {
            mark_gone();
        } else {
            mark_failed();
        }
        return;
    }
}

// Works on copies of the position and counts nothing as delivered, so a second call would write
// the same bytes again. Callers end the process right after it.
void FdOutput::write_out_pending() noexcept {
    if (gone()) return;
    const char* data = pending_data();
    std::size_t size = pending_size();
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT)) {
        } else {
            return;
        }
    }
}

void FdOutput::end_on_signal(int signal) noexcept {
    const int saved_errno = errno;
    if (in_write_ != 0) {
        // The write under way may have taken bytes that are not yet counted:
        // deliver() finishes and raises the signal. A second one ends at once.
        deferred_signal_ = signal;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        errno = saved_errno;
        return;
    }
    write_out_pending();
    raise_with_default_action(signal);
    errno = saved_errno;
}

void FdOutput::exit_on_signal(int status, int message_fd, const char* message,
                              std::size_t size) noexcept {
    if (in_write_ != 0) {
        exit_message_fd_ = message_fd;
        exit_message_ = message;
        exit_message_size_ = size;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Stored one higher so that status 0 differs from no request: 0 is kept as 1, and
        // deliver() subtracts it again. Set last, once the message fields are in place.
        deferred_exit_ = status + 1;
        return;
    }
    write_out_pending();
    write_message_and_exit(message_fd, message, size, status);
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
        if (n < 0 && errno == EINTR) {
            // The request is looked at only when a signal cuts the read short; other interruptions
            // just read again.
            if (interrupt_requested()) return interrupted;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN)) continue;
        // The end is final, and so is a read error: later calls return -1 without reading, even if
        // a terminal could supply more.
        ended_ = true;
    }
    return -1;
}

// Cuts the text at newlines and carries an unfinished line over to the next delivery. With count_
// 2, "a\nb\nc\nd" leaves the lines b and c, and d in partial_.
void TailOutput::deliver(const char* data, std::size_t size) {
    const std::string_view text(data, size);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        partial_.append(text.substr(start, end - start));
        lines_.push_back(std::move(partial_));
        // A moved-from string has unspecified contents, so it is emptied before reuse.
        partial_.clear();
        if (lines_.size() > count_) lines_.pop_front();
    }
    partial_.append(text.substr(start));
}

std::vector<std::string> TailOutput::lines() {
    flush();
    std::vector<std::string> kept(lines_.begin(), lines_.end());
    if (!partial_.empty() && count_ > 0) kept.push_back(partial_);
    return kept;
}

void TailOutput::clear() {
    // Delivers what is still buffered first; otherwise text printed before the clear would turn up
    // after it.
    flush();
    lines_.clear();
    partial_.clear();
}

}  // namespace tabrun
