// The host service channel as an emulated program uses it: hex source
// programs that send commands with OUTB from port B, read the answers into A
// with INB and write each answer byte to the console with OUTA, so that the
// answers appear among the output bytes.
#include <filesystem>
#include <string>
#include <vector>

#include "support/in_process.hpp"
#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

std::string hex(std::uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
}

// The hex source text of a driver program, built instruction by instruction.
class Program {
  public:
    explicit Program(std::uint16_t origin) {
        text_ = ".addr:" + hex(static_cast<std::uint8_t>(origin >> 8)) +
                hex(static_cast<std::uint8_t>(origin)) + "\n";
    }
    // A command: code, count, arguments, each byte sent from port B.
    Program& command(std::uint8_t code, const Bytes& args = {}) {
        return send(Bytes{code, static_cast<std::uint8_t>(args.size())} + args);
    }
    // OUTB of each byte: LIP 5d, then LIA b, EXAM, OUTB per byte.
    Program& send(const Bytes& bytes) {
        text_ += "12 5D\n";
        for (std::uint8_t b : bytes) text_ += "02 " + hex(b) + " DB DD\n";
        return *this;
    }
    // `n` INB, each answer byte written out with OUTA: INB, LIP 5c, EXAM, OUTA.
    Program& echo_answers(int n) {
        for (int i = 0; i < n; ++i) text_ += "CC 12 5C DB 5D\n";
        return *this;
    }
    Program& raw(const std::string& line) {
        text_ += line + "\n";
        return *this;
    }
    Program& power_off() { return raw("12 5F 02 08 DB DF"); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Writes 'c' to the console and switches the machine off: LIP 5c, LIA c, EXAM, OUTA, power off.
std::string print_and_off(char c) {
    return "12 5C 02 " + hex(static_cast<std::uint8_t>(c)) + " DB 5D 12 5F 02 08 DB DF";
}

class ServiceChannelRun : public ScratchDir {
  protected:
    RunResult run_program(const Program& p, std::vector<std::string> more_args = {}) {
        write_file("prog.hex", p.text());
        std::vector<std::string> args = {"-e2000", "-h", "prog.hex"};
        for (std::string& a : more_args) args.push_back(std::move(a));
        return run(args);
    }
    static std::string loaded() { return banner() + "load 'prog.hex'\n"; }
};

TEST_F(ServiceChannelRun, LoadCoreImageAtTheGivenAddressWithoutAMessage) {
    // The core image prints 'X' and powers off; the program jumps to it.
    const std::string code = print_and_off('X');
    Bytes image;
    for (std::size_t i = 0; i + 1 < code.size(); i += 3) {
        image.push_back(static_cast<std::uint8_t>(std::stoi(code.substr(i, 2), nullptr, 16)));
    }
    write_file("a", image);
    std::filesystem::create_directory(path("dir"));
    Program p(0x2000);
    for (const char* file : {"missing", "dir", "a"}) {
        p.command(1, word(0x3000) + name(file)).echo_answers(1);
    }
    p.raw("79 30 00");  // JP 3000
    const RunResult r = run_program(p);
    EXPECT_EQ(r.out, loaded() + "\x02\x02\x01X" + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ServiceChannelRun, LoadHexSourceGoesOnAtItsExecAddress) {
    // At 3000: read the status byte that the load queued, print 'Y', power off.
    write_file("lib.hex", ".addr:3000 .exec:3000\nCC 12 5C DB 5D " + print_and_off('Y') + "\n");
    write_file("data.hex", ".addr:2800 'data'\n");
    std::filesystem::create_directory(path("dir"));
    Program p(0x2000);
    p.command(2, name("missing.hex")).echo_answers(1);
    p.command(2, name("dir")).echo_answers(1);
    p.command(2, name("data.hex")).echo_answers(1);  // no .exec: execution goes on here
    p.raw("10 28 03 57 12 5C DB 5D");                // LIDP 2803, LDD, LIP 5c, EXAM, OUTA: 'a'
    p.command(2, name("lib.hex"));
    p.raw(print_and_off('N'));  // never reached
    const RunResult r = run_program(p);
    EXPECT_EQ(r.out, loaded() + "\x02\x02\x01" + "a\x01Y" + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(ServiceChannelRun, TraceBit8PrintsTheLabelTableOfAServiceLoad) {
    // The driver lives below 2000, where the trace does not reach, so the
    // label table is the only trace output. -t8 comes after -h prog.hex: the
    // program's own table is not printed, the service load's is.
    write_file("lib.hex", ":first 00 :second_label 00\n.addr:1800 :moved .equ:abcd\n");
    Program p(0x1000);
    p.raw(":driver");
    p.command(2, name("lib.hex")).echo_answers(1).power_off();
    write_file("prog.hex", p.text());
    const RunResult r = run({"-h", "prog.hex", "-e1000", "-t8"});
    EXPECT_EQ(r.out, loaded() +
                         "first            0000\n"
                         "second_label     0001\n"
                         "moved            abcd\n"
                         "\x01PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(ServiceChannelRun, SaveBinaryImageAndHexDump) {
    std::filesystem::create_directory(path("out"));
    Program p(0x2000);
    p.raw(".addr:3100 01 AB FF 10 20 30 40 50 60 70 80 90 A0 B0 C0 D0 E1 .addr:2000");
    p.command(3, word(0x3100) + word(0x0003) + name("out/three.bin")).echo_answers(1);
    p.command(4, word(0x3100) + word(0x0011) + name("out/seventeen.hex")).echo_answers(1);
    p.command(3, word(0x3100) + word(0x0000) + name("empty.bin")).echo_answers(1);
    p.command(3, word(0x3100) + word(0x0001) + name("nodir/x.bin")).echo_answers(1);
    p.command(4, word(0x3100) + word(0x0001) + name("nodir/x.hex")).echo_answers(1);
    // A range past ffff is cut there and still written completely.
    p.command(3, word(0xFFF8) + word(0x0100) + name("tail.bin")).echo_answers(1);
    p.power_off();
    p.raw(".addr:fff8 F8 F9 FA FB FC FD FE FF");
    const RunResult r = run_program(p);
    EXPECT_EQ(r.out, loaded() + "\x01\x01\x01\x02\x02\x01" + "PowerOff..exit\n");
    EXPECT_EQ(read_file("out/three.bin"), "\x01\xAB\xFF");
    EXPECT_EQ(read_file("out/seventeen.hex"),
              "# 0011 byte\n.addr:3100\n"
              "01 AB FF 10 20 30 40 50 60 70 80 90 A0 B0 C0 D0\nE1 ");
    EXPECT_TRUE(std::filesystem::exists(path("empty.bin")));
    EXPECT_EQ(read_file("empty.bin"), "");
    EXPECT_FALSE(std::filesystem::exists(path("nodir")));
    EXPECT_EQ(read_file("tail.bin"), "\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF");
}

TEST_F(ServiceChannelRun, NotAvailableSizesRandomAndUnknownCodes) {
    write_file("size", std::string(70000, 's'));
    Program p(0x2000);
    p.command(5).echo_answers(2);
    p.command(6, name("size")).echo_answers(3);
    p.command(6, name("missing")).echo_answers(3);
    p.command(7).echo_answers(1);
    p.command(7).echo_answers(1);
    p.command(9).echo_answers(1);
    p.send({0x00, 0xFF, 0x00}).echo_answers(1);
    p.power_off();
    const RunResult r = run_program(p);
    EXPECT_EQ(r.out, loaded() + "W32版は未実装\n" + std::string("\0\0", 2) + "\x11\x70\x01" +
                         std::string("\0\0\x01", 3) + "\x05\x04\x02\x01" + "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tabrun::testing
