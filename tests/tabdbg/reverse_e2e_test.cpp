// Running backwards in scripted sessions of the built tabdbg: reverse stops
// print what the forward stops there printed, a replayed run reads and
// writes nothing again, and snapshot files carry a run over to another
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "process.hpp"

namespace tabdbg_test {
namespace {

// The stops of a session's output after its first `skip` lines: the blocks
// of lines that end with the register line after a trace line.
std::vector<std::string> stops(const std::string& out, int skip = 3) {
    std::vector<std::string> blocks;
    std::string block;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (skip > 0 && skip--) continue;
        block += line + "\n";
        if (line.starts_with("a:") && line.find(" b:") == 4) {
            blocks.push_back(block);
            block.clear();
        }
    }
    return blocks;
}

Result session(TempDir& dir, const std::string& program, const std::string& commands,
               std::vector<std::string> extra = {}) {
    dir.write("prog.hex", program);
    dir.write("script", commands);
    std::vector<std::string> argv = {TABDBG_BINARY, "--batch", "-x", "script"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--", "-h", "prog.hex"});
    return run_program(argv, "", dir.path());
}

std::string example(const std::string& name) {
    std::ifstream in(std::string(TABRUN_SOURCE_DIR) + "/examples/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Reverse, EachReverseStopPrintsTheForwardStopThere) {
    // The counter's three writes forward to its end, then back from the end
    // of the program: the same three stops in the other order, then the
    // start of the history.
    TempDir dir;
    const Result r =
        session(dir, counter_hex, "watch 3000\nc\nc\nc\nc\nrc\nrc\nrc\nrc\ninfo record\n");
    const std::vector<std::string> s = stops(r.out);
    ASSERT_EQ(s.size(), 8u) << r.out;
    EXPECT_EQ(s[4], s[2]);
    EXPECT_EQ(s[5], s[1]);
    EXPECT_EQ(s[6], s[0]);
    EXPECT_EQ(s[7],
              "no more history: the recording starts here\n"
              "prog.hex:4  10 30 00       ; LIDP 3000\n"
              "2000: 10 3000   (3) p:00 q:00 r:00 dp:0000 f:00 LIDP\n"
              "a:00 b:00 x:0000 y:0000 i:00 j:00 c:0 z:0\n");
    EXPECT_NE(r.out.find("history: instructions 0 to 20, at 0 (in the past)\n"), std::string::npos);
    EXPECT_EQ(r.err, "");

    // A condition holds backwards as forwards: the stop where A is 1, not
    // the later ones at the same breakpoint.
    const Result when = session(dir, counter_hex, "b loop if $a == 1\nc\nc\nrc\nrc\n");
    const std::vector<std::string> w = stops(when.out);
    ASSERT_EQ(w.size(), 4u) << when.out;
    EXPECT_EQ(w[2], w[0]);
    EXPECT_EQ(w[3].substr(0, 43), "no more history: the recording starts here\n");

    // A watch's condition over the access's old value holds backwards too.
    const Result old_value = session(dir, counter_hex, "watch 3000 if $old == 1\nc\nc\nrc\n");
    const std::vector<std::string> o = stops(old_value.out);
    ASSERT_EQ(o.size(), 3u) << old_value.out;
    EXPECT_NE(o[0].find("old: 01\nnew: 02\n"), std::string::npos) << o[0];
    EXPECT_EQ(o[2], o[0]);
    EXPECT_EQ(old_value.err, "");

    // Breakpoints, and the steps back: goto N, rsi and rn land where a
    // forward run of as many steps does.
    const Result back = session(dir, calls_hex,
                                "b inner\nc\nc\nc\nrc\nrc\nrsi\nrn\ngoto 3\ninfo registers\n"
                                "rsi 50\ngoto 99\n");
    const Result ahead = session(dir, calls_hex, "b inner\nc\nc\n");
    const Result fresh = session(dir, calls_hex, "step 3\ninfo registers\n");
    const std::vector<std::string> b = stops(back.out);
    const std::vector<std::string> a = stops(ahead.out);
    ASSERT_EQ(b.size(), 9u) << back.out;
    EXPECT_EQ(b[3], a[1]);  // the second hit of inner, from the end
    EXPECT_EQ(b[4], a[0]);  // and the first
    EXPECT_EQ(b[5].substr(0, 10), "step done\n");
    // rsi from inner lands on the CAL of outer, rn from there on the CALL
    // of start; goto 3 stands where step 3 from the start stands.
    EXPECT_NE(b[5].find("200f: 78 1000"), std::string::npos) << b[5];
    EXPECT_NE(b[6].find("2002: 78 200f"), std::string::npos) << b[6];
    const auto registers = [](const std::string& out) {
        const std::size_t at = out.find("\nA=");
        return at == std::string::npos ? std::string() : out.substr(at, out.find("C=", at) - at);
    };
    EXPECT_NE(registers(back.out), "");
    EXPECT_EQ(registers(back.out), registers(fresh.out));
    EXPECT_EQ(back.err, "instruction 99 is not in the history (0 to 16)\n");
    EXPECT_NE(b[8].find("no more history: the recording starts here\n"), std::string::npos);
}

// Lines of several instructions, a call in the middle of one, and a
// subroutine of two lines.
constexpr const char* lines_hex = R"(.addr:2000
.exec:2000
:start
  02 01 02 02       ; LIA 1, LIA 2
  78 *sub 02 03     ; CALL sub, LIA 3
  02 04 02 05       ; LIA 4, LIA 5
  12 5F 02 08 DB DF
:sub
  42 42             ; INCA, INCA
  42 37             ; INCA, RET
)";

std::string repeat(const std::string& command, int times) {
    std::string script;
    for (int k = 0; k < times; ++k) script += command + "\n";
    return script;
}

TEST(Reverse, ReverseStepAndNextGoBackBySourceLine) {
    // Each step back stops where the forward step before it stopped, with
    // the same lines: rs at the line starts step shows, into the call from
    // its return; rn at those next shows, over the call. Without source
    // lines (a core image) both go back by instruction, rn over the call.
    const std::string core("\x02\x01\x02\x02\x78\x20\x0c\x02\x03\x02\x04\x00\x42\x37", 14);
    struct Case {
        const char* forward;
        const char* back;
        bool hex;
        int steps;
    };
    for (const Case c : {Case{"step", "rs", true, 5}, Case{"next", "rn", true, 3},
                         Case{"stepi", "rs", false, 4}, Case{"nexti", "rn", false, 3}}) {
        SCOPED_TRACE(std::string(c.forward) + " / " + c.back);
        TempDir dir;
        dir.write("prog.hex", lines_hex);
        dir.write("core.bin", core);
        dir.write("script", repeat(c.forward, c.steps) + repeat(c.back, c.steps - 1));
        std::vector<std::string> argv = {TABDBG_BINARY, "--batch", "-x", "script", "--"};
        if (c.hex) {
            argv.insert(argv.end(), {"-h", "prog.hex"});
        } else {
            argv.insert(argv.end(), {"-l2000", "-e2000", "core.bin"});
        }
        const Result r = run_program(argv, "", dir.path());
        const std::vector<std::string> s = stops(r.out, 2);
        ASSERT_EQ(s.size(), static_cast<std::size_t>(2 * c.steps - 1)) << r.out;
        for (int k = 0; k + 1 < c.steps; ++k) EXPECT_EQ(s[c.steps + k], s[c.steps - 2 - k]) << k;
        EXPECT_EQ(r.err, "");
    }
    // The call stepped into backwards, by rs from the rest of its line, and
    // over, by rn: the last line of sub, and the start of the line of the
    // call (next sees the rest of that line as the same line).
    TempDir dir;
    const Result into = session(dir, lines_hex, "step 4\nrs\nstep\nrn\n");
    const std::vector<std::string> s = stops(into.out);
    ASSERT_EQ(s.size(), 4u) << into.out;
    EXPECT_NE(s[1].find("prog.hex:10  42 37"), std::string::npos) << s[1];
    EXPECT_NE(s[3].find("prog.hex:5  78 *sub 02 03"), std::string::npos) << s[3];
    EXPECT_NE(s[3].find("2004: 78 2013"), std::string::npos) << s[3];
    // A breakpoint inside the call stops rn there, as it stops next.
    const Result held = session(dir, lines_hex, "b 2015\nnext\ndisable 1\nnext\nenable 1\nrn\n");
    const Result hit = session(dir, lines_hex, "b 2015\nc\n");
    const std::vector<std::string> h = stops(held.out);
    const std::vector<std::string> f = stops(hit.out);
    ASSERT_EQ(h.size(), 3u) << held.out;
    ASSERT_EQ(f.size(), 1u) << hit.out;
    EXPECT_NE(h[1].find("prog.hex:6"), std::string::npos) << h[1];
    EXPECT_EQ(h[2], f[0]);
}

TEST(Reverse, AReplayReadsAndWritesNothingAgain) {
    // save_load saves a file and loads it back: run to the end, back to the
    // start and forward again, its lines are printed and its files opened
    // once.
    TempDir dir;
    const Result r =
        session(dir, example("save_load.hex"), "c\ngoto 0\nc\nrc\nc\n", {"--log-files"});
    const std::string line = "A line kept in memory at 2200.\n";
    EXPECT_EQ(r.out.find(line + "saved to save_load.dump and wiped; loading it back\n" + line),
              r.out.rfind(line + "saved to save_load.dump and wiped; loading it back\n" + line));
    EXPECT_EQ(r.err,
              "tabdbg: service 4 (save hex dump) count 13: 22 00 00 20 73 61 76 65 5f 6c 6f 61 64 "
              "2e 64 75 6d 70 00 'save_load.dump' -> 01\n"
              "tabdbg: service 2 (load hex source) count 0f: 73 61 76 65 5f 6c 6f 61 64 2e 64 75 "
              "6d 70 00 'save_load.dump' -> 01\n");
    EXPECT_EQ(stops(r.out, 2).size(), 5u) << r.out;
    // A service that opens no file runs again in a replay, but is not
    // logged again: six random bytes, six lines.
    const Result random = session(dir, example("random.hex"), "c\ngoto 0\nc\n", {"--log-services"});
    EXPECT_EQ(std::count(random.err.begin(), random.err.end(), '\n'), 6) << random.err;
    EXPECT_EQ(random.err.find("tabdbg: service 7 (random byte) count 00 -> 05\n"), 0u);

    // The echo reads its bytes once: replayed, it needs no input to end.
    dir.write("prog.hex", example("echo.hex"));
    dir.write("script", "c\ngoto 5\nc\n");
    const Result echo = run_program(
        {TABDBG_BINARY, "--batch", "-x", "script", "--", "-h", "prog.hex"}, "hi\n", dir.path());
    EXPECT_NE(echo.out.find("hi\nPowerOff..exit\n"), std::string::npos);
    EXPECT_EQ(echo.out.find("hi\n"), echo.out.rfind("hi\n")) << echo.out;
    EXPECT_EQ(echo.status, 0);
}

TEST(Reverse, ACheckpointAndASnapshotFileReturnToTheirMoment) {
    TempDir dir;
    const Result r = session(dir, counter_hex,
                             "step 4\ncheckpoint\nc\ninfo checkpoints\nrestart 1\nx 3000\n"
                             "dump state s.snap\nset mem 3000 7f\nrestore state s.snap\nx 3000\n"
                             "restart 2\n");
    EXPECT_NE(r.out.find("checkpoint 1 at loop+3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1  instruction 4  at loop+3\n"), std::string::npos);
    EXPECT_NE(
        r.out.find("checkpoint 1 restored\nprog.hex:9  67 03          ; CPIA 03\n2006: 67 03 "),
        std::string::npos);
    EXPECT_NE(r.out.find("state saved to 's.snap'\n"), std::string::npos);
    EXPECT_EQ(r.out.find("3000: 7f"), std::string::npos);
    EXPECT_EQ(r.err, "no checkpoint 2\n");
    EXPECT_EQ(session(dir, counter_hex, "restore state missing.snap\n").err,
              "cannot open 'missing.snap'\n");

    // A run stopped by --max-steps and saved goes on in another process
    // from where it stood: the random bytes continue their sequence.
    dir.write("random.hex", example("random.hex"));
    const Result first = run_program({TABDBG_BINARY, "--run", "--max-steps", "120", "--save-state",
                                      "mid.snap", "--", "-h", "random.hex"},
                                     "", dir.path());
    EXPECT_EQ(first.status, 3);
    const Result rest =
        run_program({TABDBG_BINARY, "--run", "--load-state", "mid.snap"}, "", dir.path());
    const std::string banner = first.out.substr(0, first.out.find('\n') + 1);
    EXPECT_EQ(first.out + rest.out.substr(banner.size()),
              banner + "load 'random.hex'\nrandom: 05 04 17 F0 5C AD\nPowerOff..exit\n");
    EXPECT_EQ(rest.status, 0);

    // A damaged file is refused with its reason, before anything runs.
    std::string bytes = dir.read("mid.snap");
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    dir.write("bad.snap", bytes);
    const Result bad =
        run_program({TABDBG_BINARY, "--run", "--load-state", "bad.snap"}, "", dir.path());
    EXPECT_EQ(bad.err, "tabdbg: 'bad.snap': damaged snapshot file (bad checksum)\n");
    EXPECT_EQ(bad.status, 1);
}

TEST(Reverse, RecordingOnAndOff) {
    TempDir dir;
    const Result r = session(dir, counter_hex,
                             "step 2\nrecord\nstep 3\nrsi 2\ninfo record\nrecord stop\n"
                             "info record\nrsi\n",
                             {"--no-record", "--record-memory", "16"});
    const std::string not_recorded = "the run is not recorded; \"record\" starts a recording\n";
    EXPECT_EQ(r.err, not_recorded);
    EXPECT_EQ(session(dir, counter_hex, "step 2\nrsi\n", {"--no-record"}).err, not_recorded);
    EXPECT_NE(r.out.find("recording from instruction 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("history: instructions 0 to 3, at 1 (in the past)\n"
                         "memory: 0.1 MiB of 16.0 MiB, a snapshot every 1000000 instructions\n"
                         "recording stopped; the history is forgotten\nnot recording\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace tabdbg_test
