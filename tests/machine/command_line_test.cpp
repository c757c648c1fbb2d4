// tabrun's command line as the library gives it to every program: what each
// argument does to a machine, the errors it stops at, and its options.
#include "tabrun/tool/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tabrun.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {
namespace {

// Each test gets a scratch directory holding three small inputs, a machine on in-memory streams,
// and options whose file access is confined to that directory. The machine keeps its own default
// access, so the two ways of finding a file can be told apart.
class CommandLine : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("a.bin", std::string("\x01\x02\x03", 3));
        // A file whose name looks like an address, so that a bare number in the arguments can be
        // shown to load as a file.
        write_file("2000", std::string("\x20", 1));
        write_file("prog.hex", ".addr:2100\n:start 37\n.exec:2100\n");
        files_ = FileAccess::beneath(dir_.string());
        ASSERT_TRUE(files_);
        // The options only point at the access inside files_, so files_ must stay set while they
        // are in use.
        options_.files = &*files_;
    }

    std::optional<CommandLineError> apply(const std::vector<std::string>& args) {
        return apply_command_line(machine_, args, options_);
    }

    // What the machine has printed so far.
    std::string said() {
        out_.flush();
        return text_;
    }

    // Declaration order matters: out_ writes into text_, and machine_ is built on out_ and in_, so
    // each must exist before its user and be destroyed after it.
    std::string text_;
    StringOutput out_{text_};
    StringInput in_{""};
    Machine machine_{out_, in_};
    std::optional<FileAccess> files_;
    CommandLineOptions options_;
};

// Order shows in pc, because prog.hex sets it to 2100 itself: -e2000 after the file leaves 2000,
// while -e2000 before it leaves 2100. In "-e&12345xyz" the value ends at the x and keeps its low
// 16 bits, 2345.
TEST_F(CommandLine, EachArgumentTakesEffectInTurn) {
    const struct {
        std::vector<std::string> args;
        std::uint16_t pc;
        // A bare -t gives 0001 and -t6 gives 0007: the digits are joined with the lowest bit,
        // which turns tracing on.
        std::uint16_t trace_flags;
        std::uint16_t at;  // where a.bin's first byte lands, when it is loaded
        const char* output;
    } cases[] = {
        {{"a.bin"}, 0, 0, 0x2000, "load 2000-3 bytes\n"},
        {{"-l3000", "a.bin", "-e$3001"}, 0x3001, 0, 0x3000, "load 3000-3 bytes\n"},
        // A value is the rest of its argument: "-e 2000" is -e of 0, then the file "2000".
        {{"-e", "2000"}, 0, 0, 0, "load 2000-1 bytes\n"},
        {{"-l", "a.bin"}, 0, 0, 0x0000, "load 0000-3 bytes\n"},
        {{"-e&12345xyz", "-t6"}, 0x2345, 0x0007, 0, ""},
        {{"-t", "-h", "prog.hex", "-e2000"}, 0x2000, 0x0001, 0, "load 'prog.hex'\n"},
        {{"-e2000", "-hprog.hex"}, 0x2100, 0, 0, "load 'prog.hex'\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        StringOutput out(text);
        Machine machine(out, in_);
        EXPECT_FALSE(apply_command_line(machine, c.args, options_)) << c.args[0];
        EXPECT_EQ(machine.state().pc, c.pc) << c.args[0];
        EXPECT_EQ(machine.state().trace_flags, c.trace_flags) << c.args[0];
        // An at of 0 normally means there is nothing to check, but a bare -l really loads at 0000,
        // so that case is picked out by its first argument.
        if (c.at != 0 || c.args[0] == "-l") {
            // The last of the three bytes is checked: with at 3000, address 3002 must hold 03.
            EXPECT_EQ(machine.state().memory[c.at + 2], 0x03) << c.args[0];
        }
        out.flush();
        EXPECT_EQ(text, c.output) << c.args[0];
    }
}

// Each case opens with -e2000, so a pc of 2000 in the error shows that the arguments before it
// took effect.
TEST_F(CommandLine, StopsAtTheFirstErrorAfterTheArgumentsBeforeIt) {
    const struct {
        std::vector<std::string> args;
        bool usage;
        // Counted from 0, and it names the option rather than its value: for "-h" followed by
        // "missing.hex" it is 1, not 2.
        std::size_t argument;
        std::string message;
    } cases[] = {
        {{"-e2000", "-x", "a.bin"}, true, 1, std::string(usage)},
        {{"-e2000", "-E1000"}, true, 1, std::string(usage)},
        {{"-e2000", "-"}, true, 1, std::string(usage)},
        {{"-e2000", "--"}, true, 1, std::string(usage)},
        {{"-e2000", "-h"}, true, 1, std::string(usage)},
        {{"-e2000", "missing.bin", "a.bin"}, false, 1, "'missing.bin' open error"},
        {{"-e2000", "-h", "missing.hex"}, false, 1, "'missing.hex' open error"},
        // A name that leads out of the files' directory is a missing file.
        {{"-e2000", "../a.bin"}, false, 1, "'../a.bin' open error"},
    };
    for (const auto& c : cases) {
        Machine machine(out_, in_);
        const std::optional<CommandLineError> error = apply_command_line(machine, c.args, options_);
        ASSERT_TRUE(error) << c.args[1];
        EXPECT_EQ(error->usage, c.usage) << c.args[1];
        EXPECT_EQ(error->argument, c.argument) << c.args[1];
        EXPECT_EQ(error->stop.message, c.message) << c.args[1];
        EXPECT_EQ(error->stop.status, 1) << c.args[1];
        EXPECT_EQ(error->stop.pc, 0x2000) << c.args[1];
        // A later a.bin would load at 2000 and put its 03 here.
        EXPECT_EQ(machine.state().memory[0x2002], 0) << "nothing after the error loads";
    }
}

TEST_F(CommandLine, OptionsChooseSysinitLoadLinesAndFiles) {
    // sysinit and includes are the machine's to find; the named files are
    // found through the option's access.
    write_file("sysinit", ".addr:1000\n42\n");
    write_file("inc.hex", ".addr:1100\n43\n");
    write_file("main.hex", ".include:inc.hex\n");
    // The result is not checked, since main.hex itself opens but its include does not.
    apply({"-hmain.hex"});
    EXPECT_EQ(machine_.state().memory[0x1000], 0) << "sysinit through the machine's access";
    EXPECT_EQ(machine_.state().memory[0x1100], 0) << "includes through the machine's access";
    EXPECT_EQ(said(), "load 'main.hex'\n");
    EXPECT_FALSE(machine_.file_access().confined()) << "the machine's own access is unchanged";
    Machine confined(out_, in_);
    confined.set_file_access(*files_);
    apply_command_line(confined, {"-hmain.hex"}, options_);
    EXPECT_EQ(confined.state().memory[0x1000], 0x42) << "sysinit is loaded silently";
    EXPECT_EQ(confined.state().memory[0x1100], 0x43);
    // Called for its flush: the load line must reach text_ before the clear, or it would turn up
    // in the check for no load lines below.
    said();
    text_.clear();

    Machine quiet(out_, in_);
    options_.sysinit = false;
    options_.load_lines = false;
    EXPECT_FALSE(apply_command_line(quiet, {"a.bin", "-hprog.hex"}, options_));
    EXPECT_EQ(quiet.state().memory[0x1000], 0);
    EXPECT_EQ(quiet.state().memory[0x2000], 0x01);
    EXPECT_EQ(said(), "") << "no load lines";
    const std::optional<CommandLineError> error =
        apply_command_line(quiet, {"missing.bin"}, options_);
    ASSERT_TRUE(error) << "without load lines a missing file is still an error";
    EXPECT_EQ(error->stop.message, "'missing.bin' open error");
}

// The reported index leaves out the program name as well: -x is argv[2] but argument 1.
TEST_F(CommandLine, ArgvSkipsTheProgramName) {
    const char* argv[] = {"tabrun", "-e2000", "-x"};
    const std::optional<CommandLineError> error = apply_command_line(machine_, 3, argv, options_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->argument, 1u);
    EXPECT_EQ(machine_.state().pc, 0x2000);
}

}  // namespace
}  // namespace tabrun::testing
