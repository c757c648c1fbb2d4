#include "tabrun/tool/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tabrun {

namespace {

// What the handlers reach: set while a ProcessBoundary lives.
FdOutput* signal_output = nullptr;
PendingTemporary* signal_temporaries = nullptr;
const char* write_error_text = nullptr;
std::size_t write_error_size = 0;
const char* time_text = nullptr;
std::size_t time_size = 0;
int time_status = 0;
volatile std::sig_atomic_t time_is_up = 0;

void write_text(int fd, const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n > 0) {
            text += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else {
            return;
        }
    }
}

// SIGINT, SIGTERM, SIGHUP: everything committed reaches standard output,
// then the process ends as the signal ends it.
extern "C" void on_stop_signal(int signal) {
    const int saved = errno;
    signal_temporaries->remove();
    if (signal_output->failed()) write_text(STDERR_FILENO, write_error_text, write_error_size);
    errno = saved;
    signal_output->end_on_signal(signal);
}

// The time limit: the output is written out and the process exits with the
// limit's status. Should a write of the output hold it up (a reader that
// reads nothing), the next tick ends it at once.
extern "C" void on_time_up(int) {
    signal_temporaries->remove();
    if (time_is_up != 0) _exit(time_status);
    time_is_up = 1;
    const itimerval again{{0, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &again, nullptr);
    signal_output->exit_on_signal(time_status, STDERR_FILENO, time_text, time_size);
}

void install(int signal, void (*handler)(int)) {
    struct sigaction old {};
    // A signal ignored by whoever started the program stays ignored.
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // One handler at a time; a failing last write-out raises no SIGPIPE.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE}) sigaddset(&action.sa_mask, s);
    sigaction(signal, &action, nullptr);
}

void restore(int signal) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

long usec_of(const timeval& t) { return t.tv_sec * 1000000L + t.tv_usec; }

timeval timeval_of(long usec) {
    return {usec / 1000000L, static_cast<suseconds_t>(usec % 1000000L)};
}

}  // namespace

ProcessBoundary::ProcessBoundary(const char* program, FdOutput& output, bool sigint_ends)
    : output_(output), write_error_(std::string(program) + ": standard output: write error\n") {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
    // A terminal shows each line as it is made; files and pipes get large blocks.
    if (isatty(output.fd()) == 1) output.set_line_mode(true);
    signal_output = &output;
    signal_temporaries = &temporaries_;
    write_error_text = write_error_.data();
    write_error_size = write_error_.size();
    for (int s : {SIGTERM, SIGHUP}) install(s, on_stop_signal);
    if (sigint_ends) install(SIGINT, on_stop_signal);
}

ProcessBoundary::~ProcessBoundary() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) restore(s);
    signal_output = nullptr;
    signal_temporaries = nullptr;
    time_text = nullptr;
}

void ProcessBoundary::set_sigint_ends(bool ends) {
    if (ends) {
        install(SIGINT, on_stop_signal);
    } else {
        restore(SIGINT);
    }
}

void ProcessBoundary::set_time_limit(double seconds, int status, const std::string& message) {
    time_message_ = message + "\n";
    time_text = time_message_.data();
    time_size = time_message_.size();
    time_status = status;
    install(SIGALRM, on_time_up);
    // At least a microsecond: a zero would disarm the timer.
    const long usec = std::max(1L, std::lround(seconds * 1e6));
    const itimerval once{{0, 0}, timeval_of(usec)};
    setitimer(ITIMER_REAL, &once, nullptr);
}

void ProcessBoundary::pause_time_limit() {
    if (time_text == nullptr || time_paused_) return;
    const itimerval off{};
    itimerval left{};
    setitimer(ITIMER_REAL, &off, &left);
    paused_left_usec_ = std::max(1L, usec_of(left.it_value));
    time_paused_ = true;
}

void ProcessBoundary::resume_time_limit() {
    if (!time_paused_) return;
    const itimerval once{{0, 0}, timeval_of(paused_left_usec_)};
    setitimer(ITIMER_REAL, &once, nullptr);
    time_paused_ = false;
}

int ProcessBoundary::finish(int status) {
    output_.flush();
    if (!output_.failed()) return status;
    write_text(STDERR_FILENO, write_error_.data(), write_error_.size());
    return 1;
}

}  // namespace tabrun
