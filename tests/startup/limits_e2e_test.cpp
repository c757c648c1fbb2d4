// Bad and extreme inputs as a user meets them: each case writes its files into
// the scratch directory, runs tabrun, and compares the exact output after the
// banner and the exit status; nothing may appear on standard error.
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

using namespace std::string_literals;

// LIP 5F, LIA 08, EXAM, OUTC: switches the machine off.
const std::string power_off = "\x12\x5F\x02\x08\xDB\xDF";
const std::string power_off_hex = "12 5F 02 08 DB DF";

std::string hex(unsigned byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4 & 0xF], digits[byte & 0xF]};
}

// Hex source lines of a program that talks to the service channel: each byte
// of a command sent from port B with OUTB, each answer byte read with INB and
// written to the console with OUTA.
struct Driver {
    std::string text = ".addr:2000\n";
    Driver& send(const std::vector<unsigned>& bytes) {
        text += "12 5D\n";                                             // LIP 5D
        for (unsigned b : bytes) text += "02 " + hex(b) + " DB DD\n";  // LIA b, EXAM, OUTB
        return *this;
    }
    Driver& send_name(std::vector<unsigned> head, const std::string& name) {
        head[1] = static_cast<unsigned>(head.size() - 2 + name.size() + 1);
        for (unsigned char c : name) head.push_back(c);
        head.push_back(0);
        return send(head);
    }
    Driver& inb(int n = 1) {
        for (int i = 0; i < n; ++i) text += "CC\n";
        return *this;
    }
    Driver& print_a() {
        text += "12 5C DB 5D\n";  // LIP 5C, EXAM, OUTA
        return *this;
    }
    Driver& echo(int n) {
        for (int i = 0; i < n; ++i) inb().print_a();
        return *this;
    }
    std::string off() const { return text + power_off_hex + "\n"; }
};

// A file or, with a name ending in '/', a directory.
struct File {
    std::string name;
    std::string bytes = "";
};

struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
};

class Limits : public ScratchDir {
  protected:
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        for (const File& f : c.files) {
            if (f.name.ends_with('/')) {
                std::filesystem::create_directory(path(f.name));
            } else {
                write_file(f.name, f.bytes);
            }
        }
        const RunResult r = run(c.args);
        EXPECT_EQ(r.out, banner() + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        for (const File& f : c.files) std::filesystem::remove_all(path(f.name));
    }
};

TEST_F(Limits, PathsThatNameNoReadableFile) {
    const Case cases[] = {
        {"-h of a directory", {{"d/"}}, {"-h", "d"}, "'d' open error\n", 1},
        {"-h of an empty path", {}, {"-h", ""}, "'' open error\n", 1},
        {"a core image of an empty path", {}, {""}, "'' open error\n", 1},
        {"a sysinit that is a directory is skipped",
         {{"sysinit/"}, {"off.bin", power_off}},
         {"-l0", "off.bin"},
         "load 0000-6 bytes\nPowerOff..exit\n",
         0},
        {"an include of a directory or an empty path is skipped",
         {{"d/"}, {"t.hex", ".include:d .include: .qinclude:d\n"}, {"off.bin", power_off}},
         {"-h", "t.hex", "-l0", "off.bin"},
         "load 't.hex'\nload 0000-6 bytes\nPowerOff..exit\n",
         0},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Limits, LargeCoreImagesStopAtTheEndOfMemory) {
    std::string mebibyte(1 << 20, '\x4D');  // NOP
    mebibyte.replace(0, power_off.size(), power_off);
    check({"1 MiB at ffff and at 2000",
           {{"big.bin", mebibyte}},
           {"-lffff", "big.bin", "-l2000", "big.bin", "-e2000"},
           "load ffff-1 bytes\nload 2000-57344 bytes\nPowerOff..exit\n",
           0});
}

TEST_F(Limits, HexSourceLinesAndLabels) {
    const std::string n200(200, 'n');
    // a.hex at the even levels, b.hex at the odd ones; the deepest defines its label first.
    std::string cycle_table;
    for (int level = 32; level >= 0; --level) {
        cycle_table += (level % 2 == 0 ? "a" : "b") + std::string(15, ' ') + " 0000\n";
    }
    const Case cases[] = {
        {"the rest of a comment longer than 1,023 characters is read as a line",
         {{"t.hex", ";" + std::string(1022, 'z') + ".tail 12\n"}, {"off.bin", power_off}},
         {"-h", "t.hex", "-l0", "off.bin"},
         "command '.tail' error\ncommand '.tail' error\n"
         "load 't.hex'\nload 0000-6 bytes\nPowerOff..exit\n",
         0},
        {"a NUL ends its line",
         {{"t.hex", ".a\0.b\n.c\n\0.d\n"s}, {"off.bin", power_off}},
         {"-h", "t.hex", "-l0", "off.bin"},
         "command '.a' error\ncommand '.c' error\ncommand '.a' error\ncommand '.c' error\n"
         "load 't.hex'\nload 0000-6 bytes\nPowerOff..exit\n",
         0},
        // An undefined opcode guards the byte after the program: if the quote
        // stored nothing, the run would end there with status 1.
        {"a quote open at the end of the file stores its characters",
         {{"t.hex", ".addr:2006 16\n.addr:2000 '" + power_off}},
         {"-e2000", "-h", "t.hex"},
         "load 't.hex'\nPowerOff..exit\n",
         0},
        {"a label name of 200 characters is kept and printed whole",
         {{"t.hex", ".addr:3000 :" + n200 + " :" + n200.substr(0, 199) + "m\n"},
          {"off.bin", power_off}},
         {"-t8", "-h", "t.hex", "-l0", "off.bin"},
         n200 + " 3000\n" + n200.substr(0, 199) +
             "m 3000\nload 't.hex'\nload 0000-6 bytes\nPowerOff..exit\n",
         0},
        {"an include cycle through two files ends at level 32",
         {{"a.hex", ".include:b.hex :a\n"},
          {"b.hex", ".include:a.hex :b\n"},
          {"off.bin", power_off}},
         {"-t8", "-h", "a.hex", "-l0", "off.bin"},
         cycle_table + "load 'a.hex'\nload 0000-6 bytes\nPowerOff..exit\n",
         0},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Limits, ServiceChannelReadsAndNames) {
    // Service 7's answer 0x05, then 4,999 more INB: the queue ends at 4,096
    // bytes and gives 0x00 from there; the next command answers as usual.
    const std::string many_inb =
        Driver().send({7, 0}).echo(1).inb(4999).print_a().send({0, 0}).echo(1).off();
    // Saves onto a directory or an empty name fail; loads of an empty name
    // find no file; sizes of both are 0.
    const std::string names = Driver()
                                  .send_name({3, 0, 0x20, 0x00, 0x00, 0x01}, "d")
                                  .echo(1)
                                  .send_name({4, 0, 0x20, 0x00, 0x00, 0x01}, "d")
                                  .echo(1)
                                  .send_name({3, 0, 0x20, 0x00, 0x00, 0x01}, "")
                                  .echo(1)
                                  .send_name({1, 0, 0x30, 0x00}, "")
                                  .echo(1)
                                  .send_name({2, 0}, "")
                                  .echo(1)
                                  .send_name({6, 0}, "")
                                  .echo(3)
                                  .send_name({6, 0}, "d")
                                  .echo(3)
                                  .off();
    const Case cases[] = {
        {"5,000 INB in a row",
         {{"t.hex", many_inb}},
         {"-e2000", "-h", "t.hex"},
         "load 't.hex'\n\x05\x00\x01PowerOff..exit\n"s,
         0},
        {"directories and empty names",
         {{"d/"}, {"t.hex", names}},
         {"-e2000", "-h", "t.hex"},
         "load 't.hex'\n\x02\x02\x02\x02\x02\x00\x00\x01\x00\x00\x01PowerOff..exit\n"s,
         0},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(Limits, ProgramsThatReachTheEdgesOfTheMachine) {
    const Case cases[] = {
        // STD replaces the undefined opcode at 2006 with NOP, then the operand
        // of the LIA at 200D, so that 'Y' is printed instead of 'N'.
        {"a program that writes over its own code",
         {{"t.hex", ".addr:2000 10 20 06 02 4D 52 16\n10 20 0E 02 59 52 02 4E 12 5C DB 5D\n" +
                        power_off_hex}},
         {"-e2000", "-h", "t.hex"},
         "load 't.hex'\nYPowerOff..exit\n",
         0},
        // R = 1: CALL pushes the high byte of 2006 into I (00) and the low
        // byte into FF. The subroutine prints I and R, and RET reads the
        // address back across the wrap.
        {"the stack wraps around internal RAM",
         {{"t.hex", ".addr:2000 02 01 32 78 20 10 " + power_off_hex +
                        "\n.addr:2010 12 00 59 12 5C DB 5D 22 DB 5D 37\n"}},
         {"-e2000", "-h", "t.hex"},
         "load 't.hex'\n \xFFPowerOff..exit\n",
         0},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace tabrun::testing
