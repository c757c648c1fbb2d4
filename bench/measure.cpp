// Runs a command several times and prints, over the runs, the shortest
// wall-clock time and the shortest processor time (user and system) in
// seconds and the largest peak resident set in KiB, as
// "<wall seconds> <processor seconds> <kib>". The command's standard output goes to the given file
// (/dev/null, typically); its standard error is left alone.
//
//   bench_measure <runs> <output file> <command> [<argument>...]
//
// Exits with status 1 if the command cannot be started or any run ends with
// a status other than 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_measure <runs> <output file> <command> [<argument>...]\n");
        return 1;
    }
    const int runs = std::atoi(argv[1]);
    double best_wall = 0;
    double best_processor = 0;
    long peak_kib = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
            close(out);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child) return 1;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_measure: %s failed\n", argv[3]);
            return 1;
        }
        const double processor =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (run == 0 || elapsed.count() < best_wall) best_wall = elapsed.count();
        if (run == 0 || processor < best_processor) best_processor = processor;
        if (usage.ru_maxrss > peak_kib) peak_kib = usage.ru_maxrss;
    }
    std::printf("%.6f %.6f %ld\n", best_wall, best_processor, peak_kib);
    return 0;
}
