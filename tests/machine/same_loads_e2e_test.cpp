// tabrun, tabdis and tabdbg read the same arguments alike: each list of
// arguments below, run through all three, loads the same bytes at the same
// addresses and starts at the same address as the library's command line
// does in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/streams.hpp"
#include "tabrun/tool/command_line.hpp"
#include "tabrun/trace.hpp"

namespace tabrun::testing {
namespace {

class SameLoads : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_file("a.bin", std::string("\x02\x41\x37", 3));  // LIA 41, RET
        write_file("b.bin", std::string("\x12\x5c\xdb\x5d\x16", 5));
        write_file("2000", std::string("\x50", 1));  // a core image named like a number
        write_file("3000", std::string("\x51\x51", 2));
        write_file("big.bin", std::string(32, '\x24'));
        // An included file starts at address 0: "shared" is 2200 only through .equ:.
        write_file("inc.hex", ":shared .equ:2200 02 07\n");
        write_file("prog.hex", ".addr:2100\n:start 78 *shared .include:inc.hex\n.exec:2100\n");
    }
};

// What one command line leaves in a machine.
struct Loaded {
    std::string memory;  // all 64 KiB
    MemoryMap loaded;
    std::uint16_t pc = 0;
    std::string output;      // the load lines and label tables
    std::string first_line;  // the trace line of the first instruction
};

// Applies `args` in process, with the files of `dir`.
Loaded load(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    Loaded result;
    StringOutput out(result.output);
    StringInput in("");
    Machine machine(out, in);
    // Every file, the included ones too, is found in `dir`.
    machine.set_file_access(*FileAccess::beneath(dir.string()));
    EXPECT_FALSE(apply_command_line(machine, args));
    out.flush();
    const auto* memory = reinterpret_cast<const char*>(machine.state().memory.get());
    result.memory.assign(memory, memory_size);
    result.loaded = machine.loaded();
    result.pc = machine.state().pc;
    char line[trace_line_max];
    result.first_line.assign(line, format_trace_line(line, machine.state()));
    return result;
}

// Loads the hex source `text` in process, as tabrun -h would.
Loaded load_hex_text(const std::filesystem::path& dir, const std::string& text) {
    write_file(dir / "back.hex", text);
    return load(dir, {"-hback.hex"});
}

TEST_F(SameLoads, TabrunTabdisAndTabdbgLoadWhatTheLibraryLoads) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h", "prog.hex"},
        {"-hprog.hex", "-e2010"},
        {"-l3000", "a.bin", "b.bin", "-e3001"},
        {"-e", "2000"},           // -e of 0, then the core image "2000"
        {"-l", "3000", "a.bin"},  // load address 0, then "3000" and a.bin there
        {"-e$3000", "-l&3000", "a.bin"},
        {"a.bin", "-l3000", "-t8", "-hprog.hex", "b.bin"},
        {"-e12345", "-lfff0", "big.bin"},  // the last four digits; stored up to ffff
    };
    for (const std::vector<std::string>& args : cases) {
        std::string label;
        for (const std::string& arg : args) label += " " + arg;
        SCOPED_TRACE(label);

        const Loaded want = load(dir_, args);

        // tabdbg: its stdout, its whole memory at the end and where it stopped.
        std::vector<std::string> tabdbg = {TABDBG_BINARY, "--run",   "--max-steps", "0",
                                           "--dump",      "mem.hex", "--"};
        tabdbg.insert(tabdbg.end(), args.begin(), args.end());
        const Result dbg = run_program(tabdbg, "", dir_);
        EXPECT_EQ(dbg.status, 3);
        EXPECT_EQ(dbg.out, banner() + want.output);
        const Loaded dumped = load_hex_text(dir_, read_file("mem.hex"));
        EXPECT_TRUE(dumped.memory == want.memory) << "tabdbg's memory differs";
        std::smatch pc;
        ASSERT_TRUE(std::regex_search(dbg.err, pc, std::regex("at pc ([0-9a-f]{4})"))) << dbg.err;
        EXPECT_EQ(std::stoul(pc[1], nullptr, 16), want.pc);

        // tabdis: its hex source loads back to the same bytes at the same addresses.
        std::vector<std::string> tabdis = {TABDIS_BINARY, "--hex"};
        tabdis.insert(tabdis.end(), args.begin(), args.end());
        const Result dis = run_program(tabdis, "", dir_);
        EXPECT_EQ(dis.status, 0) << dis.err;
        const Loaded listed = load_hex_text(dir_, dis.out);
        EXPECT_TRUE(listed.loaded == want.loaded) << "tabdis loaded other addresses";
        bool same_bytes = true;
        for (std::size_t a = 0; a < memory_size; ++a) {
            if (want.loaded[a]) same_bytes = same_bytes && listed.memory[a] == want.memory[a];
        }
        EXPECT_TRUE(same_bytes) << "tabdis's bytes differ";
        EXPECT_EQ(listed.pc, want.pc);

        // tabrun: its load lines, then, with -t5 added, the trace line of the
        // first instruction it runs, at the same address with the same bytes.
        std::vector<std::string> tabrun_args = args;
        tabrun_args.push_back("-t5");
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = launch({.args = tabrun_args, .dir = dir_, .out = out[1]});
        close(out[1]);
        const std::string expected = banner() + want.output + want.first_line;
        std::string got;
        char buffer[4096];
        while (got.size() < expected.size()) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        kill(child, SIGKILL);
        wait_for(child);
        EXPECT_EQ(got.substr(0, expected.size()), expected);
    }
}

}  // namespace
}  // namespace tabrun::testing
