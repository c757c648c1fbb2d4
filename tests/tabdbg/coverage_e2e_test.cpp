// tabdbg --run for test programs: --coverage, the lcov tracefile of a run,
// read back by lcov and rendered by genhtml when they are installed, and
// --exit-port, the program's own exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.hpp"
#include "process.hpp"

namespace tabdbg_test {
namespace {

namespace fs = std::filesystem;

// `text` with each "DIR" replaced by the folder `dir`, as a process that runs
// in it sees it.
std::string in_dir(std::string text, const fs::path& dir) {
    const std::string real = fs::canonical(dir).string();
    for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
        text.replace(at, 3, real);
        at += real.size();
    }
    return text;
}

// counter_hex, then an include with a routine that never runs.
std::string counting_program() { return std::string(counter_hex) + ".include:lib.hex\n"; }
constexpr const char* lib_hex = ".addr:2100\n:unused\n  42 37\n";

// The tracefile of a run in DIR: the paths absolute.
constexpr const char* expected_tracefile = R"(TN:
SF:DIR/prog.hex
FN:3,start
FN:5,loop
FNDA:3,loop
FNDA:1,start
FNF:2
FNH:2
DA:4,1
DA:6,3
DA:7,3
DA:8,3
DA:9,3
DA:10,3
DA:11,1
LF:7
LH:7
end_of_record
TN:
SF:DIR/lib.hex
FN:2,unused
FNDA:0,unused
FNF:1
FNH:0
DA:3,0
LF:1
LH:0
end_of_record
)";

TEST(Coverage, TheLinesAndLabelsThatRan) {
    TempDir dir;
    dir.write("prog.hex", counting_program());
    dir.write("lib.hex", lib_hex);
    const Result r = run_program(
        {TABDBG_BINARY, "--run", "--coverage", "run.info", "--", "-h", "prog.hex"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("run.info"), in_dir(expected_tracefile, dir.path()));

    if (fs::exists("/usr/bin/lcov")) {
        const Result summary =
            run_program({"/usr/bin/lcov", "--summary", "run.info"}, "", dir.path());
        EXPECT_EQ(summary.status, 0) << summary.err;
        const std::string text = summary.out + summary.err;
        EXPECT_NE(text.find("(7 of 8 lines)"), std::string::npos) << text;
        EXPECT_NE(text.find("(2 of 3 functions)"), std::string::npos) << text;
    }
    if (fs::exists("/usr/bin/genhtml")) {
        const Result page =
            run_program({"/usr/bin/genhtml", "-q", "-o", "html", "run.info"}, "", dir.path());
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_TRUE(fs::exists(dir.path() / "html" / "index.html"));
    }
}

// A tabasm program with a macro called twice and an include with a routine
// that never runs, assembled in a folder of its own: with its debug
// information (beside the hex source, or named) the coverage gives the
// lines of the .asm sources, with their paths from where tabdbg runs.
TEST(Coverage, TheAsmLinesThroughTheDebugInformation) {
    TempDir dir;
    fs::create_directory(dir / "prog");
    dir.write("prog/main.asm",
              ".macro bump\n        CALL add1\n.endm\n        .org $2000\n"
              "start:  LIA 0\n        bump\n        bump\n        LIP $5f\n        LIA 8\n"
              "        EXAM\n        OUTC\n        .include \"add.asm\"\n");
    dir.write("prog/add.asm", "add1:   INCA\n        RET\nsub1:   DECA\n        RET\n");
    ASSERT_EQ(run_program({TABASM_BINARY, "-o", "prog.hex", "-g", "prog.dbg", "main.asm"}, "",
                          dir / "prog")
                  .status,
              0);
    // Each line counts the executions of its instruction; the macro's body
    // line the most of its two calls.
    const std::string expected = R"(TN:
SF:DIR/prog/main.asm
FN:5,start
FNDA:1,start
FNF:1
FNH:1
DA:2,1
DA:5,1
DA:6,1
DA:7,1
DA:8,1
DA:9,1
DA:10,1
DA:11,1
LF:8
LH:8
end_of_record
TN:
SF:DIR/prog/add.asm
FN:1,add1
FN:3,sub1
FNDA:2,add1
FNDA:0,sub1
FNF:2
FNH:1
DA:1,2
DA:2,2
DA:3,0
DA:4,0
LF:4
LH:2
end_of_record
)";
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{}, {"--debug-info", "prog/prog.dbg"}}) {
        std::vector<std::string> argv{TABDBG_BINARY, "--run", "--coverage", "run.info"};
        argv.insert(argv.end(), named.begin(), named.end());
        argv.insert(argv.end(), {"--", "-h", "prog/prog.hex"});
        const Result r = run_program(argv, "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("run.info"), in_dir(expected, dir.path())) << named.size();
    }
    if (fs::exists("/usr/bin/lcov")) {
        const Result summary =
            run_program({"/usr/bin/lcov", "--summary", "run.info"}, "", dir.path());
        EXPECT_EQ(summary.status, 0) << summary.err;
        const std::string text = summary.out + summary.err;
        EXPECT_NE(text.find("(10 of 12 lines)"), std::string::npos) << text;
        EXPECT_NE(text.find("(2 of 3 functions)"), std::string::npos) << text;
    }
    if (fs::exists("/usr/bin/genhtml")) {
        const Result page =
            run_program({"/usr/bin/genhtml", "-q", "-o", "html", "run.info"}, "", dir.path());
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_TRUE(fs::exists(dir.path() / "html" / "prog" / "main.asm.gcov.html"));
    }
    // Debug information that cannot be read is an error before the run.
    const Result r = run_program({TABDBG_BINARY, "--run", "--coverage", "run.info", "--debug-info",
                                  "none.dbg", "--", "-h", "prog/prog.hex"},
                                 "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tabdbg: none.dbg: cannot read the debug information\n");
}

// Sources in a folder beside the one tabdbg and genhtml run in, named with
// "..": genhtml writes every page inside its output folder, and nothing
// beside it.
TEST(Coverage, GenhtmlWritesOnlyInsideItsOutputFolder) {
    if (!fs::exists("/usr/bin/genhtml")) GTEST_SKIP() << "genhtml is not installed (lcov)";
    TempDir dir;
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "run");
    dir.write("src/prog.hex", counting_program());
    dir.write("src/lib.hex", lib_hex);
    const fs::path run = dir / "run";
    const Result r = run_program(
        {TABDBG_BINARY, "--run", "--coverage", "run.info", "--", "-h", "../src/prog.hex"}, "", run);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = dir.read("run/run.info");
    EXPECT_NE(text.find("SF:" + (fs::canonical(dir.path()) / "src" / "prog.hex").string() + "\n"),
              std::string::npos)
        << text;
    const Result page = run_program({"/usr/bin/genhtml", "-q", "-o", "html", "run.info"}, "", run);
    ASSERT_EQ(page.status, 0) << page.err;
    std::vector<std::string> outside;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path())) {
        const fs::path relative = fs::relative(e.path(), dir.path());
        if (e.is_directory() || *relative.begin() == "src" ||
            relative.string().starts_with("run/html/") || relative == "run/run.info") {
            continue;
        }
        outside.push_back(relative.string());
    }
    EXPECT_EQ(outside, std::vector<std::string>{}) << "genhtml wrote outside run/html";
    EXPECT_TRUE(fs::exists(run / "html" / "index.html"));
}

TEST(Coverage, IsAnErrorWithoutRunOrWhenItCannotBeWritten) {
    TempDir dir;
    dir.write("prog.hex", counter_hex);
    Result r =
        run_program({TABDBG_BINARY, "--coverage", "run.info", "--batch", "--", "-h", "prog.hex"},
                    "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--coverage goes with --run"), std::string::npos) << r.err;
    r = run_program(
        {TABDBG_BINARY, "--run", "--coverage", "no-such-dir/run.info", "--", "-h", "prog.hex"}, "",
        dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the coverage 'no-such-dir/run.info'"), std::string::npos)
        << r.err;
}

TEST(ExitPort, AStoreThereEndsTheRunWithItsByte) {
    TempDir dir;
    // LIDP 3000, LIA 05, STD, then 'x' on the console and power-off.
    dir.write("prog.hex",
              ".addr:2000 .exec:2000\n10 30 00 02 05 52\n12 5C 02 78 DB 5D\n12 5F 02 08 DB DF\n");
    Result r = run_program({TABDBG_BINARY, "--run", "--exit-port", "3000", "--", "-h", "prog.hex"},
                           "", dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(r.out.ends_with("load 'prog.hex'\n")) << "nothing runs after the store: " << r.out;
    // Another address: the program runs to its power-off.
    r = run_program({TABDBG_BINARY, "--run", "--exit-port", "3001", "--", "-h", "prog.hex"}, "",
                    dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("xPowerOff..exit"), std::string::npos) << r.out;
    // A store of 0 over the 0 already there is a store too: success.
    dir.write("zero.hex",
              ".addr:2000 .exec:2000\n10 30 00 52\n12 5C 02 78 DB 5D\n12 5F 02 08 DB DF\n");
    r = run_program({TABDBG_BINARY, "--run", "--exit-port", "3000", "--", "-h", "zero.hex"}, "",
                    dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("load 'zero.hex'\n")) << "nothing runs after the store: " << r.out;
    for (const char* bad : {"30000", "zz", ""}) {
        r = run_program({TABDBG_BINARY, "--run", "--exit-port", bad, "--", "-h", "prog.hex"}, "",
                        dir.path());
        EXPECT_EQ(r.status, 2) << bad;
    }
    r = run_program({TABDBG_BINARY, "--batch", "--exit-port", "3000", "--", "-h", "prog.hex"}, "",
                    dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--exit-port goes with --run"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tabdbg_test
