/*
 * Runs a program in a forked child under chosen conditions and gives the tests helpers for files,
 * pipes and hex source. A test passes a Launch to launch, may hold back with wait_for_handler
 * until a signal would be caught, and collects the pid with wait_for. The handler wait must come
 * first, as it polls the live process and has no other end.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace boundary {

pid_t launch(const Launch& launch) {
    std::vector<std::string> args = launch.program;
    if (args.empty()) args.push_back(TABRUN_BINARY);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    // These pointers lead into args, which must not change again before execv.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    const int null = open("/dev/null", O_RDWR);
    const int fds[3] = {launch.in, launch.out, launch.err};
    int moved[3];
    // Copies at 10 or above keep dup2 from overwriting a descriptor still needed, as with in = 1
    // and out = 0.
    for (int i = 0; i < 3; ++i) moved[i] = fcntl(fds[i] >= 0 ? fds[i] : null, F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) dup2(moved[i], i);
    // Also drops the copies and inherited pipe ends; a write end left open here would keep its
    // reader from seeing the end.
    close_range(3, ~0U, 0);
    if (launch.close_out) close(1);
    // Exit code 126 means the directory failed and 127 that exec did. An empty dir fails too, so
    // callers must set it.
    if (chdir(launch.dir.c_str()) != 0) _exit(126);
    // Ignored signals and the signal mask survive exec, so both are set rather than inherited from
    // the test.
    signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{launch.file_size_limit, launch.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.preload_failing_read) {
        setenv("LD_PRELOAD", FAILING_READ_LIBRARY, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        if (launch.hold_saves) setenv("TABRUN_TEST_HOLD_SAVES", "1", 1);
    }
    execv(argv[0], argv.data());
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
            // Signal n is bit n - 1: SIGINT, 2, is mask 0x2.
            if ((mask >> (signal - 1) & 1) != 0) return;
        }
        std::this_thread::yield();
    }
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabrun-boundary-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // mkdtemp has replaced the XXXXXX in place, so the path is taken only now.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have removed write permission, which would stop the removal; the error code keeps
    // the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

std::string service_program(const std::vector<std::string>& commands, bool then_hang) {
    std::string text = ".addr:2000\n.exec:2000\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The number ties the address halves loaded here to the label written before the command's
        // bytes below.
        const std::string name = "command" + std::to_string(i);
        // X = the command; send it; A = the status; port A = A; OUTA.
        text += "84 02 L" + name + " DB 50 02 H" + name + " DB 78 *sendcmd CC";
        text += then_hang ? "\n" : " 12 5C DB 5D\n";
    }
    // Power off, or loop for ever (JRM to itself).
    text += then_hang ? ":hang 2D @hang\n" : "12 5F 02 08 DB DF\n";
    text +=
        ":sendcmd 05 12 5D 24 DB DD 24 DB DD 59 67 00 38 @sent 43 34\n"
        ":argument 24 DB DD 2F @argument\n"
        ":sent 37\n";
    // The data follows the last return, so execution does not run into it.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        text += ":command" + std::to_string(i) + " " + commands[i] + "\n";
    }
    return text;
}

}  // namespace boundary
