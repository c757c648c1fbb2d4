// Hex sources on the command line and at start-up: "sysinit", -h, the order
// of -e, -h and -t8, open errors, the bundled example and the allocation
// failure, as a user sees them.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

// Prints its letter with OUTA, then switches the machine off.
std::string prints(char letter) {
    return "12 5C 02 '" + std::string(1, letter) + "' DB 5D 12 5F 02 08 DB DF";
}
const std::string power_off = "PowerOff..exit\n";

class HexSourceCli : public ScratchDir {};

TEST_F(HexSourceCli, SysinitLoadsSilentlyBeforeTheArguments) {
    write_file("sysinit", ":start .org:1\n.addr:2000 " + prints('A') + "\n.addr:3000 " +
                              prints('B') + "\n.exec:2000\n");
    write_file("b.hex", ".exec:3000\n");
    write_file("low.hex", ".addr:1000 :off 12 5F 02 08 DB DF .exec:1000\n");
    const std::string errors = "command '.org:1' error\ncommand '.org:1' error\n";
    // Unknown directives are reported even in a silent load.
    RunResult r = run({});
    EXPECT_EQ(r.out, banner() + errors + "A" + power_off);
    EXPECT_EQ(r.status, 0);
    // The arguments come after it: a later .exec: or -e replaces its pc.
    r = run({"-h", "b.hex"});
    EXPECT_EQ(r.out, banner() + errors + "load 'b.hex'\nB" + power_off);
    r = run({"-e3000"});
    EXPECT_EQ(r.out, banner() + errors + "B" + power_off);
    // -t8 comes too late for sysinit: the table shows the labels of low.hex alone.
    r = run({"-t8", "-h", "low.hex"});
    EXPECT_EQ(r.out, banner() + errors + "off              1000\nload 'low.hex'\n" + power_off);
    // A directory named sysinit is skipped without a message.
    std::filesystem::remove(path("sysinit"));
    std::filesystem::create_directory(path("sysinit"));
    r = run({"-hlow.hex"});
    EXPECT_EQ(r.out, banner() + "load 'low.hex'\n" + power_off);
    EXPECT_EQ(r.err, "");
}

TEST_F(HexSourceCli, ArgumentsTakeEffectInTheirOrder) {
    write_file("ab.hex",
               ".addr:2000 " + prints('A') + "\n.addr:3000 " + prints('B') + " .exec:3000\n");
    write_file("-t1", ".addr:3000 " + prints('T') + "\n");
    // Below 0x2000 the trace prints nothing, so the table shows alone.
    write_file("low.hex", ".addr:1000 :off 12 5F 02 08 DB DF .exec:1000\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-e2000", "-h", "ab.hex"}, "load 'ab.hex'\nB" + power_off},
        {{"-h", "ab.hex", "-e2000"}, "load 'ab.hex'\nA" + power_off},
        {{"-hab.hex", "-e2000", "-hab.hex"}, "load 'ab.hex'\nload 'ab.hex'\nB" + power_off},
        {{"-h", "ab.hex", "-h", "-t1"}, "load 'ab.hex'\nload '-t1'\nT" + power_off},
        {{"-t8", "-h", "low.hex"}, "off              1000\nload 'low.hex'\n" + power_off},
        {{"-h", "low.hex", "-t8"}, "load 'low.hex'\n" + power_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.out, banner() + c.out);
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(HexSourceCli, HexSourcesThatCannotBeReadEndTheRun) {
    write_file("off.bin", std::string("\x12\x5F\x02\x08\xDB\xDF"));
    std::filesystem::create_directory(path("dir"));
    for (const char* name : {"missing.hex", "dir"}) {
        const RunResult r = run({"-h", name, "off.bin"});
        EXPECT_EQ(r.out, banner() + "'" + name + "' open error\n") << name;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(HexSourceCli, CountdownExampleRuns) {
    std::filesystem::copy_file(
        std::filesystem::path(TABRUN_SOURCE_DIR) / "examples" / "countdown.hex",
        path("countdown.hex"));
    const RunResult r = run({"-h", "countdown.hex"});
    EXPECT_EQ(r.out, banner() + "load 'countdown.hex'\n5 4 3 2 1 liftoff!\n" + power_off);
    EXPECT_EQ(r.status, 0);
}

TEST_F(HexSourceCli, AllocationFailureIsMallocError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // A million labels need far more than the 60 MB of address space that
    // the run is given; the growing table fails to allocate. Should the load
    // succeed after all, the program switches off instead of running on.
    {
        std::ofstream file(path("big.hex"));
        file << ".addr:1000 12 5F 02 08 DB DF .exec:1000\n";
        for (int i = 0; i < 1000000; ++i) file << ":l" << i << '\n';
    }
    const RunResult r = testing::run(
        {.args = {"-h", "big.hex"}, .dir = dir_, .address_space_limit = rlim_t{60000} * 1024});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + "malloc error\n");
    EXPECT_EQ(r.err, "");
#endif
}

}  // namespace
}  // namespace tabrun::testing
