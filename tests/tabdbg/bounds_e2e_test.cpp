// The bounds of tabdbg's inputs and runs: the size of a command file, and
// --max-time, which ends a run wherever it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "process.hpp"
#include "tabrun/tool/version.hpp"

namespace tabdbg_test {
namespace {

namespace fs = std::filesystem;

// A command file larger than 64 MiB, or one that never ends, is refused as
// a hex source is; 64 MiB exactly is read.
TEST(Bounds, CommandFileSize) {
    TempDir dir;
    const auto sparse = [&](const char* name, off_t size) {
        const int fd = open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    sparse("over.cmd", off_t{64} * 1024 * 1024 + 1);
    sparse("exact.cmd", off_t{64} * 1024 * 1024);
    for (const char* name : {"over.cmd", "/dev/zero"}) {
        const Result r = run_program({TABDBG_BINARY, "--batch", "-x", name}, "", dir.path());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "tabdbg: cannot read '" + std::string(name) + "': larger than 64 MiB\n");
    }
    // Read, though its NUL bytes make a line that is no command.
    const Result r = run_program({TABDBG_BINARY, "--batch", "-x", "exact.cmd"}, "", dir.path());
    EXPECT_EQ(r.err.find("cannot read"), std::string::npos);
    EXPECT_TRUE(r.out.starts_with("tabrun - sc61860")) << r.out.substr(0, 200);
}

// --max-time ends a run that waits in a load (a FIFO with no writer) or
// spends its time in services (hex source loads of a large file that
// includes itself, for ever), with its message and status 4.
TEST(Bounds, MaxTimeEndsARunWhereverItIs) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
    std::string big = ".include:big.hex\n";
    while (big.size() < 4 * 1024 * 1024) big += "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
    dir.write("big.hex", big);
    // Service 2 on "big.hex", again and again.
    dir.write("loads.hex",
              ".addr:2000 .exec:2000\n"
              ":again 84 02 Lcmd DB 50 02 Hcmd DB 78 *send 2D @again\n"
              ":send 05 12 5D 24 DB DD 24 DB DD 59 67 00 38 @sent 43 34\n"
              ":arg 24 DB DD 2F @arg\n"
              ":sent 37\n"
              ":cmd 02 08 'big.hex' 00\n");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h", "fifo"}, {"-h", "loads.hex"}}) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> argv = {TABDBG_BINARY, "--run", "--max-time", "1", "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = run_program(argv, "", dir.path());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 4) << args[1];
        EXPECT_EQ(r.err, "tabdbg: --max-time reached after 1 seconds\n") << args[1];
        EXPECT_TRUE(r.out.starts_with(tabrun::banner)) << args[1];
        EXPECT_LT(took, std::chrono::seconds(2)) << args[1];
    }
    // A bad number of seconds is a usage error.
    for (const char* bad : {"0", "-1", "1x", "", ".5", "1."}) {
        const Result r = run_program({TABDBG_BINARY, "--run", "--max-time", bad});
        EXPECT_EQ(r.status, 2) << bad;
    }
}

}  // namespace
}  // namespace tabdbg_test

namespace tabdbg_test {
namespace {

// A trace file that fails to take the trace says so, as the error of the
// command that ran, and the trace is off from then on.
TEST(Bounds, TraceFileThatFailsSaysSoAndStops) {
    TempDir dir;
    dir.write("prog.hex", ".addr:2000 .exec:2000\n4D 4D 12 5F 02 08 DB DF\n");
    const Result r = run_program({TABDBG_BINARY, "--batch", "-ex", "trace on /dev/full", "-ex",
                                  "step", "-ex", "continue", "--", "-h", "prog.hex"},
                                 "", dir.path());
    EXPECT_EQ(r.err, "trace file \"/dev/full\": write error; trace off\n");
    EXPECT_EQ(r.out.find("PowerOff..exit"), std::string::npos) << "commands stop at the error";
}

}  // namespace
}  // namespace tabdbg_test
