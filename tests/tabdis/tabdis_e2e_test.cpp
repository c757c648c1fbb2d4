// The built tabdis, run in a scratch directory: its argument forms, its
// listing of an example, the --hex output read back by tabdis itself, and
// the statuses and messages of bad arguments and unreadable files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

using tabrun::testing::Result;

// Each test gets a new fixture, and so its own scratch directory with a copy of hello.hex in it.
// The program runs inside that directory, so arguments can be bare file names and the messages
// that quote them can be compared exactly.
class TabdisCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        // copy_file throws when the example is missing, which fails the test before tabdis is run.
        fs::copy_file(fs::path(TABRUN_SOURCE_DIR) / "examples" / "hello.hex", dir_ / "hello.hex");
    }

    // The length comes from the string, so an image with a zero byte must be passed with an
    // explicit size, as b.bin is below.
    void write(const std::string& name, const std::string& bytes) const {
        temp_.write(name, bytes);
    }

    // Runs tabdis in the directory with each of `args` as one argument.
    Result run(const std::vector<std::string>& args) const {
        return tabrun::testing::run({.args = args, .program = {TABDIS_BINARY}, .dir = dir_});
    }

    tabrun::testing::TempDir temp_;
    fs::path dir_;
};

// The whole output is compared, down to the spacing. Jump distances count from the operand byte:
// 38 05 at 200d has its operand at 200e, and 200e + 5 is done at 2013; 2d 08 at 2011 goes back
// from 2012 to next at 200a. No path leads past the OUTC at 2018, so the bytes from 2019 are shown
// as data.
constexpr const char* hello_listing =
    "2000: 84           LP    04\n"
    "2001: 02 19        LIA   19\n"
    "2003: db           EXAM\n"
    "2004: 50           INCP\n"
    "2005: 02 20        LIA   20\n"
    "2007: db           EXAM\n"
    "2008: 12 5c        LIP   5c\n"
    "next:\n"
    "200a: 24           IXL\n"
    "200b: 67 00        CPIA  00\n"
    "200d: 38 05        JRZP  done\n"
    "200f: db           EXAM\n"
    "2010: 5d           OUTA\n"
    "2011: 2d 08        JRM   next\n"
    "done:\n"
    "2013: 12 5f        LIP   5f\n"
    "2015: 02 08        LIA   08\n"
    "2017: db           EXAM\n"
    "2018: df           OUTC\n"
    "before:\n"
    "2019: 00 48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 0a 00  |.Hello, world!..|\n";

TEST_F(TabdisCli, ListsAnExampleWithTabrunsArgumentForms) {
    // The file name may follow -h as its own argument or be joined to it. The listing must be the
    // same each time; the label table goes to standard error, where it cannot mix with the
    // listing.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h", "hello.hex"}, {"-hhello.hex"}, {"-t8", "-hhello.hex"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 0);
        // As in tabrun, -t8 prints the label table of the hex sources after it.
        EXPECT_EQ(r.err, args[0] == "-t8" ? "next             200a\ndone             2013\n"
                                            "before           2019\n"
                                          : "");
        EXPECT_EQ(r.out, hello_listing) << args[0];
    }
}

// Each -l sets the address of the image that follows it. Execution starts at 4000, yet 3000 is
// listed as code, because the CALL there leads to it; the lines come in address order, not in the
// order they were reached.
TEST_F(TabdisCli, LoadsCoreImagesInOrderAtTheirAddressesAndStartsAtTheExecutionAddress) {
    write("a.bin", std::string("\x37", 1));          // RET
    write("b.bin", std::string("\x78\x30\x00", 3));  // CALL 3000
    const Result r = run({"-l3000", "a.bin", "-e4000", "-l4000", "b.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "3000: 37           RET\n"
              "4000: 78 30 00     CALL  3000\n");
}

TEST_F(TabdisCli, EntriesByAddressAndLabelAndTheLinearSweep) {
    // The RET at 2000 ends the path from -e2000, so the code at 2001 and 2004 needs entries of its
    // own: one by label, one as a number with 0x. The undefined opcode 16 ends its path too, which
    // leaves 2005 as data.
    write("prog.hex", ".addr:2000 37 :more 02 41 37 :tail 16 02\n");
    EXPECT_EQ(run({"-h", "prog.hex", "-e2000", "-s", "more", "-s0x2004"}).out,
              "2000: 37           RET\n"
              "more:\n"
              "2001: 02 41        LIA   41\n"
              "2003: 37           RET\n"
              "tail:\n"
              "2004: 16           ??    undefined opcode\n"
              "2005: 02                                               |.|\n");
    // The sweep starts at 2001 and goes on past the RET at 2003 without an entry for 2004. The
    // byte at 2000 lies below the start, so it is shown as data although it is the same RET.
    EXPECT_EQ(run({"-h", "prog.hex", "--linear", "2001"}).out,
              "2000: 37                                               |7|\n"
              "more:\n"
              "2001: 02 41        LIA   41\n"
              "2003: 37           RET\n"
              "tail:\n"
              "2004: 16           ??    undefined opcode\n"
              "2005: 02                                               |.|\n");
}

TEST_F(TabdisCli, SysinitIsReadOnlyWhenAsked) {
    write("sysinit", ".addr:1000 37\n");
    // An empty image loads no byte, so the first listing stays empty unless the RET from sysinit
    // gets in. The second run names no other file: sysinit alone is image enough.
    write("a.bin", "");
    EXPECT_EQ(run({"-e1000", "a.bin"}).out, "");
    EXPECT_EQ(run({"--sysinit", "-e1000"}).out, "1000: 37           RET\n");
}

TEST_F(TabdisCli, HexOutputReadsBackToTheSameListing) {
    const Result hex = run({"--hex", "-h", "hello.hex"});
    ASSERT_EQ(hex.status, 0);
    EXPECT_EQ(hex.err, "");
    write("copy.hex", hex.out);
    // No -e is given here, so the start address and the labels must both come from the generated
    // text.
    EXPECT_EQ(run({"-h", "copy.hex"}).out, hello_listing);
    // The label forms of the source come back: a 16-bit reference, a distance.
    EXPECT_NE(hex.out.find("38 @done"), std::string::npos) << hex.out;
    EXPECT_NE(hex.out.find(":before\n"), std::string::npos) << hex.out;
    EXPECT_NE(hex.out.find(".exec:2000\n"), std::string::npos) << hex.out;
}

// The README shows a listing; it must be what tabdis prints.
TEST_F(TabdisCli, TheReadmeExampleIsTrue) {
    std::ifstream in(TABRUN_SOURCE_DIR "/README.md");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::string command = "$ build/tabdis -h examples/echo.hex\n";
    // The command is searched with its newline, so the text after it starts at the first line of
    // output.
    const std::size_t start = readme.find(command);
    ASSERT_NE(start, std::string::npos);
    const std::size_t body = start + command.size();
    // The shown listing ends at the closing fence, and its last newline is part of the comparison.
    const std::string shown = readme.substr(body, readme.find("```", body) - body);
    fs::copy_file(fs::path(TABRUN_SOURCE_DIR) / "examples" / "echo.hex", dir_ / "echo.hex");
    EXPECT_EQ(run({"-h", "echo.hex"}).out, shown);
}

TEST_F(TabdisCli, HelpAndVersionOnStandardOutput) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("usage: tabdis ", 0), 0u) << help.out;
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tabdis (tabrun) ", 0), 0u) << version.out;
}

TEST_F(TabdisCli, UsageErrorsGiveStatus2OnStandardError) {
    // In the last case each option is well formed by itself; it is --linear together with -s that
    // is refused. Addresses have at most four hex digits, so 12345 is an error and not cut short.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"},                               // an unknown option
        {"--frobnicate"},                     // an unknown long option
        {"-h"},                               // -h without its file
        {"hello.hex", "-s"},                  // -s without its address
        {"-hhello.hex", "-s", "nowhere"},     // neither a label nor a number
        {"-hhello.hex", "-s", "12345"},       // too many digits
        {"-hhello.hex", "--linear", "20zz"},  // a malformed number
        {"-hhello.hex", "--linear", "0", "-s2000"},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << args.back();
        // Several cases name a good hello.hex, but a usage error must leave standard output empty
        // all the same.
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_NE(r.err.find("Try 'tabdis --help'"), std::string::npos) << r.err;
    }
}

TEST_F(TabdisCli, WithoutAnImageTheUsageIsPrinted) {
    // Options alone do not make an image. The status is that of a usage error, but the usage text
    // itself is printed, to standard error, where --help uses standard output.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"-e2000", "-t"}, {"--hex"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("usage: tabdis ")) << r.err;
    }
}

TEST_F(TabdisCli, AnEntryPointThatIsNotLoadedIsWarnedOf) {
    write("a.bin", "\x37");  // RET, at 2000
    // A label loads nothing: gap has the address 3000, but no byte is there.
    write("prog.hex", ".addr:2000 37 :far .addr:3000 :gap\n");
    // Without -e the entry point is 0000, which a.bin at 2000 does not cover. The last case gives
    // the right address and expects no warning.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"a.bin"}, "tabdis: warning: the entry point 0000 is not loaded"},
        {{"-hprog.hex", "-e2000", "-s", "gap"},
         "tabdis: warning: the entry point gap is not loaded"},
        {{"a.bin", "-e2000"}, ""},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        // A warning does not stop the listing. The prefix fits the byte both as an instruction and
        // as data, since without a loaded entry point nothing leads to it.
        EXPECT_TRUE(r.out.starts_with("2000: 37 ")) << r.out;
        // Whatever follows " (" in the warning is not compared. Without that mark find gives npos
        // and substr keeps the whole text, so an empty expectation still means no message at all.
        EXPECT_EQ(r.err.substr(0, r.err.find(" (")), c.err) << c.args[0];
    }
}

TEST_F(TabdisCli, UnreadableFilesGiveStatus1OnStandardError) {
    // A directory exists but is no readable file; it must give the same message as a missing one,
    // both after -h and as a core image.
    fs::create_directory(dir_ / "adir");
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-h", "missing.hex"}, "tabdis: 'missing.hex' open error\n"},
        {{"-h", "adir"}, "tabdis: 'adir' open error\n"},
        {{"-hhello.hex", "missing.bin"}, "tabdis: 'missing.bin' open error\n"},
        {{"adir"}, "tabdis: 'adir' open error\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        // Status 1 sets file errors apart from usage errors, which give 2. One bad file is enough
        // to suppress the listing, even after hello.hex has loaded.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(TabdisCli, UnknownDirectivesAreReportedOnStandardError) {
    write("odd.hex", ".addr:2000 .org:2000 37\n");
    const Result r = run({"-h", "odd.hex", "-e2000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2000: 37           RET\n");
    // The directive stands once in the file but is reported twice, and both lines are expected. It
    // is skipped without moving the load address, so 37 still lands at 2000.
    EXPECT_EQ(r.err, "command '.org:2000' error\ncommand '.org:2000' error\n");
}

}  // namespace
