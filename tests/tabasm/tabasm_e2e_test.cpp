// The built tabasm, run in a scratch directory: its outputs, loaded by
// tabrun; the examples in both forms; statuses, messages and the files it
// leaves alone on an error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/debug_info.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace {

namespace fs = std::filesystem;

using tabrun::testing::RunResult;

// Child programs run with the scratch directory as their working directory, so a bare name in an
// argument list and the same name given to `write`, `exists` or `read_file` mean one file.
class TabasmCli : public tabrun::testing::ScratchDir {
  protected:
    // Writes a file of the directory, making the folders its name gives.
    void write(const std::string& name, const std::string& bytes) const {
        // For a bare name the parent is the scratch directory itself, which exists already, so
        // nothing is made; `lib/values.asm` needs `lib` made first, or the file could not be
        // created.
        fs::create_directories(path(name).parent_path());
        write_file(name, bytes);
    }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }
    // Runs the built program at `binary` in the directory.
    RunResult run_program(const char* binary, std::vector<std::string> args,
                          const std::string& input = "") const {
        args.insert(args.begin(), binary);
        return tabrun::testing::run_program(args, input, dir_);
    }
    RunResult tabasm(const std::vector<std::string>& args, const std::string& input = "") const {
        return run_program(TABASM_BINARY, args, input);
    }
};

const char* const hello =
    "        .org $2000\n"
    "        .exec start\n"
    "start:  LIP $5c\n"
    "        LIA 'h'\n"
    "        EXAM\n"
    "        OUTA\n"
    "        CALL off\n"
    "off:    LIP $5f\n"
    "        LIA 8\n"
    "        EXAM\n"
    "        OUTC\n";

TEST_F(TabasmCli, HexSourceRunsInTabrunWithItsLabels) {
    write("hello.asm", hello);
    const RunResult r = tabasm({"-o", "hello.hex", "hello.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const RunResult run = this->run({"-t8", "-h", "hello.hex"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("start            2000\noff              2009\n"), std::string::npos)
        << run.out;
    const RunResult plain = this->run({"-h", "hello.hex"});
    EXPECT_EQ(plain.status, 0);
    // The `h` is what the program prints through OUTA; no newline follows it, so the power-off
    // message continues the same line.
    EXPECT_TRUE(plain.out.ends_with("load 'hello.hex'\nhPowerOff..exit\n")) << plain.out;
}

TEST_F(TabasmCli, CoreImageFromTheLowestAddressWithItsLoadAddress) {
    // The higher address comes first in the source. The image must still begin at $2001, with a 0
    // in the gap at $2002, and with no .exec the start is $2003, the first address assembled, not
    // the lowest.
    write("p.asm", ".org $2003\n.db 3\n.org $2001\n.db 1\n");
    const RunResult r = tabasm({"-o", "p.bin", "p.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The explicit length keeps the zero byte, at which the plain literal would end.
    EXPECT_EQ(read_file("p.bin"), std::string("\x01\x00\x03", 3));
    EXPECT_EQ(r.err,
              "tabasm: note: p.bin loads at 2001 and starts at 2003: tabrun -e2003 -l2001 p.bin\n");

    // The note's command line runs the program from its .exec, past the
    // data before it.
    write("hello.asm", std::string(".org $1ff0\n.db $ff, $ff\n") + hello);
    const RunResult h = tabasm({"-o", "hello.bin", "hello.asm"});
    ASSERT_EQ(h.status, 0) << h.err;
    const std::string note = "tabasm: note: hello.bin loads at 1ff0 and starts at 2000: ";
    // An ASSERT, since `substr` below throws when the text is shorter than `note`.
    ASSERT_TRUE(h.err.starts_with(note)) << h.err;
    EXPECT_EQ(h.err.substr(note.size()), "tabrun -e2000 -l1ff0 hello.bin\n");
    const RunResult run = this->run({"-e2000", "-l1ff0", "hello.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("hPowerOff..exit\n")) << run.out;
}

TEST_F(TabasmCli, StandardInputDefinesAndIncludeFolders) {
    write("lib/values.asm", "VALUE2 = VALUE * 2\n");
    // VALUE is 10 hex from the command line, the included file doubles it to 20 hex, and FLAG
    // without a value counts as 1. The source is standard input (`-`), and values.asm lies only in
    // `lib`, hence -I.
    const RunResult r = tabasm({"-D", "VALUE=$10", "-DFLAG", "-I", "lib", "-o", "v.bin", "-"},
                               ".include \"values.asm\"\n.org 0\n.db VALUE, VALUE2, FLAG\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("v.bin"), std::string("\x10\x20\x01", 3));
}

TEST_F(TabasmCli, ListingAndDebugInformation) {
    write("hello.asm", hello);
    const RunResult r = tabasm({"-l", "hello.lst", "-g", "hello.dbg", "hello.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file("hello.lst").find("2009  12 5f            8  off:    LIP $5f\n"),
              std::string::npos)
        << read_file("hello.lst");
    const tabrun::DebugInfoRead info = tabrun::read_debug_info(read_file("hello.dbg"));
    ASSERT_TRUE(info) << info.error;
    EXPECT_EQ(info.info.files, std::vector<std::string>{"hello.asm"});
    EXPECT_EQ(info.info.exec, 0x2000);
    ASSERT_NE(tabrun::find_symbol(info.info, "off"), nullptr);

    // tabdis -g shows the labels and source lines beside the instructions.
    tabasm({"-o", "hello.hex", "hello.asm"});
    // The debug file comes from the first run and the hex source from the second; they match
    // because both were assembled from the same unchanged hello.asm.
    const RunResult listing = run_program(TABDIS_BINARY, {"-g", "hello.dbg", "-h", "hello.hex"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("off:\n2009: 12 5f        LIP   5f                  ; "
                               "hello.asm:8: off:    LIP $5f\n"),
              std::string::npos)
        << listing.out;
}

// On an error nothing is written or changed but the listing, which shows it.
TEST_F(TabasmCli, ErrorsLeaveTheOutputsAlone) {
    // Both errors must appear in one run, so assembly goes on after the first. Columns count from
    // 1: in ` JP nowhere` the name starts at column 5, so the caret has four spaces before it.
    write("bad.asm", " .org $2000\n JP nowhere\n LIA 300\n");
    // Old content tells an output left alone from one emptied or rewritten; bad.dbg does not exist
    // beforehand, so for it the check is that it is not made.
    write("bad.hex", "old");
    const RunResult r = tabasm({"-o", "bad.hex", "-g", "bad.dbg", "-l", "bad.lst", "bad.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "bad.asm:2:5: error: undefined symbol 'nowhere'\n JP nowhere\n    ^\n"
              "bad.asm:3:6: error: value 300 does not fit in a byte (-128 to 255)\n LIA 300\n"
              "     ^\n2 errors, 0 warnings\n");
    EXPECT_EQ(read_file("bad.hex"), "old");
    EXPECT_FALSE(exists("bad.dbg"));
    EXPECT_NE(read_file("bad.lst").find("*** error: value 300 does not fit"), std::string::npos);

    // Two bytes are stored at address 0, which is worth one warning and status 0. Under `-W error`
    // the same source fails.
    write("warn.asm", ".org 0\n.db 1\n.org 0\n.db 2\n");
    const RunResult warned = tabasm({"-o", "warn.bin", "warn.asm"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.err.find("1 warning"), std::string::npos) << warned.err;
    const RunResult strict = tabasm({"-W", "error", "-o", "strict.bin", "warn.asm"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_FALSE(exists("strict.bin"));
}

TEST_F(TabasmCli, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // No a.asm or b.asm is written here, so status 2 with these messages also shows that the
    // command line is judged before the source is opened.
    const Case cases[] = {
        {{}, "tabasm: no source file\n"},
        {{"a.asm", "b.asm"}, "tabasm: one source file at a time\n"},
        {{"-o", "x.txt", "a.asm"},
         "tabasm: -o: the output's name ends in .hex (hex source) or .bin (core image): "
         "'x.txt'\n"},
        {{"-D", "1x=2", "a.asm"}, "tabasm: -D: not a name: '1x'\n"},
        {{"-D", "X=zz", "a.asm"}, "tabasm: -D X: not a number: 'zz'\n"},
        {{"-W", "all", "a.asm"}, "tabasm: -W: unknown warning option 'all'\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = tabasm(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.message) + "Try 'tabasm --help' for more information.\n");
    }
    const RunResult missing = tabasm({"missing.asm"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tabasm: cannot open 'missing.asm'\n");
    const RunResult help = tabasm({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: tabasm [options] FILE\n"));
    const RunResult version = tabasm({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("tabasm (tabrun) "));
}

// No output is written over a file that the assembly reads, nor two
// outputs over one file: each such command line is refused with status 2
// before anything is written, and every file keeps its bytes.
TEST_F(TabasmCli, OutputsNeverOverwriteInputsOrEachOther) {
    // data.bin and inc/part.asm become inputs only through these lines, so a clash with them
    // cannot be seen from the command line alone.
    const std::string source = ".org 0\n.incbin \"data.bin\"\n.include \"inc/part.asm\"\n";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The clashes spell one file in different ways: a `./` prefix, a detour through `..`, a
    // symbolic link. out/x does not exist, so two outputs must be matched without a file to look
    // at. With three outputs on s.hex only -o and -l are reported.
    const Case cases[] = {
        {{"-o", "h.hex", "-l", "h.asm", "h.asm"},
         "tabasm: -l 'h.asm' would write over the source 'h.asm'\n"},
        {{"-g", "h.asm", "h.asm"}, "tabasm: -g 'h.asm' would write over the source 'h.asm'\n"},
        {{"-o", "./data.bin", "h.asm"},
         "tabasm: -o './data.bin' would write over the input 'data.bin'\n"},
        {{"-l", "inc/../inc/part.asm", "h.asm"},
         "tabasm: -l 'inc/../inc/part.asm' would write over the input 'inc/part.asm'\n"},
        {{"-l", "link.asm", "h.asm"},
         "tabasm: -l 'link.asm' would write over the source 'h.asm'\n"},
        {{"-o", "s.hex", "-l", "s.hex", "-g", "s.hex", "h.asm"},
         "tabasm: -o and -l name one file: 's.hex'\n"},
        {{"-l", "out/x", "-g", "./out/x", "h.asm"}, "tabasm: -l and -g name one file: './out/x'\n"},
        {{"-o", "x.hex", "x.hex"}, "tabasm: -o 'x.hex' would write over the source 'x.hex'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The files are laid out anew for each case, so damage done in one cannot spoil or hide
        // the next.
        write("h.asm", source);
        write("x.hex", source);
        write("data.bin", "xy");
        write("inc/part.asm", ".db 1\n");
        fs::create_directories(path("out"));
        // create_symlink throws when the name is taken, as it is from the second case on; removing
        // a missing link in the first is no error.
        fs::remove(path("link.asm"));
        fs::create_symlink("h.asm", path("link.asm"));
        const RunResult r = tabasm(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file("h.asm"), source);
        EXPECT_EQ(read_file("x.hex"), source);
        EXPECT_EQ(read_file("data.bin"), "xy");
        EXPECT_EQ(read_file("inc/part.asm"), ".db 1\n");
        EXPECT_FALSE(exists("s.hex") || exists("h.hex") || exists("out/x"));
    }
    // Standard input redirected from a file is an input as well.
    const RunResult from_stdin =
        run_program("/bin/sh", {"-c", std::string(TABASM_BINARY) + " -o x.hex - <x.hex"});
    // A shell is used for its `<`: tabasm is told only `-` and has to recognise the file behind
    // its open descriptor.
    EXPECT_EQ(from_stdin.status, 2);
    EXPECT_EQ(from_stdin.err, "tabasm: -o 'x.hex' would write over standard input\n");
    EXPECT_EQ(read_file("x.hex"), source);
}

// Includes and .incbin read regular files only: a FIFO is not waited for,
// and a directory or a device is named for what it is.
TEST_F(TabasmCli, IncludesReadRegularFilesOnly) {
    // Nothing opens the FIFO for writing, so a plain blocking open of it for reading would hang
    // the test.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("dir"));
    write("p.asm",
          ".include \"fifo\"\n.incbin \"fifo\"\n.include \"dir\"\n.incbin \"/dev/zero\"\n");
    const RunResult r = tabasm({"p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "p.asm:1:10: error: 'fifo' is a FIFO, not a regular file\n.include \"fifo\"\n"
              "         ^\n"
              "p.asm:2:9: error: 'fifo' is a FIFO, not a regular file\n.incbin \"fifo\"\n"
              "        ^\n"
              "p.asm:3:10: error: 'dir' is a directory, not a regular file\n.include \"dir\"\n"
              "         ^\n"
              "p.asm:4:9: error: '/dev/zero' is a device, not a regular file\n"
              ".incbin \"/dev/zero\"\n        ^\n"
              "4 errors, 0 warnings\n");
}

// A stop signal in the middle of a save removes its temporary file, as
// tabrun's does: the save is held half way by a preloaded write.
TEST_F(TabasmCli, StopSignalDuringASaveLeavesNoTemporaryFile) {
    write("p.asm", ".org 0\n.db 1\n");
    const auto temporary = [&] {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().extension() == ".tmp") return true;
        }
        return false;
    };
    // Each round relies on the one before: a leftover .tmp file would end the wait too early, and
    // a leftover p.hex would fail the last check.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The address sanitizer's runtime refuses to start when a preloaded library comes before
        // it, so its link order check is turned off; other builds ignore the setting.
        const pid_t pid =
            tabrun::testing::launch({.args = {"-o", "p.hex", "p.asm"},
                                     .program = {TABASM_BINARY},
                                     .dir = dir_,
                                     .environment = {{"LD_PRELOAD", FAILING_READ_LIBRARY},
                                                     {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                                     {"TABRUN_TEST_HOLD_SAVES", "1"}}});
        while (!temporary()) std::this_thread::yield();
        // Sent only after a .tmp file has been seen, so the signal finds the save under way.
        kill(pid, signal);
        const int status = tabrun::testing::wait_for(pid);
        // The child must die of the signal itself rather than exit with a status; WTERMSIG has
        // meaning only then.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(temporary());
        EXPECT_FALSE(exists("p.hex"));
    }
}

// Long lines of nested parentheses, 4 MB of them, each line an error: the
// messages stay within 100 a file of a clipped line each, in bounded
// memory. (Each such line once gave an error for every '(' and quoted the
// whole line each time: gigabytes.)
TEST_F(TabasmCli, DeepLinesGiveBoundedMessagesInBoundedMemory) {
    std::string line = ".db ";
    for (int i = 0; i < 16000; ++i) line += "(1,";
    std::string source;
    for (int i = 0; i < 60; ++i) source += line + "\n LIA " + std::string(20000, '(') + "\n";
    write("deep.asm", source);
    tabrun::testing::Launch launch{.args = {"deep.asm"}, .program = {TABASM_BINARY}, .dir = dir_};
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer needs far more address space than this leaves.
    launch.address_space_limit = rlim_t{256} << 20;
#endif
    const RunResult r = tabrun::testing::run(launch);
    EXPECT_EQ(r.status, 1);
    // 48 KiB for 100 messages leaves under 500 bytes each, far less than one quoted line of 20005
    // characters or more.
    EXPECT_LT(r.err.size(), std::size_t{48} << 10);
    EXPECT_TRUE(r.err.starts_with("deep.asm:1:7: error: expected ')'\n.db (1,(1,"));
    EXPECT_TRUE(r.err.ends_with(
        "deep.asm: note: 20 more errors in this file, not shown: at most 100 are shown for a "
        "file\n120 errors, 0 warnings\n"))
        << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 300));
}

// Every example's .asm, assembled by tabasm, loads the bytes its .hex loads.
TEST_F(TabasmCli, EveryExampleInBothForms) {
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TABRUN_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".asm") continue;
        SCOPED_TRACE(entry.path().string());
        const fs::path hex = fs::path(entry.path()).replace_extension(".hex");
        ASSERT_TRUE(fs::exists(hex));
        const RunResult r = tabasm({"-o", "assembled.hex", entry.path().string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string log;
        tabrun::StringOutput output(log);
        tabrun::StringInput input("");
        tabrun::Machine written(output, input), assembled(output, input);
        ASSERT_TRUE(written.load_hex_source(hex.string(), false));
        ASSERT_TRUE(assembled.load_hex_source(path("assembled.hex").string(), false));
        // Equal maps mean both forms load the same addresses, so the loop below may go by one map.
        EXPECT_EQ(written.loaded(), assembled.loaded());
        EXPECT_EQ(written.state().pc, assembled.state().pc);
        for (std::size_t a = 0; a < tabrun::memory_size; ++a) {
            if (!written.loaded()[a]) continue;
            // An ASSERT stops at the first wrong byte instead of reporting up to a whole memory of
            // them.
            ASSERT_EQ(written.state().memory[a], assembled.state().memory[a]) << "at " << a;
        }
        ++examples;
    }
    // Keeps the test from passing with too few or no examples found; the number must follow when
    // an example is added or removed.
    EXPECT_EQ(examples, 6);
}

}  // namespace
