/*
 * Runs a child program with its three standard streams on pipes, and keeps a test's files in a
 * directory removed along with its object. One poll loop feeds the input and collects both outputs
 * until both reach end of file; only then is the child waited for and its status taken.
 */
#include "process.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tabdbg_test {

Result run_program(const std::vector<std::string>& argv, const std::string& input,
                   const std::filesystem::path& dir) {
    signal(SIGPIPE, SIG_IGN);  // a child that ends before it reads all its input
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must also drop its copy of in[1], or its standard input would never reach end
        // of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end of out or err, reading it would never give end of file and
    // the loop below would not finish.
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
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        poll(fds, to_child >= 0 ? 3 : 2, -1);
        char buffer[65536];
        for (int k = 0; k < 2; ++k) {
            // POLLHUP may come without POLLIN; the read then returns 0, which closes the stream.
            if ((fds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (k == 0 ? out_open : err_open) = false;
                close(fds[k].fd);
            } else {
                (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        // POLLERR means the child no longer reads: the write fails and the rest of the input is
        // dropped.
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
            const ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
        // poll skips a negative descriptor and clears its revents, so a closed stream is not read
        // again.
        if (!out_open) out[0] = -1;
        if (!err_open) err[0] = -1;
    }
    if (to_child >= 0) close(to_child);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 3 gives 3; death by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabdbg-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = path_ / name;
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tabdbg_test
