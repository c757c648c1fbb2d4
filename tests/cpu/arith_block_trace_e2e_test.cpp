// Traced runs of small core images in which the trace line (pointers and
// flags) and the RAM dump show what the arithmetic, flag and block
// instructions did. Each program ends with a power-off.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

class ArithBlockTrace : public ScratchDir {};

// LIP 5F, LIA 08, EXAM, OUTC: sets the power bit of port C and switches off.
const std::vector<std::uint8_t> power_off = {0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF};

std::vector<std::uint8_t> program(std::vector<std::uint8_t> code) {
    code.insert(code.end(), power_off.begin(), power_off.end());
    return code;
}

// The dump line that follows each trace line under -t3: bytes 0x00 to 0x5E.
std::string dump(const std::array<std::uint8_t, 0x5F>& ram) {
    std::string line;
    char field[4];
    for (std::uint8_t byte : ram) {
        std::snprintf(field, sizeof field, "%02x ", byte);
        line += field;
    }
    return line + "\n";
}

TEST_F(ArithBlockTrace, FlagsAndPointersStepAsTheInstructionsSay) {
    write_file("prog.bin", program({
                               0xD0,        // SC    C and Z set
                               0xD1,        // RC    C clear, Z still set
                               0x77, 0x00,  // RZ    Z clear, operand stepped over
                               0x02, 0x01,  // LIA 01
                               0xD2,        // SR    A = 0 but Z stays clear; C from bit 0
                               0xD1,        // RC
                               0x43,        // DECA  0 -> FF sets C, clears Z, Q = 02
                               0x48,        // INCK  clears both, Q = 08
                               0x12, 0x7F,  // LIP 7F
                               0x14,        // ADB   P steps past 0x7F without a mask
                               0x15,        // SBB   0000 - 00FF borrows, P steps again
                           }));
    const RunResult r = run({"-e2000", "-t", "prog.bin"});
    EXPECT_EQ(r.out, banner() +
                         "load 2000-20 bytes\n"
                         "2000: d0        (1) p:00 q:00 r:00 dp:0000 f:00 SC\n"
                         "2001: d1        (1) p:00 q:00 r:00 dp:0000 f:11 RC\n"
                         "2002: 77 00     (2) p:00 q:00 r:00 dp:0000 f:01 RZ\n"
                         "2004: 02 01     (2) p:00 q:00 r:00 dp:0000 f:00 LIA\n"
                         "2006: d2        (1) p:00 q:00 r:00 dp:0000 f:00 SR\n"
                         "2007: d1        (1) p:00 q:00 r:00 dp:0000 f:10 RC\n"
                         "2008: 43        (1) p:00 q:00 r:00 dp:0000 f:01 DECA\n"
                         "2009: 48        (1) p:00 q:02 r:00 dp:0000 f:10 INCK\n"
                         "200a: 12 7f     (2) p:00 q:08 r:00 dp:0000 f:00 LIP\n"
                         "200c: 14        (1) p:7f q:08 r:00 dp:0000 f:00 ADB\n"
                         "200d: 15        (1) p:80 q:08 r:00 dp:0000 f:00 SBB\n"
                         "200e: 12 5f     (2) p:81 q:08 r:00 dp:0000 f:10 LIP\n"
                         "2010: 02 08     (2) p:5f q:08 r:00 dp:0000 f:10 LIA\n"
                         "2012: db        (1) p:5f q:08 r:00 dp:0000 f:10 EXAM\n"
                         "2013: df        (1) p:5f q:08 r:00 dp:0000 f:10 OUTC\n"
                         "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// DATA with R = 04 stores its return address in A and B and so copies the
// program's own next bytes; an overlapping MVW spreads one byte; MVWD copies
// from memory and leaves DP on the last byte; ADCM and SBCM with A = FF and
// C = 1 keep the byte at P and carry.
TEST_F(ArithBlockTrace, RamDumpShowsDataBlockMovesAndCarryFolding) {
    write_file("prog.bin", program({
                               0x02, 0x04,        // 2000 LIA 04
                               0x32,              // 2002 STR       R = 04
                               0x00, 0x01,        // 2003 LII 01    runs of 2
                               0x12, 0x30,        // 2005 LIP 30
                               0x35,              // 2007 DATA      BA = 2008, copies 13 30
                               0x13, 0x30,        // 2008 LIQ 30
                               0x12, 0x31,        // 200a LIP 31
                               0x00, 0x02,        // 200c LII 02    runs of 3
                               0x08,              // 200e MVW       P = Q + 1
                               0x10, 0x20, 0x00,  // 200f LIDP 2000
                               0x18,              // 2012 MVWD
                               0x02, 0x10,        // 2013 LIA 10
                               0x12, 0x40,        // 2015 LIP 40
                               0xDB,              // 2017 EXAM      iram[40] = 10
                               0x02, 0xFF,        // 2018 LIA FF
                               0xD0,              // 201a SC
                               0xC4,              // 201b ADCM      10 + FF + 1
                               0xC5,              // 201c SBCM      10 - FF - 1
                           }));
    std::array<std::uint8_t, 0x5F> ram{};
    std::string expected = banner() + "load 2000-35 bytes\n";
    auto line = [&](const char* text) { expected += std::string(text) + "\n" + dump(ram); };

    line("2000: 02 04     (2) p:00 q:00 r:00 dp:0000 f:00 LIA");
    ram[0x02] = 0x04;
    line("2002: 32        (1) p:00 q:00 r:00 dp:0000 f:00 STR");
    line("2003: 00 01     (2) p:00 q:00 r:04 dp:0000 f:00 LII");
    ram[0x00] = 0x01;
    line("2005: 12 30     (2) p:00 q:00 r:04 dp:0000 f:00 LIP");
    line("2007: 35        (1) p:30 q:00 r:04 dp:0000 f:00 DATA");
    ram[0x03] = 0x20, ram[0x02] = 0x08;  // pc after DATA, where R - 1 and R - 2 point
    ram[0x30] = 0x13, ram[0x31] = 0x30;  // the two bytes at 2008
    line("2008: 13 30     (2) p:32 q:00 r:04 dp:0000 f:00 LIQ");
    line("200a: 12 31     (2) p:32 q:30 r:04 dp:0000 f:00 LIP");
    line("200c: 00 02     (2) p:31 q:30 r:04 dp:0000 f:00 LII");
    ram[0x00] = 0x02;
    line("200e: 08        (1) p:31 q:30 r:04 dp:0000 f:00 MVW");
    ram[0x31] = ram[0x32] = ram[0x33] = 0x13;
    line("200f: 10 2000   (3) p:34 q:33 r:04 dp:0000 f:00 LIDP");
    line("2012: 18        (1) p:34 q:33 r:04 dp:2000 f:00 MVWD");
    ram[0x34] = 0x02, ram[0x35] = 0x04, ram[0x36] = 0x32;
    line("2013: 02 10     (2) p:37 q:33 r:04 dp:2002 f:00 LIA");
    ram[0x02] = 0x10;
    line("2015: 12 40     (2) p:37 q:33 r:04 dp:2002 f:00 LIP");
    line("2017: db        (1) p:40 q:33 r:04 dp:2002 f:00 EXAM");
    ram[0x02] = 0x00, ram[0x40] = 0x10;
    line("2018: 02 ff     (2) p:40 q:33 r:04 dp:2002 f:00 LIA");
    ram[0x02] = 0xFF;
    line("201a: d0        (1) p:40 q:33 r:04 dp:2002 f:00 SC");
    line("201b: c4        (1) p:40 q:33 r:04 dp:2002 f:11 ADCM");
    line("201c: c5        (1) p:40 q:33 r:04 dp:2002 f:10 SBCM");
    line("201d: 12 5f     (2) p:40 q:33 r:04 dp:2002 f:10 LIP");
    line("201f: 02 08     (2) p:5f q:33 r:04 dp:2002 f:10 LIA");
    ram[0x02] = 0x08;
    line("2021: db        (1) p:5f q:33 r:04 dp:2002 f:10 EXAM");
    ram[0x02] = 0x00;  // iram[5F] takes the 08, beyond the dump
    line("2022: df        (1) p:5f q:33 r:04 dp:2002 f:10 OUTC");
    expected += "PowerOff..exit\n";

    const RunResult r = run({"-e2000", "-t3", "prog.bin"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tabrun::testing
