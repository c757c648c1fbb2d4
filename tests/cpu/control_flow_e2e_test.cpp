// Small programs with calls, counted loops and a SET/CASE dispatch, run by
// the built binary: the console bytes they print, the trace and the exit
// status.
#include <string>
#include <vector>

#include "support/run_tabrun.hpp"

namespace tabrun::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// LIP 5C, LIA c, EXAM, OUTA: prints the character c.
Bytes print(char c) { return {0x12, 0x5C, 0x02, static_cast<std::uint8_t>(c), 0xDB, 0x5D}; }

// LIP 5F, LIA 08, EXAM, OUTC: switches the machine off.
const Bytes power_off = {0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF};

// Joins pieces of machine code into one image; a piece given with an offset
// is placed there, the gap filled with undefined opcodes.
class Image {
  public:
    Image& add(const Bytes& code) {
        // Byte by byte: GCC 12 at -O2 misreads a range insert here as out of bounds.
        for (std::uint8_t b : code) bytes_.push_back(b);
        return *this;
    }
    Image& at(std::size_t offset, const Bytes& code) {
        if (bytes_.size() < offset) bytes_.resize(offset, 0x16);
        return add(code);
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Every run first fills memory with undefined opcodes, so that a wrong jump,
// call or return ends the run with an error line instead of running for ever.
class ControlFlow : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("err.bin", Bytes(0x10000, 0x16));
    }
    RunResult run_program(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-l0", "err.bin", "-l2000"});
        return run(args);
    }
    static std::string loaded(const std::string& loads) {
        return banner() + "load 0000-65536 bytes\n" + loads;
    }
};

// One subroutine at 0x1000 that prints 'x' and returns, reached once by CALL
// and once by CAL, with a '-' printed between the two calls.
TEST_F(ControlFlow, SubroutineCalledTwiceReturnsAfterEachCall) {
    Image main;
    main.add({0x78, 0x10, 0x00})  // CALL 1000
        .add(print('-'))
        .add({0xF0, 0x00})  // CAL 1000
        .add(power_off);
    Image sub;
    sub.add(print('x')).add({0x37});  // RET
    write_file("prog.bin", main.bytes());
    write_file("sub.bin", sub.bytes());
    const RunResult r = run_program({"-e2000", "prog.bin", "-l1000", "sub.bin"});
    EXPECT_EQ(r.out, loaded("load 2000-17 bytes\nload 1000-7 bytes\n") + "x-xPowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Counter k pushed, a body that prints '*', LOOP back to the body; then a
// POP into A checks that the loop dropped its counter: the byte below the
// program's own marker is printed.
TEST_F(ControlFlow, LoopRunsItsBodyCounterPlusOneTimes) {
    for (int k : {0, 3, 255}) {
        Image prog;
        prog.add({0x02, '|', 0x34})  // LIA '|', PUSH: a marker under the counter
            .add({0x02, static_cast<std::uint8_t>(k), 0x34})  // LIA k, PUSH
            .add(print('*'))                                  // body at 0x2006
            .add({0x2F, 0x07})                                // LOOP back to 0x2006
            .add({0x5B, 0x12, 0x5C, 0xDB, 0x5D})              // POP, LIP 5C, EXAM, OUTA
            .add(power_off);
        write_file("prog.bin", prog.bytes());
        const RunResult r = run_program({"-e2000", "prog.bin"});
        EXPECT_EQ(r.out,
                  loaded("load 2000-25 bytes\n") + std::string(k + 1, '*') + "|PowerOff..exit\n")
            << k;
        EXPECT_EQ(r.status, 0) << k;
    }
}

// SET 3 entries with continuation 0x2040, then CASE on the selector in A:
// each routine prints its digit and returns to 0x2040, which prints '!'.
Bytes dispatch(char selector) {
    Image prog;
    prog.add({0x7A, 0x02, 0x20, 0x40})  // SET 2, 2040
        .add({0x02, static_cast<std::uint8_t>(selector)})
        .add({0x69})  // CASE at 0x2006
        .add({'a', 0x20, 0x20, 'b', 0x20, 0x28, 'c', 0x20, 0x30})
        .add({0x20, 0x38})  // default
        .at(0x20, print('1'))
        .add({0x37})
        .at(0x28, print('2'))
        .add({0x37})
        .at(0x30, print('3'))
        .add({0x37})
        .at(0x38, print('?'))
        .add({0x37})
        .at(0x40, print('!'))
        .add(power_off);
    return prog.bytes();
}

TEST_F(ControlFlow, SetCaseDispatchReturnsToTheAddressSetPushed) {
    const struct {
        char selector;
        const char* printed;
    } cases[] = {{'a', "1!"}, {'b', "2!"}, {'c', "3!"}, {'d', "?!"}};
    for (const auto& c : cases) {
        write_file("prog.bin", dispatch(c.selector));
        const RunResult r = run_program({"-e2000", "prog.bin"});
        EXPECT_EQ(r.out, loaded("load 2000-76 bytes\n") + c.printed + "PowerOff..exit\n")
            << c.selector;
        EXPECT_EQ(r.status, 0) << c.selector;
    }
}

// The whole trace of a short dispatch: SET, CASE with its empty operand
// field and length 255, the selected RET, the continuation.
TEST_F(ControlFlow, TraceOfACaseDispatch) {
    Image prog;
    prog.add({0xD0})                    // SC: C and Z set, to see CASE keep them
        .add({0x7A, 0x01, 0x20, 0x20})  // SET 1, 2020
        .add({0x02, 0x07})              // LIA 07
        .add({0x69})                    // CASE at 0x2007
        .add({0x05, 0x20, 0x18, 0x07, 0x20, 0x19, 0x20, 0x18})
        .at(0x18, {0x37, 0x37})  // two RETs: the first entry's and the second's
        .at(0x20, power_off);
    write_file("prog.bin", prog.bytes());
    const RunResult r = run_program({"-t", "-e2000", "prog.bin"});
    EXPECT_EQ(r.out, loaded("load 2000-38 bytes\n") +
                         "2000: d0        (1) p:00 q:00 r:00 dp:0000 f:00 SC\n"
                         "2001: 7a 01 2020(4) p:00 q:00 r:00 dp:0000 f:11 SET\n"
                         "2005: 02 07     (2) p:00 q:00 r:fe dp:0000 f:11 LIA\n"
                         "2007: 69        (255) p:00 q:00 r:fe dp:0000 f:11 CASE\n"
                         "2019: 37        (1) p:00 q:00 r:fe dp:0000 f:11 RET\n"
                         "2020: 12 5f     (2) p:00 q:00 r:00 dp:0000 f:11 LIP\n"
                         "2022: 02 08     (2) p:5f q:00 r:00 dp:0000 f:11 LIA\n"
                         "2024: db        (1) p:5f q:00 r:00 dp:0000 f:11 EXAM\n"
                         "2025: df        (1) p:5f q:00 r:00 dp:0000 f:11 OUTC\n"
                         "PowerOff..exit\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tabrun::testing
