// The command line, core image loads, the trace and the exits, as a user
// sees them: the exact standard output bytes and the exit status.
#include <filesystem>

#include "support/in_process.hpp"
#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

class Startup : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("off.bin", power_off);
    }
};

TEST_F(Startup, NoArgumentsRunsFromAddressZero) {
    // Nothing loaded: memory is zero, so LII 00 runs over and over until pc
    // wraps; put a power-off at 0x0000 to end the run.
    write_file("zero.bin", power_off);
    const RunResult r = run({"-l0", "zero.bin"});
    EXPECT_EQ(r.out, banner() + "load 0000-6 bytes\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Startup, UsageReportsComeAfterEarlierArgumentsTookEffect) {
    const std::string usage =
        "usage: tabrun [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>]\n";
    for (const char* bad : {"-x", "-E1000", "-", "--", "-T1"}) {
        const RunResult r = run({"off.bin", bad, "missing.bin"});
        EXPECT_EQ(r.out, banner() + "load 2000-6 bytes\n" + usage) << bad;
        EXPECT_EQ(r.status, 1) << bad;
    }
    // -h takes the next argument as its path; as the last argument it has none.
    const RunResult r = run({"off.bin", "-h"});
    EXPECT_EQ(r.out, banner() + "load 2000-6 bytes\n" + usage);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Startup, CoreImagesLoadAtTheCurrentLoadAddress) {
    write_file("a.bin", Bytes{0xAA});
    write_file("b.bin", Bytes{0xBB, 0xBB});
    write_file("empty.bin", Bytes{});
    write_file("big.bin", Bytes(100, 0x11));
    const RunResult r = run({"a.bin", "-l1000", "b.bin", "-l3000", "empty.bin", "-lfff0", "big.bin",
                             "-l0", "off.bin", "-l3000"});
    EXPECT_EQ(r.out, banner() +
                         "load 2000-1 bytes\nload 1000-2 bytes\nload 3000-0 bytes\n"
                         "load fff0-16 bytes\nload 0000-6 bytes\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Startup, ImagesLargerThanMemoryStopAtItsEnd) {
    // 70,000 bytes at 0: the first 65,536 are stored; the power-off at 0 runs.
    Bytes big(70000, 0x4D);  // NOP
    for (std::size_t i = 0; i < power_off.size(); ++i) big[i] = power_off[i];
    write_file("big.bin", big);
    const RunResult r = run({"-l0", "big.bin"});
    EXPECT_EQ(r.out, banner() + "load 0000-65536 bytes\nPowerOff..exit\n");
}

TEST_F(Startup, ALaterImageDoesNotWrapToAddressZero) {
    // A 16-byte image at 0xFFF8 stores 8 bytes; address 0 keeps the power-off.
    write_file("tail.bin", Bytes(16, 0x16));
    const RunResult r = run({"-l0", "off.bin", "-lfff8", "tail.bin", "-e0"});
    EXPECT_EQ(r.out, banner() + "load 0000-6 bytes\nload fff8-8 bytes\nPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Startup, UnreadableCoreImagesAreOpenErrors) {
    std::filesystem::create_directory(path("dir"));
    for (const char* name : {"missing.bin", "dir"}) {
        const RunResult r = run({"off.bin", name, "off.bin"});
        EXPECT_EQ(r.out, banner() + "load 2000-6 bytes\n'" + name + "' open error\n") << name;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Startup, ExecutionAddressForms) {
    // The power-off sits at 0x2000; every form below must start there.
    for (const char* e : {"-e2000", "-e$2000", "-e&2000", "-e2000xyz", "-e12000"}) {
        const RunResult r = run({e, "off.bin"});
        EXPECT_EQ(r.out, banner() + "load 2000-6 bytes\nPowerOff..exit\n") << e;
    }
    // A value is the rest of the same argument: "-e 2000" sets pc to 0 and
    // loads a core image named 2000.
    const RunResult r = run({"-e", "2000"});
    EXPECT_EQ(r.out, banner() + "'2000' open error\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Startup, TraceShowsTheStateBeforeEachInstruction) {
    const RunResult r = run({"-e2000", "-t", "off.bin"});
    EXPECT_EQ(r.out, banner() +
                         "load 2000-6 bytes\n"
                         "2000: 12 5f     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n"
                         "2002: 02 08     (2) p:5f q:00 r:00 dp:0000 f:00 LIA\n"
                         "2004: db        (1) p:5f q:00 r:00 dp:0000 f:00 EXAM\n"
                         "2005: df        (1) p:5f q:00 r:00 dp:0000 f:00 OUTC\n"
                         "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Startup, TraceStartsAt2000UnlessBit4IsSet) {
    // JP 2000 at 1ffd, then the power-off at 2000.
    write_file("jump.bin", Bytes{0x79, 0x20, 0x00});
    const std::string traced_tail =
        "2000: 12 5f     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n"
        "2002: 02 08     (2) p:5f q:00 r:00 dp:0000 f:00 LIA\n"
        "2004: db        (1) p:5f q:00 r:00 dp:0000 f:00 EXAM\n"
        "2005: df        (1) p:5f q:00 r:00 dp:0000 f:00 OUTC\n"
        "PowerOff..exit\n";
    const std::string loads = banner() + "load 1ffd-3 bytes\nload 2000-6 bytes\n";
    RunResult r = run({"-l1ffd", "jump.bin", "-l2000", "off.bin", "-e1ffd", "-t0"});
    EXPECT_EQ(r.out, loads + traced_tail);
    r = run({"-l1ffd", "jump.bin", "-l2000", "off.bin", "-e1ffd", "-t4"});
    EXPECT_EQ(r.out, loads + "1ffd: 79 2000   (3) p:00 q:00 r:00 dp:0000 f:00 JP\n" + traced_tail);
}

TEST_F(Startup, RamDumpFollowsEachTraceLine) {
    write_file("lia.bin", Bytes{0x02, 0xAB, 0x79, 0x30, 0x00});  // LIA ab; JP 3000
    const RunResult r = run({"lia.bin", "-l3000", "off.bin", "-e2000", "-t2"});
    std::string zeros;
    for (int i = 0; i < 95; ++i) zeros += "00 ";
    std::string with_a = zeros;
    with_a.replace(6, 2, "ab");
    std::string expected = banner() + "load 2000-5 bytes\nload 3000-6 bytes\n";
    expected += "2000: 02 ab     (2) p:00 q:00 r:00 dp:0000 f:00 LIA\n" + zeros + "\n";
    expected += "2002: 79 3000   (3) p:00 q:00 r:00 dp:0000 f:00 JP\n" + with_a + "\n";
    expected += "3000: 12 5f     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n" + with_a + "\n";
    expected += "3002: 02 08     (2) p:5f q:00 r:00 dp:0000 f:00 LIA\n" + with_a + "\n";
    std::string with_08 = zeros;
    with_08.replace(6, 2, "08");
    expected += "3004: db        (1) p:5f q:00 r:00 dp:0000 f:00 EXAM\n" + with_08 + "\n";
    // EXAM swapped A with port C, which the dump does not show.
    expected += "3005: df        (1) p:5f q:00 r:00 dp:0000 f:00 OUTC\n" + zeros + "\n";
    expected += "PowerOff..exit\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(Startup, UndefinedOpcodeEndsTheRun) {
    write_file("bad.bin", Bytes{0x4D, 0x16});  // NOP, then an undefined opcode
    RunResult r = run({"-e2000", "bad.bin"});
    EXPECT_EQ(r.out, banner() + "load 2000-2 bytes\n2002 : 16 unknown opcode error\n");
    EXPECT_EQ(r.status, 1);
    r = run({"-e2001", "-t", "bad.bin"});
    EXPECT_EQ(r.out, banner() +
                         "load 2000-2 bytes\n"
                         "2001: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"
                         "2002 : 16 unknown opcode error\n");
    // At 0xFFFF the address printed wraps to 0000.
    write_file("last.bin", Bytes{0x3F});
    r = run({"-lffff", "last.bin", "-effff"});
    EXPECT_EQ(r.out, banner() + "load ffff-1 bytes\n0000 : 3f unknown opcode error\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Startup, OutaAndInaTalkToTheConsole) {
    // Reads and echoes three bytes of a two-byte input, then powers off.
    const Bytes program = Bytes{0x4C, 0x12, 0x5C, 0xDB, 0x5D,  // INA, LIP 5C, EXAM, OUTA
                                0x4C, 0xDB, 0x5D,              // INA, EXAM, OUTA
                                0x4C, 0xDB, 0x5D} +            // INA (end of input: FF), EXAM, OUTA
                          power_off;
    write_file("echo.bin", program);
    const RunResult r = run({"-e2000", "echo.bin"}, "hi");
    EXPECT_EQ(r.out, banner() + "load 2000-17 bytes\nhi\xff" + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Startup, OutaOutputInterleavesWithTheTrace) {
    const Bytes program =
        Bytes{0x12, 0x5C, 0x02, 0x41, 0xDB, 0x5D} + power_off;  // LIP 5C, LIA 41, EXAM, OUTA
    write_file("a.bin", program);
    const RunResult r = run({"-e2000", "-t", "a.bin"});
    EXPECT_EQ(r.out, banner() +
                         "load 2000-12 bytes\n"
                         "2000: 12 5c     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n"
                         "2002: 02 41     (2) p:5c q:00 r:00 dp:0000 f:00 LIA\n"
                         "2004: db        (1) p:5c q:00 r:00 dp:0000 f:00 EXAM\n"
                         "2005: 5d        (1) p:5c q:00 r:00 dp:0000 f:00 OUTA\n"
                         "A"
                         "2006: 12 5f     (2) p:5c q:00 r:00 dp:0000 f:00 LIP\n"
                         "2008: 02 08     (2) p:5f q:00 r:00 dp:0000 f:00 LIA\n"
                         "200a: db        (1) p:5f q:00 r:00 dp:0000 f:00 EXAM\n"
                         "200b: df        (1) p:5f q:00 r:00 dp:0000 f:00 OUTC\n"
                         "PowerOff..exit\n");
}

}  // namespace
}  // namespace tabrun::testing
