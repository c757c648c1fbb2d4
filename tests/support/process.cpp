/*
 * Starts programs as child processes, feeds and collects their streams, and keeps a temporary
 * directory for their files. run opens three pipes, gives the child's ends to launch, then moves
 * data in one poll loop until both output pipes end, and takes the status from wait_for. launch
 * changes descriptors, signals, limits and environment after the fork, so the changes touch the
 * child alone. A caller of launch must reap the returned pid itself, with wait_for.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tabrun::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabrun-test-XXXXXX");
    // mkdtemp replaces the X characters in the buffer, so pattern holds the directory's real name
    // only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests leave unreadable entries behind; make them removable first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // A directory is visited before the iterator descends into it, so its added owner rights are
    // there when it is opened.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
        // Changing permissions follows a symlink, so links are skipped to leave their targets
        // alone.
        if (!entry.is_symlink(ec)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    write_file(file, bytes);
    return file;
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of file and errors other than EINTR both end here with what was read so far.
            return text;
        }
    }
}

pid_t launch(const Launch& launch) {
    std::vector<std::string> args = launch.program;
    if (args.empty()) args.push_back(TABRUN_BINARY);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    // argv points into the strings of args, so args must not change from here on. Both are built
    // before the fork because allocating in the child would not be async-signal-safe.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec, but for setenv.
    const int null = open("/dev/null", O_RDWR);
    const int fds[3] = {launch.in, launch.out, launch.err};
    int moved[3];
    // Copies at 10 or above keep dup2 from overwriting a source still needed: with out 2 and err
    // 1, copying straight to 1 would lose err. dup2 also leaves close-on-exec off, so run's
    // O_CLOEXEC pipe ends survive as 0 to 2.
    for (int i = 0; i < 3; ++i) moved[i] = fcntl(fds[i] >= 0 ? fds[i] : null, F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) dup2(moved[i], i);
    close_range(3, ~0U, 0);
    if (launch.close_out) close(1);
    if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, and run ignores SIGPIPE in the test process, so
    // the child sets it either way.
    signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, launch.file_size_limit},
                                          std::pair{RLIMIT_AS, launch.address_space_limit}}) {
        const rlimit limit{value, value};
        if (value != RLIM_INFINITY) setrlimit(resource, &limit);
    }
    for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid");
    }
    return status;
}

void wait_for_handler(pid_t pid, int signal) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        std::ifstream file(status);
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            // Bit signal - 1 stands for the signal: SIGTERM, 15, is bit 14.
            if ((mask >> (signal - 1) & 1) != 0) return;
        }
        std::this_thread::yield();
    }
}

Result run(Launch launch, const std::string& input) {
    // A child that ends before it reads all its input must not end the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    launch.in = in[0];
    launch.out = out[1];
    launch.err = err[1];
    const pid_t child = testing::launch(launch);
    // While the test held its own copies of the output write ends, the reads below could not see
    // end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Result result;
    std::size_t written = 0;
    int to_child = in[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    int from_child[2] = {out[0], err[0]};
    while (from_child[0] >= 0 || from_child[1] >= 0) {
        pollfd fds[3] = {
            {from_child[0], POLLIN, 0}, {from_child[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
        // poll skips entries with descriptor -1, which is how closed ends drop out. On EINTR
        // revents stay 0 and the loop polls again.
        if (poll(fds, 3, -1) < 0 && errno != EINTR) throw std::runtime_error("poll");
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            if (from_child[k] < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(from_child[k], buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(from_child[k]);
                from_child[k] = -1;
            }
        }
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A child that has gone gives EPIPE, which ends the feeding but not the collecting of
            // output.
            if ((n < 0 && errno != EINTR) || written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0) close(to_child);
    const int status = wait_for(child);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Result run_program(const std::vector<std::string>& argv, const std::string& input,
                   const std::filesystem::path& dir) {
    Launch launch;
    launch.program = {argv.at(0)};
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.dir = dir;
    return run(std::move(launch), input);
}

}  // namespace tabrun::testing
