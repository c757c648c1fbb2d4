// Programs that run across the ends of memory and internal RAM: each runs
// untraced and with the trace at every address, on a memory filled with
// undefined opcodes, so that a wrong address ends the run at once with an
// error line that says where it went.
#include <string>
#include <vector>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

class Wraps : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("err.bin", std::vector<std::uint8_t>(0x10000, 0x16));
    }
};

struct Case {
    const char* name;
    std::string source;  // the hex source loaded over the undefined opcodes
    std::string entry;
    std::string untraced;  // what follows the load lines
    std::string traced;    // the same with -t5
};

TEST_F(Wraps, ProgramsRunAcrossTheEndsOfMemory) {
    const Case cases[] = {
        {"an instruction straddling ffff and 0000",
         ".addr:ffff 10\n.addr:0000 AB CD\n",  // LIDP ABCD, its operand at 0000
         "-effff", "0003 : 16 unknown opcode error\n",
         "ffff: 10 abcd   (3) p:00 q:00 r:00 dp:0000 f:00 LIDP\n"
         "0002: 16        (1) p:00 q:00 r:00 dp:abcd f:00 ERR\n"
         "0003 : 16 unknown opcode error\n"},
        {"relative jumps across 0000, forward and back",
         ".addr:fff0 2C 20\n.addr:0011 2D 1C\n",  // JRP to 0011; JRM to fff6
         "-efff0", "fff7 : 16 unknown opcode error\n",
         "fff0: 2c 20     (2) p:00 q:00 r:00 dp:0000 f:00 JRP\n"
         "0011: 2d 1c     (2) p:00 q:00 r:00 dp:0000 f:00 JRM\n"
         "fff6: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"
         "fff7 : 16 unknown opcode error\n"},
        {"CALL at fffd returns to 0000",
         ".addr:fffd 78 10 00\n.addr:1000 37\n",  // CALL 1000; RET
         "-efffd", "0001 : 16 unknown opcode error\n",
         "fffd: 78 1000   (3) p:00 q:00 r:00 dp:0000 f:00 CALL\n"
         "1000: 37        (1) p:00 q:00 r:fe dp:0000 f:00 RET\n"
         "0000: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"
         "0001 : 16 unknown opcode error\n"},
        {"SET with its last operand at 0000",
         ".addr:fffd 7A 02 20\n.addr:0000 10 37\n",  // SET 02 2010; RET
         "-efffd", "2011 : 16 unknown opcode error\n",
         "fffd: 7a 02 2010(4) p:00 q:00 r:00 dp:0000 f:00 SET\n"
         "0001: 37        (1) p:00 q:00 r:fe dp:0000 f:00 RET\n"
         "2010: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"
         "2011 : 16 unknown opcode error\n"},
        // Three entries from fff9, the third across the end, the default at
        // 0002. A = 00 matches the third entry.
        {"a CASE entry past ffff",
         ".addr:3000 7A 02 20 00 79 FF F8\n"  // SET 02 2000; JP fff8
         ".addr:fff8 69 01 30 00 02 30 00 00\n.addr:0000 20 30 20 40\n",
         "-e3000", "2031 : 16 unknown opcode error\n",
         "3000: 7a 02 2000(4) p:00 q:00 r:00 dp:0000 f:00 SET\n"
         "3004: 79 fff8   (3) p:00 q:00 r:fe dp:0000 f:00 JP\n"
         "fff8: 69        (255) p:00 q:00 r:fe dp:0000 f:00 CASE\n"
         "2030: 16        (1) p:00 q:00 r:fe dp:0000 f:00 ERR\n"
         "2031 : 16 unknown opcode error\n"},
        {"a CASE default past ffff",
         ".addr:3000 7A 02 20 00 02 05 79 FF F8\n"  // SET 02 2000; LIA 05; JP fff8
         ".addr:fff8 69 01 30 00 02 30 00 00\n.addr:0000 20 30 20 40\n",
         "-e3000", "2041 : 16 unknown opcode error\n",
         "3000: 7a 02 2000(4) p:00 q:00 r:00 dp:0000 f:00 SET\n"
         "3004: 02 05     (2) p:00 q:00 r:fe dp:0000 f:00 LIA\n"
         "3006: 79 fff8   (3) p:00 q:00 r:fe dp:0000 f:00 JP\n"
         "fff8: 69        (255) p:00 q:00 r:fe dp:0000 f:00 CASE\n"
         "2040: 16        (1) p:00 q:00 r:fe dp:0000 f:00 ERR\n"
         "2041 : 16 unknown opcode error\n"},
        {"ERR at ffff", ".addr:ffff 16\n", "-effff", "0000 : 16 unknown opcode error\n",
         "ffff: 16        (1) p:00 q:00 r:00 dp:0000 f:00 ERR\n"
         "0000 : 16 unknown opcode error\n"},
        // Runs that end exactly at the end of internal RAM: FILM and MVW with
        // P + length = 256, MVW with Q + length = 256. P and Q pass 7F only
        // by stepping. Each copy reaches port A, which OUTA prints.
        {"block moves that end at the end of internal RAM",
         ".addr:2000\n"
         "00 87 02 5A 12 78 1E\n"  // LII 87; LIA 5A; LIP 78; FILM: 78-FF = 5A, P = 00
         "12 20 13 78 08 5D\n"     // LIP 20; LIQ 78; MVW: 20-A7 = 5A; OUTA: 'Z'
         "02 51 00 57 08\n"        // LIA 51; LII 57; MVW: A8-FF = 00-57, AA = 51
         "12 0A 00 52 08 5D\n",    // LIP 0A; LII 52; MVW: 0A-5C = 58-AA; OUTA: 'Q'
         "-e2000", "ZQ2019 : 16 unknown opcode error\n",
         "2000: 00 87     (2) p:00 q:00 r:00 dp:0000 f:00 LII\n"
         "2002: 02 5a     (2) p:00 q:00 r:00 dp:0000 f:00 LIA\n"
         "2004: 12 78     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n"
         "2006: 1e        (1) p:78 q:00 r:00 dp:0000 f:00 FILM\n"
         "2007: 12 20     (2) p:00 q:00 r:00 dp:0000 f:00 LIP\n"
         "2009: 13 78     (2) p:20 q:00 r:00 dp:0000 f:00 LIQ\n"
         "200b: 08        (1) p:20 q:78 r:00 dp:0000 f:00 MVW\n"
         "200c: 5d        (1) p:a8 q:00 r:00 dp:0000 f:00 OUTA\n"
         "Z"
         "200d: 02 51     (2) p:a8 q:00 r:00 dp:0000 f:00 LIA\n"
         "200f: 00 57     (2) p:a8 q:00 r:00 dp:0000 f:00 LII\n"
         "2011: 08        (1) p:a8 q:00 r:00 dp:0000 f:00 MVW\n"
         "2012: 12 0a     (2) p:00 q:58 r:00 dp:0000 f:00 LIP\n"
         "2014: 00 52     (2) p:0a q:58 r:00 dp:0000 f:00 LII\n"
         "2016: 08        (1) p:0a q:58 r:00 dp:0000 f:00 MVW\n"
         "2017: 5d        (1) p:5d q:ab r:00 dp:0000 f:00 OUTA\n"
         "Q"
         "2018: 16        (1) p:5d q:ab r:00 dp:0000 f:00 ERR\n"
         "2019 : 16 unknown opcode error\n"},
    };
    const std::string loads = banner() + "load 0000-65536 bytes\nload 'w.hex'\n";
    for (const Case& c : cases) {
        write_file("w.hex", c.source);
        RunResult r = run({"-l0", "err.bin", "-h", "w.hex", c.entry});
        EXPECT_EQ(r.out, loads + c.untraced) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        r = run({"-t5", "-l0", "err.bin", "-h", "w.hex", c.entry});
        EXPECT_EQ(r.out, loads + c.traced) << c.name << ", traced";
        EXPECT_EQ(r.status, 1) << c.name << ", traced";
        EXPECT_EQ(r.err, "") << c.name;
    }
}

}  // namespace
}  // namespace tabrun::testing
