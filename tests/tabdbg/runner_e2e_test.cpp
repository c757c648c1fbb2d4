// tabdbg as a controlled runner and its options: --run, --max-steps,
// --dump, --no-sysinit, --root, --read-only, --log-services, the command
// sources and the arguments that it shares with tabrun.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fixtures.hpp"
#include "process.hpp"
#include "tabrun/tool/version.hpp"

namespace tabdbg_test {
namespace {

namespace fs = std::filesystem;

const std::string banner = std::string(tabrun::banner) + "\n";

// A program at `address` that sends `bytes` on the host service channel,
// stores the last status byte it answers at 3000, and powers off.
std::string sender_program(const std::vector<std::uint8_t>& bytes, std::uint16_t address = 0x2000) {
    char text[64];
    std::snprintf(text, sizeof text, ".addr:%04x .exec:%04x\n", address, address);
    std::string hex = text;
    for (std::uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "12 5D 02 %02X DB DD\n", b);  // LIP 5d, LIA b, EXAM, OUTB
        hex += text;
    }
    hex += "CC 10 30 00 52\n";     // INB, LIDP 3000, STD
    hex += "12 5F 02 08 DB DF\n";  // power off
    return hex;
}

// The bytes of one host service command: code, count, `args`, then `name`
// and its NUL.
std::vector<std::uint8_t> service_bytes(std::uint8_t code, const std::vector<std::uint8_t>& args,
                                        const std::string& name) {
    std::vector<std::uint8_t> bytes = {code,
                                       static_cast<std::uint8_t>(args.size() + name.size() + 1)};
    for (const std::uint8_t b : args) bytes.push_back(b);
    for (const char c : name) bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
    return bytes;
}

// A program at `address` that sends one host service command, stores the
// status byte it answers at 3000, and powers off.
std::string service_program(std::uint8_t code, const std::vector<std::uint8_t>& args,
                            const std::string& name, std::uint16_t address = 0x2000) {
    return sender_program(service_bytes(code, args, name), address);
}

// Runs `program` under tabdbg with `options`, then reads the status byte.
std::string service_status(const TempDir& dir, const std::string& program,
                           std::vector<std::string> options, std::string* err = nullptr) {
    dir.write("prog.hex", program);
    std::vector<std::string> argv = {TABDBG_BINARY, "--batch", "-ex", "c", "-ex", "x 3000 1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "-h", "prog.hex"});
    const Result r = run_program(argv, "", dir.path());
    if (err != nullptr) *err = r.err;
    const std::size_t at = r.out.find("\n3000: ");
    return at == std::string::npos ? "?" : r.out.substr(at + 7, 2);
}

TEST(Runner, RunsToTheEndAsTabrunDoes) {
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    const Result mine =
        run_program({TABDBG_BINARY, "--run", "--", "-h", "prog.hex"}, "", dir.path());
    const Result theirs = run_program({TABRUN_BINARY, "-h", "prog.hex"}, "", dir.path());
    EXPECT_EQ(mine.out, theirs.out);
    EXPECT_EQ(mine.out, banner + std::string("load 'prog.hex'\n2PowerOff..exit\n"));
    EXPECT_EQ(mine.status, 0);
    EXPECT_EQ(mine.err, "");
    // The trace options too, and a fatal error of the command line.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-t7", "-h", "prog.hex"}, {"-h", "missing"}, {"-x"}}) {
        std::vector<std::string> a = {TABDBG_BINARY, "--run", "--"};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<std::string> b = {TABRUN_BINARY};
        b.insert(b.end(), args.begin(), args.end());
        const Result x = run_program(a, "", dir.path());
        const Result y = run_program(b, "", dir.path());
        EXPECT_EQ(x.out, y.out) << args[0];
        EXPECT_EQ(x.status, y.status) << args[0];
    }
}

TEST(Runner, MaxStepsEndsWithStatus3InEveryMode) {
    TempDir dir;
    dir.write("prog.hex", endless_hex);
    Result r = run_program({TABDBG_BINARY, "--run", "--max-steps", "1000", "--", "-h", "prog.hex"},
                           "", dir.path());
    EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\ngo\n"));
    EXPECT_EQ(r.err, "tabdbg: --max-steps reached after 1000 instructions, at pc 2012\n");
    EXPECT_EQ(r.status, 3);
    r = run_program({TABDBG_BINARY, "--batch", "-ex", "stepi 5", "-ex", "c", "-ex", "c",
                     "--max-steps", "8", "--", "-h", "prog.hex"},
                    "", dir.path());
    EXPECT_EQ(r.out, banner + std::string(R"(load 'prog.hex'
g
step done
prog.hex:5  02 6F DB 5D DB ; LIA 'o'
2007: 02 6f     (2) p:5c q:00 r:00 dp:0000 f:00 LIA
a:67 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
o
--max-steps reached after 8 instructions: the program stops with status 3
prog.hex:5  02 6F DB 5D DB ; LIA 'o'
200b: db        (1) p:5c q:00 r:00 dp:0000 f:00 EXAM
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    EXPECT_EQ(r.err, "the program has run its --max-steps (8 instructions)\n");
    EXPECT_EQ(r.status, 3);
}

TEST(Runner, DumpWritesAllMemoryAsAHexDumpTabrunLoads) {
    TempDir dir;
    dir.write("prog.hex", counter_hex);
    Result r = run_program({TABDBG_BINARY, "--batch", "-ex", "set mem ffff 5a", "-ex",
                            "set mem 0 a5", "--dump", "d.hex", "--", "-h", "prog.hex"},
                           "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dump = dir.read("d.hex");
    EXPECT_TRUE(dump.starts_with("# 10000 byte\n.addr:0000\nA5 00 00")) << dump.substr(0, 40);
    EXPECT_TRUE(dump.ends_with(" 00 5A\n"));
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2 + 4096);
    // tabrun loads it back: a saver at 4000 writes two halves of memory as
    // binary images, which hold the bytes of the dump.
    dir.write("saver.hex", service_program(3, {0x00, 0x00, 0x40, 0x00}, "lo.bin", 0x4000));
    dir.write("saver2.hex", service_program(3, {0xC0, 0x01, 0x3F, 0xFF}, "hi.bin", 0x4000));
    r = run_program({TABRUN_BINARY, "-h", "d.hex", "-h", "saver.hex"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_program({TABRUN_BINARY, "-h", "d.hex", "-h", "saver2.hex"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string lo = dir.read("lo.bin");
    const std::string hi = dir.read("hi.bin");
    ASSERT_EQ(lo.size(), 0x4000u);
    ASSERT_EQ(hi.size(), 0x3FFFu);
    EXPECT_EQ(static_cast<unsigned char>(lo[0]), 0xA5);
    EXPECT_EQ(lo.substr(0x2000, 3), std::string("\x10\x30\x00", 3));  // LIDP 3000
    EXPECT_EQ(static_cast<unsigned char>(hi[0x3FFE]), 0x5A);          // ffff
}

TEST(Runner, ReadOnlyRefusesSavesAndWritesNothing) {
    TempDir dir;
    const std::string save = service_program(4, {0x20, 0x00, 0x00, 0x10}, "out.hex");
    EXPECT_EQ(service_status(dir, save, {"--read-only"}), "02");
    EXPECT_FALSE(fs::exists(dir.path() / "out.hex"));
    const std::string binary = service_program(3, {0x20, 0x00, 0x00, 0x10}, "out.bin");
    EXPECT_EQ(service_status(dir, binary, {"--read-only"}), "02");
    EXPECT_FALSE(fs::exists(dir.path() / "out.bin"));
    EXPECT_EQ(service_status(dir, save, {}), "01");
    EXPECT_TRUE(fs::exists(dir.path() / "out.hex"));
}

TEST(Runner, RootKeepsEveryServiceFileInside) {
    TempDir dir;
    fs::create_directory(dir.path() / "root");
    dir.write("secret", "outside");
    dir.write("root/inside.bin", "in");
    fs::create_symlink(dir.path() / "secret", dir.path() / "root" / "out");
    fs::create_symlink("inside.bin", dir.path() / "root" / "in");
    const std::string root = (dir.path() / "root").string();
    const auto load = [&](const std::string& name) {
        return service_status(dir, service_program(1, {0x30, 0x00}, name), {"--root", root});
    };
    EXPECT_EQ(load("inside.bin"), "01");
    EXPECT_EQ(load("in"), "01");  // a symbolic link within
    EXPECT_EQ(load("../secret"), "02");
    EXPECT_EQ(load((dir.path() / "secret").string()), "02");  // an absolute path
    EXPECT_EQ(load("out"), "02");                             // a symbolic link out
    EXPECT_EQ(load("missing"), "02");
    // A save cannot escape either.
    EXPECT_EQ(service_status(dir, service_program(3, {0x20, 0x00, 0x00, 0x04}, "../escaped"),
                             {"--root", root}),
              "02");
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
    // The program's own files on the command line are the user's: not confined.
    const Result r =
        run_program({TABDBG_BINARY, "--root", "/nonexistent-dir", "--run", "--max-steps", "10"}, "",
                    dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tabdbg: cannot open the directory '/nonexistent-dir': No such file or directory\n");
}

// Each command as the channel framed it: code, count, arguments, file name
// and answer. A count that ends a command before its name's NUL leaves the
// rest of the name to start a phantom command.
TEST(Runner, LogServicesShowsEachCommandAsFramed) {
    TempDir dir;
    dir.write("there.bin", "x");
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string line;  // after "tabdbg: "
    };
    const Case cases[] = {
        {{0, 0}, "service 0 (nothing) count 00 -> 01"},
        {service_bytes(1, {0x30, 0x00}, "there.bin"),
         "service 1 (load core image) count 0c: 30 00 74 68 65 72 65 2e 62 69 6e 00 'there.bin' "
         "-> 01"},
        // A missing file answers 02; the name is escaped as the whole log escapes it.
        {service_bytes(2, {}, "no\x1b.hex"),
         "service 2 (load hex source) count 08: 6e 6f 1b 2e 68 65 78 00 'no\\x1b.hex' -> 02"},
        {service_bytes(6, {}, "there.bin"),
         "service 6 (file size) count 0a: 74 68 65 72 65 2e 62 69 6e 00 'there.bin' -> 00 01 01"},
        {{7, 0}, "service 7 (random byte) count 00 -> 05"},
        {{5, 0}, "service 5 (not available) count 00 -> 00 00"},
        // Count 1 takes only the 'a' of "ab": the name runs on into what
        // the file-size command left in the buffer, and "b" NUL is a
        // command of its own.
        {{6, 1, 'a', 'b', 0},
         "service 6 (file size) count 01: 61 'ahere.bin' -> 00 00 01 (the name runs past the "
         "count)\ntabdbg: phantom service 98 (no service) count 00 -> 02"},
        // 0xFF is no count: the byte after it is.
        {{0, 0xff, 1, 0x42}, "service 0 (nothing) count ff 01: 42 -> 01"},
        {{200, 2, 1, 2}, "service 200 (no service) count 02: 01 02 -> 02"},
    };
    std::vector<std::uint8_t> all;
    std::string expected;
    for (const Case& c : cases) {
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        expected += "tabdbg: " + c.line + "\n";
    }
    dir.write("prog.hex", sender_program(all));
    for (const char* option : {"--log-services", "--log-files"}) {
        const Result r =
            run_program({TABDBG_BINARY, "--run", option, "--", "-h", "prog.hex"}, "", dir.path());
        EXPECT_EQ(r.err, expected) << option;
        EXPECT_EQ(r.status, 0) << r.out;
    }
    // Without the option, nothing.
    const Result quiet =
        run_program({TABDBG_BINARY, "--run", "--", "-h", "prog.hex"}, "", dir.path());
    EXPECT_EQ(quiet.err, "");
    // A save refused by --read-only answers 02.
    std::string err;
    EXPECT_EQ(service_status(dir, service_program(4, {0x20, 0x00, 0x00, 0x01}, "o.hex"),
                             {"--log-services", "--read-only"}, &err),
              "02");
    EXPECT_EQ(err,
              "tabdbg: service 4 (save hex dump) count 0a: 20 00 00 01 6f 2e 68 65 78 00 'o.hex' "
              "-> 02\n");
}

TEST(Runner, NoSysinitSkipsTheStartupFile) {
    TempDir dir;
    dir.write("sysinit", ".addr:3000\n77\n");
    const auto at_3000 = [&](std::vector<std::string> options) {
        std::vector<std::string> argv = {TABDBG_BINARY, "--batch", "-ex", "x 3000 1"};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_program(argv, "", dir.path()).out;
    };
    EXPECT_NE(at_3000({}).find("3000: 77"), std::string::npos);
    EXPECT_NE(at_3000({"--no-sysinit"}).find("3000: 00"), std::string::npos);
}

// The first command that fails ends the -x files and the -ex list, and
// --batch then ends with 1, unless the program has ended: then with its
// status.
TEST(Runner, ScriptsStopAtTheirFirstErrorAndBatchSaysSo) {
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    dir.write("typo.cmd", "b nxt\nc\n");
    struct Case {
        std::vector<std::string> commands;
        std::string out;  // after the load line
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"-x", "typo.cmd", "-ex", "labels"}, "", "no label \"nxt\"\n", 1},
        {{"-ex", "frob", "-ex", "c"}, "", "undefined command \"frob\"; try \"help\"\n", 1},
        {{"-ex", "c", "-ex", "c"},
         "2\nPowerOff..exit\npower-off: the program ended with status 0\n"
         "prog.hex:8  12 5F 02 08 DB DF\n"
         "200e: df        (1) p:5f q:02 r:00 dp:0000 f:00 OUTC\n"
         "a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0\n",
         "the program has ended (status 0)\n",
         0},
        {{"-ex", "p $a"}, "$a = 0x0\n", "", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TABDBG_BINARY, "--batch"};
        argv.insert(argv.end(), c.commands.begin(), c.commands.end());
        argv.insert(argv.end(), {"--", "-h", "prog.hex"});
        const Result r = run_program(argv, "", dir.path());
        EXPECT_EQ(r.out, banner + std::string("load 'prog.hex'\n") + c.out) << c.commands[1];
        EXPECT_EQ(r.err, c.err) << c.commands[1];
        EXPECT_EQ(r.status, c.status) << c.commands[1];
    }
}

// A tabasm program with a macro and an include, assembled into prog.hex
// with its debug information prog.dbg.
bool assemble_macro_program(const TempDir& dir) {
    dir.write("main.asm",
              ".macro bump\n        CALL add1\n.endm\n        .org $2000\n"
              "start:  LIA 0\n        bump\n        bump\n        LIP $5f\n        LIA 8\n"
              "        EXAM\n        OUTC\n        .include \"add.asm\"\n");
    dir.write("add.asm", "add1:   INCA\n        RET\n");
    return run_program({TABASM_BINARY, "-o", "prog.hex", "-g", "prog.dbg", "main.asm"}, "",
                       dir.path())
               .status == 0;
}

// A tabasm program with a macro and an include: its debug information,
// found beside the hex source, gives every stop its file:line, and
// breakpoints go on source lines.
TEST(Runner, SourceLinesOfATabasmProgram) {
    TempDir dir;
    ASSERT_TRUE(assemble_macro_program(dir));
    const Result r = run_program(
        {TABDBG_BINARY, "--batch", "-ex", "b add.asm:1 if $a == 1", "-ex", "b main.asm:7", "-ex",
         "c", "-ex", "bt", "-ex", "info line", "-ex", "c", "-ex", "list", "--", "-h", "prog.hex"},
        "", dir.path());
    EXPECT_EQ(r.out, banner + std::string(R"(load 'prog.hex'
breakpoint 1 at add1 (200e)
breakpoint 2 at start+5 (2005)
breakpoint 2 at start+5
main.asm:2  CALL add1
2005: 78 200e   (3) p:00 q:02 r:00 dp:0000 f:00 CALL
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
#0  2005 in start+5 at main.asm:2
line 2 of "main.asm" is at 2005 <start+5> to 2008
breakpoint 1 at add1
add.asm:1  add1:   INCA
200e: 42        (1) p:00 q:02 r:fe dp:0000 f:00 INCA
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
1	add1:   INCA
2	        RET
)")) << r.err;
    EXPECT_EQ(r.err, "");
}

// A line of the current source file alone is a decimal number ("7."): the
// file of pc's line, or the one "list" showed last. A bare number stays an
// address, with a warning when it is also such a line.
TEST(Runner, BareLineNumbersOfTheCurrentFile) {
    TempDir dir;
    ASSERT_TRUE(assemble_macro_program(dir));
    const Result r =
        run_program({TABDBG_BINARY, "--batch", "-ex", "b 7.", "-ex", "b 5", "-ex", "until 6.",
                     "-ex", "dprintf 8.,\"a=%x\\n\",$a", "-ex", "list add.asm:1", "-ex",
                     "tbreak 2.", "-ex", "c", "--", "-h", "prog.hex"},
                    "", dir.path());
    EXPECT_EQ(r.out, banner + std::string(R"(load 'prog.hex'
breakpoint 1 at start+5 (2005)
breakpoint 2 at 0005
reached start+2
main.asm:2  CALL add1
2002: 78 200e   (3) p:00 q:00 r:00 dp:0000 f:00 CALL
a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
dprintf 3 at start+8 (2008)
1	add1:   INCA
2	        RET
temporary breakpoint 4 at add1+1 (200f)
temporary breakpoint 4 at add1+1
add.asm:2  RET
200f: 37        (1) p:00 q:02 r:fe dp:0000 f:00 RET
a:01 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0
)"));
    EXPECT_EQ(r.err, "warning: \"5\" is the address 0005; line 5 of main.asm is written \"5.\"\n");
    EXPECT_EQ(r.status, 0);
    // A line without code after it, and a core image without source lines.
    dir.write("raw.bin", "\x4d\x4d");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-ex", "b 99.", "--", "-h", "prog.hex"}, "no code at or after line 99 of \"main.asm\"\n"},
        {{"-ex", "list 1.", "--", "raw.bin"}, "no current source file for line 1\n"},
        {{"-ex", "b 0.", "--", "-h", "prog.hex"}, ""},  // line 0 is no line: address 0000
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TABDBG_BINARY, "--batch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_program(argv, "", dir.path()).err, c.err) << c.args[1];
    }
}

// A constant (.equ) is a name to type, not a place to show: stop lines,
// breakpoints and backtraces name only the program's labels, from a hex
// source, from tabasm's debug information, and from tabasm's hex output
// alone, whose labels are ".equ:" lines at its top.
TEST(Runner, ConstantsAreNoPlacesInStopLines) {
    TempDir dir;
    dir.write("const.hex",
              ":port_a .equ:5C\n.addr:0100\n.exec:0100\n4D 4D 4D\n12 5F 02 08 DB DF\n");
    dir.write("const.asm",
              "port_a = $5c\n        .org $100\n        NOP\n        NOP\nhere:   NOP\n"
              "        LIP $5f\n        LIA 8\n        EXAM\n        OUTC\n");
    ASSERT_EQ(
        run_program({TABASM_BINARY, "-o", "asm.hex", "-g", "asm.dbg", "const.asm"}, "", dir.path())
            .status,
        0);
    ASSERT_EQ(run_program({TABASM_BINARY, "-o", "bare.hex", "const.asm"}, "", dir.path()).status,
              0);
    struct Case {
        std::string program;
        std::string reached;  // the stop line of "until 103" ("until 101" reaches 0101)
    };
    const Case cases[] = {
        {"const.hex", "reached 0103"},  // was port_a+a7
        // The debug information says port_a is a constant, here a label.
        {"asm.hex", "reached here+1"},
        {"bare.hex", "reached here+1"},  // a label of the hex output stays one
    };
    for (const Case& c : cases) {
        const Result r = run_program({TABDBG_BINARY, "--batch", "-ex", "until 101", "-ex",
                                      "until 103", "--", "-h", c.program},
                                     "", dir.path());
        EXPECT_NE(r.out.find("\nreached 0101\n"), std::string::npos) << c.program << r.out;
        EXPECT_NE(r.out.find("\n" + c.reached + "\n"), std::string::npos) << c.program << r.out;
        EXPECT_EQ(r.out.find("port_a+"), std::string::npos) << c.program << r.out;
    }
    // The constant of a hex source is still a name to type.
    const Result r = run_program(
        {TABDBG_BINARY, "--batch", "-ex", "p/x port_a", "--", "-h", "const.hex"}, "", dir.path());
    EXPECT_NE(r.out.find("\nport_a = 0x5c\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Runner, CommandsFromFilesThenEvalInOrder) {
    TempDir dir;
    dir.write("prog.hex", calls_hex);
    dir.write("a.cmd", "b inner\n");
    dir.write("b.cmd", "# a comment\ninfo b\n");
    const Result r = run_program({TABDBG_BINARY, "-ex", "labels", "--command=a.cmd", "--batch",
                                  "--eval-command=delete", "-x", "b.cmd", "--", "-h", "prog.hex"},
                                 "", dir.path());
    EXPECT_EQ(r.out, banner + std::string(R"(load 'prog.hex'
breakpoint 1 at inner (1000)
Num  Type        Enb Where                          Hits
1    breakpoint  y   inner (1000)                   0
1000 inner
2000 start
2005 after
200f outer
)"));
    // Without a terminal, the commands end where the given ones end.
    const Result q =
        run_program({TABDBG_BINARY, "-ex", "regs", "--", "-h", "prog.hex"}, "c\n", dir.path());
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out.find("PowerOff"), std::string::npos);
}

TEST(Runner, OptionsFollowTheConventions) {
    TempDir dir;
    Result r = run_program({TABDBG_BINARY, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("usage: tabdbg [options] [--] [tabrun arguments]\n"));
    EXPECT_EQ(r.err, "");
    r = run_program({TABDBG_BINARY, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tabdbg (tabrun) " + std::string(tabrun::version) + "\n");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--frob"}, {"--max-steps", "12x"}, {"--run", "-ex", "c"}, {"-x"}}) {
        std::vector<std::string> argv = {TABDBG_BINARY};
        argv.insert(argv.end(), bad.begin(), bad.end());
        r = run_program(argv);
        EXPECT_EQ(r.status, 2) << bad[0];
        EXPECT_EQ(r.out, "") << bad[0];
        EXPECT_TRUE(r.err.ends_with("Try 'tabdbg --help' for more information.\n")) << r.err;
    }
    r = run_program({TABDBG_BINARY, "-x", "missing.cmd"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabdbg: cannot read 'missing.cmd': No such file or directory\n");
}

}  // namespace
}  // namespace tabdbg_test
