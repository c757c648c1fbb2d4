// tabrun as a child process where a signal or a descriptor matters: stops
// from outside, terminals, failing and non-blocking standard output,
// non-blocking standard input, saves into FIFOs and past the file size
// limit, a file that fails part way, and the size bounds of hex sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "child.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/tool/version.hpp"

namespace boundary {
namespace {

const std::string banner = std::string(tabrun::banner) + "\n";
const std::string write_error = "tabrun: standard output: write error\n";

// The programs that keep tabrun's promises at the process boundary: tabrun
// itself, tabdbg's runner and a tabdbg session that runs the program.
struct Runner {
    const char* name;
    std::vector<std::string> program;
    std::string write_error;
};
const Runner runners[] = {
    {"tabrun", {TABRUN_BINARY}, write_error},
    {"tabdbg_run", {TABDBG_BINARY, "--run", "--"}, "tabdbg: standard output: write error\n"},
    {"tabdbg_batch",
     {TABDBG_BINARY, "--batch", "-ex", "continue", "--"},
     "tabdbg: standard output: write error\n"},
};
std::string runner_name(const ::testing::TestParamInfo<Runner>& info) { return info.param.name; }

// An endless loop at 2000 (JRM to itself), and one that writes 'A' for ever.
constexpr const char* hang = ".addr:2000\n.exec:2000\n:l 2D @l\n";
constexpr const char* endless_outa = ".addr:2000\n.exec:2000\n12 5C 02 41 DB :l 5D 2D @l\n";

struct Pipe {
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fd[0] >= 0) close(fd[0]);
        fd[0] = -1;
    }
    void close_write() {
        if (fd[1] >= 0) close(fd[1]);
        fd[1] = -1;
    }
    int fd[2];
};

int open_or_throw(const std::filesystem::path& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("open " + path.string());
    return fd;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

class ProcessSignals : public ::testing::TestWithParam<Runner> {};

// The banner and the load line are committed but not yet written when the
// signal comes; the process still ends as that signal ends it. The program
// saves a file named "ready", then hangs.
TEST_P(ProcessSignals, StopWritesOutCommittedOutput) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        write_file(dir / "hang.hex", service_program({"03 0A 20 00 00 01 \"ready\" 00"}, true));
        const int out = open_or_throw(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
        const pid_t pid = launch({.args = {"-h", "hang.hex"},
                                  .program = GetParam().program,
                                  .dir = dir.path(),
                                  .out = out});
        close(out);
        while (!std::filesystem::exists(dir / "ready")) std::this_thread::yield();
        kill(pid, signal);
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(read_file(dir / "out"), banner + "load 'hang.hex'\n") << signal;
    }
}

// A signal that comes while a save writes its temporary file removes that
// file: neither the temporary file nor the saved file is left.
TEST_P(ProcessSignals, SaveCutShortLeavesNoTemporaryFile) {
    TempDir dir;
    write_file(dir / "save.hex", service_program({"03 0C 20 00 00 01 \"slow.bin\" 00"}));
    const pid_t pid = launch({.args = {"-h", "save.hex"},
                              .program = GetParam().program,
                              .dir = dir.path(),
                              .environment = failing_reads(true)});
    const auto temporary = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".tmp") return true;
        }
        return false;
    };
    while (!temporary()) std::this_thread::yield();
    kill(pid, SIGTERM);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(temporary());
    EXPECT_FALSE(std::filesystem::exists(dir / "slow.bin"));
}

INSTANTIATE_TEST_SUITE_P(ProcessRunners, ProcessSignals, ::testing::ValuesIn(runners), runner_name);

// A trace of a hang written to a file: after Ctrl-C the file holds the
// banner, the load line and whole trace lines only, the last one included.
TEST(ProcessSignal, SigintWhileTracingKeepsEveryCommittedLine) {
    TempDir dir;
    write_file(dir / "hang.hex", hang);
    const int out = open_or_throw(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = launch({.args = {"-t1", "-h", "hang.hex"}, .dir = dir.path(), .out = out});
    close(out);
    wait_for_handler(pid, SIGINT);
    // Several blocks are out, and the next one is being filled.
    while (std::filesystem::file_size(dir / "out") < 3 * 131072) std::this_thread::yield();
    kill(pid, SIGINT);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);

    const std::string text = read_file(dir / "out");
    const std::string head = banner + "load 'hang.hex'\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string line = "2000: 2d 01     (2) p:00 q:00 r:00 dp:0000 f:00 JRM\n";
    const std::string trace = text.substr(head.size());
    ASSERT_GT(trace.size(), 3 * 131072u);
    EXPECT_NE(text.size() % 131072, 0u) << "only whole blocks were written";
    ASSERT_EQ(trace.size() % line.size(), 0u) << "a line was cut";
    for (std::size_t at = 0; at < trace.size(); at += line.size()) {
        ASSERT_EQ(trace.compare(at, line.size(), line), 0) << "at byte " << at;
    }
}

class ProcessTerminal : public ::testing::TestWithParam<Runner> {};

// On a terminal the banner and the load line appear at once, before the
// program ends (this one never does).
TEST_P(ProcessTerminal, LinesAppearAsTheyAreMade) {
    TempDir dir;
    write_file(dir / "hang.hex", hang);
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    const pid_t pid = launch({.args = {"-h", "hang.hex"},
                              .program = GetParam().program,
                              .dir = dir.path(),
                              .out = slave});
    close(slave);
    const std::string expected = banner + "load 'hang.hex'\n";
    std::string seen;
    while (seen.size() < expected.size()) {
        char buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    kill(pid, SIGKILL);
    wait_for(pid);
    close(master);
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(ProcessRunners, ProcessTerminal, ::testing::ValuesIn(runners),
                         runner_name);

class ProcessFailingOutput : public ::testing::TestWithParam<Runner> {};

// A standard output on /dev/full, or closed: one line on standard error and
// status 1, never a success. A closed descriptor 1 is not taken over by a
// file that the program opens meanwhile (the save).
TEST_P(ProcessFailingOutput, IsReportedOnceAndFails) {
    TempDir dir;
    write_file(dir / "prog.hex",
               service_program({"00 00", "03 09 20 00 00 01 \"went\" 00", "00 00"}));
    for (const bool closed : {false, true}) {
        const int full = open_or_throw("/dev/full", O_WRONLY);
        Pipe err;
        Launch run{.args = {"-h", "prog.hex"},
                   .program = GetParam().program,
                   .dir = dir.path(),
                   .out = full,
                   .err = err.fd[1],
                   .close_out = closed};
        const pid_t pid = launch(run);
        close(full);
        err.close_write();
        EXPECT_EQ(read_all(err.fd[0]), GetParam().write_error) << closed;
        EXPECT_TRUE(exited_with(wait_for(pid), 1)) << closed;
        EXPECT_TRUE(std::filesystem::exists(dir / "went")) << closed;
        std::filesystem::remove(dir / "went");
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessRunners, ProcessFailingOutput, ::testing::ValuesIn(runners),
                         runner_name);

// A failing OUTA does not stop the program: its save after it is made.
TEST(ProcessOutput, FullDeviceLetsTheProgramGoOn) {
    TempDir dir;
    write_file(dir / "prog.hex", service_program({"00 00", "03 09 20 00 00 01 \"went\" 00"}));
    const int full = open_or_throw("/dev/full", O_WRONLY);
    const pid_t pid = launch({.args = {"-h", "prog.hex"}, .dir = dir.path(), .out = full});
    close(full);
    EXPECT_TRUE(exited_with(wait_for(pid), 1));
    EXPECT_TRUE(std::filesystem::exists(dir / "went"));
}

struct GoneCase {
    const char* name;
    const char* program;
    const char* trace;
};

class ProcessReaderGone : public ::testing::TestWithParam<Runner> {};

// With SIGPIPE ignored, a closed pipe ends the run at once: console output
// in the fastest loop, and a trace.
TEST_P(ProcessReaderGone, EndsTheRunWithStatus1) {
    for (const GoneCase& c :
         {GoneCase{"console", endless_outa, "-l2000"}, GoneCase{"trace", hang, "-t1"}}) {
        TempDir dir;
        write_file(dir / "prog.hex", c.program);
        Pipe out;
        Pipe err;
        out.close_read();
        const pid_t pid = launch({.args = {c.trace, "-h", "prog.hex"},
                                  .program = GetParam().program,
                                  .dir = dir.path(),
                                  .out = out.fd[1],
                                  .err = err.fd[1],
                                  .ignore_sigpipe = true});
        out.close_write();
        err.close_write();
        EXPECT_EQ(read_all(err.fd[0]), GetParam().write_error) << c.name;
        EXPECT_TRUE(exited_with(wait_for(pid), 1)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(ProcessRunners, ProcessReaderGone, ::testing::ValuesIn(runners),
                         runner_name);

// A non-blocking pipe that fills up is waited on: the reader gets every byte
// that a run into a file gets.
TEST(ProcessOutput, NonBlockingPipeLosesNothing) {
    TempDir dir;
    write_file(dir / "prog.hex", service_program(std::vector<std::string>(40, "00 00")));
    const Launch run{.args = {"-t3", "-h", "prog.hex"}, .dir = dir.path()};

    Launch to_file = run;
    to_file.out = open_or_throw(dir / "reference", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(exited_with(wait_for(launch(to_file)), 0));
    close(to_file.out);
    const std::string reference = read_file(dir / "reference");
    ASSERT_GT(reference.size(), 4 * 65536u);

    Pipe out;
    fcntl(out.fd[1], F_SETFL, fcntl(out.fd[1], F_GETFL) | O_NONBLOCK);
    Launch to_pipe = run;
    to_pipe.out = out.fd[1];
    const pid_t pid = launch(to_pipe);
    out.close_write();
    // Let the pipe fill before reading, until the writer has met EAGAIN and
    // waits (or has ended without waiting).
    for (;;) {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string wchan = read_file(proc + "/wchan");
        const std::string stat = read_file(proc + "/stat");
        if (wchan.find("poll") != std::string::npos) break;
        if (stat.find(") Z") != std::string::npos) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(read_all(out.fd[0]), reference);
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
}

// INA on a non-blocking standard input waits for the next byte: the second
// line is sent only once the first has come back.
TEST(ProcessInput, NonBlockingStdinWaits) {
    TempDir dir;
    write_file(dir / "echo.hex",
               ".addr:2000\n.exec:2000\n12 5C :next 4C 67 FF 38 @done DB 5D 2D @next\n"
               ":done 12 5F 02 08 DB DF\n");
    Pipe in;
    Pipe out;
    fcntl(in.fd[0], F_SETFL, fcntl(in.fd[0], F_GETFL) | O_NONBLOCK);
    const pid_t pid =
        launch({.args = {"-h", "echo.hex"}, .dir = dir.path(), .in = in.fd[0], .out = out.fd[1]});
    in.close_read();
    out.close_write();
    const std::string first = banner + "load 'echo.hex'\none\n";
    ASSERT_EQ(write(in.fd[1], "one\n", 4), 4);
    std::string seen;
    while (seen.size() < first.size()) {
        char buffer[256];
        const ssize_t n = read(out.fd[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(seen, first);
    ASSERT_EQ(write(in.fd[1], "two\n", 4), 4);
    in.close_write();
    EXPECT_EQ(read_all(out.fd[0]), "two\nPowerOff..exit\n");
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
}

// Starts tabrun on a program that saves a hex dump of all memory into the
// FIFO "fifo" of `dir`, its output into `out`, and waits until the first
// bytes of the dump can be read. Gives the FIFO's reader, not blocking, and
// the process.
std::pair<int, pid_t> start_fifo_dump(const TempDir& dir, Pipe& out) {
    write_file(dir / "prog.hex", service_program({"04 09 00 00 FF FF \"fifo\" 00"}));
    if (mkfifo((dir / "fifo").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
    const int reader = open_or_throw(dir / "fifo", O_RDONLY | O_NONBLOCK);
    const pid_t pid = launch({.args = {"-h", "prog.hex"}, .dir = dir.path(), .out = out.fd[1]});
    out.close_write();
    pollfd p{reader, POLLIN, 0};
    while (poll(&p, 1, -1) < 1 || (p.revents & POLLIN) == 0) {
    }
    return {reader, pid};
}

// A hex dump of all memory into a FIFO whose reader leaves after a few
// bytes: "write error" and 02, not a death by SIGPIPE.
TEST(ProcessSaves, FifoWhoseReaderLeavesIsAWriteError) {
    TempDir dir;
    Pipe out;
    const auto [reader, pid] = start_fifo_dump(dir, out);
    char some[16];
    ASSERT_GT(read(reader, some, sizeof some), 0);
    close(reader);
    EXPECT_EQ(read_all(out.fd[0]), banner + "load 'prog.hex'\nwrite error\n\x02PowerOff..exit\n");
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
}

// A SIGPIPE that another process sends while a save writes is not the
// save's to take away: the process ends by it, as it would a moment later.
// The save to a FIFO cannot end while the test reads nothing, so the kill
// lands inside it.
TEST(ProcessSaves, SigpipeFromAnotherProcessDuringASaveEndsTheProcess) {
    TempDir dir;
    Pipe out;
    const auto [reader, pid] = start_fifo_dump(dir, out);
    ASSERT_EQ(kill(pid, SIGPIPE), 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    const std::string dump = read_all(reader);
    close(reader);
    EXPECT_GT(dump.size(), std::size_t{65536}) << "the save went on to its end";
    read_all(out.fd[0]);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// Past `ulimit -f`: "write error" and 02, not a death by SIGXFSZ; the old
// file survives whole and no temporary file is left.
TEST(ProcessSaves, FileSizeLimitKeepsTheOldFile) {
    TempDir dir;
    TempDir output;
    write_file(dir / "prog.hex", service_program({"03 0C 20 00 10 00 \"big.bin\" 00"}));
    write_file(dir / "big.bin", "old");
    const int out = open_or_throw(output / "out", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = launch(
        {.args = {"-h", "prog.hex"}, .dir = dir.path(), .out = out, .file_size_limit = 1024});
    close(out);
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
    EXPECT_EQ(read_file(output / "out"),
              banner + "load 'prog.hex'\nwrite error\n\x02PowerOff..exit\n");
    EXPECT_EQ(read_file(dir / "big.bin"), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// Service 1 on a file that fails after its first bytes answers 02 and
// leaves memory as it was; service 3 then saves those four bytes.
TEST(ProcessLoads, ReadErrorLeavesMemoryUntouched) {
    TempDir dir;
    write_file(dir / "prog.hex", service_program({"01 0A 30 00 \"x.fails\" 00",
                                                  "03 0E 30 00 00 04 \"after.bin\" 00"}) +
                                     ".addr:3000 'ZZZZ'\n");
    write_file(dir / "x.fails", "ABCDEFGH");
    Pipe out;
    const pid_t pid = launch({.args = {"-h", "prog.hex"},
                              .dir = dir.path(),
                              .out = out.fd[1],
                              .environment = failing_reads()});
    out.close_write();
    EXPECT_EQ(read_all(out.fd[0]), banner + "load 'prog.hex'\n\x02\x01PowerOff..exit\n");
    EXPECT_TRUE(exited_with(wait_for(pid), 0));
    EXPECT_EQ(read_file(dir / "after.bin"), "ZZZZ");
}

// A hex source larger than 64 MiB (a sparse file), or one that never ends,
// counts as a file that cannot be read; 64 MiB exactly is read.
TEST(ProcessLoads, HexSourceSizeBound) {
    TempDir dir;
    const auto sparse = [&](const char* name, off_t size) {
        const int fd = open_or_throw(dir / name, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    sparse("over.hex", off_t{64} * 1024 * 1024 + 1);
    sparse("exact.hex", off_t{64} * 1024 * 1024);
    const auto run = [&](const char* name) {
        Pipe out;
        const pid_t pid = launch({.args = {"-h", name, "-x"}, .dir = dir.path(), .out = out.fd[1]});
        out.close_write();
        std::string text = read_all(out.fd[0]);
        return std::pair{text, wait_for(pid)};
    };
    const std::string usage = std::string(tabrun::usage) + "\n";
    for (const char* name : {"over.hex", "/dev/zero"}) {
        const auto [text, status] = run(name);
        EXPECT_EQ(text, banner + "'" + name + "' open error\n") << name;
        EXPECT_TRUE(exited_with(status, 1)) << name;
    }
    const auto [text, status] = run("exact.hex");
    EXPECT_EQ(text, banner + "load 'exact.hex'\n" + usage);
}

}  // namespace
}  // namespace boundary
