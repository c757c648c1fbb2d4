// Snapshots of the whole machine and the Recorder: a restored machine runs
// again byte for byte, snapshot files refuse damage, and a recorded history
// reaches any earlier instruction without reading or writing anything again.
#include "tabrun/snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/in_process.hpp"
#include "support/run_tabrun.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/recorder.hpp"
#include "tabrun/services.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {
namespace {

// Console input that counts the bytes asked of it.
class CountingInput : public Input {
  public:
    explicit CountingInput(std::string text) : text_(std::move(text)) {}
    int read_byte() override {
        ++asked;
        return position_ < text_.size() ? static_cast<unsigned char>(text_[position_++]) : -1;
    }
    int asked = 0;

  private:
    std::string text_;
    std::size_t position_ = 0;
};

// A machine in a scratch directory, its files confined there.
class Snapshots : public ScratchDir {
  protected:
    struct Rig {
        explicit Rig(const std::filesystem::path& dir, std::string input = "")
            : in(std::move(input)) {
            machine.set_file_access(*FileAccess::beneath(dir.string()));
        }
        const std::string& printed() {
            machine.output().flush();
            return out;
        }
        void code(const Bytes& bytes, std::uint16_t at = 0x2000) {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                machine.state().memory[at + i] = bytes[i];
            machine.state().pc = at;
        }
        std::string out;
        StringOutput sink{out};
        CountingInput in;
        Machine machine{sink, in};
    };

    // An example copied into the scratch directory and loaded.
    void load_example(Rig& rig, const std::string& name) {
        std::ifstream file(std::string(TABRUN_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
        write_file(name, std::string(std::istreambuf_iterator<char>(file), {}));
        ASSERT_TRUE(rig.machine.load_hex_source(name, false));
    }
};

// INA; CPIA FF; JRZP end; LIP 5C; EXAM; OUTA; JRM back: echoes the console.
const Bytes echo =
    Bytes{0x4C, 0x67, 0xFF, 0x38, 0x07, 0x12, 0x5C, 0xDB, 0x5D, 0x2D, 0x0A} + power_off;

TEST_F(Snapshots, RestoreRunsAgainByteForByte) {
    // random.hex at every point of its run, including those halfway through
    // a service command and between a command and the read of its answer.
    Rig first(dir_);
    load_example(first, "random.hex");
    const Snapshot start = first.machine.snapshot();
    const Stop whole = first.machine.run();
    ASSERT_EQ(whole.reason, StopReason::power_off);
    ASSERT_EQ(first.printed(), "random: 05 04 17 F0 5C AD\n");
    const Snapshot end = first.machine.snapshot();

    bool mid_command = false;
    for (std::uint64_t k = 0; k < whole.steps; k += 7) {
        Rig rig(dir_);
        rig.machine.restore(start);
        rig.machine.run({.max_steps = k});
        const Snapshot at = rig.machine.snapshot();
        mid_command |= at.services.pending_count != framing::idle;
        const std::string before = rig.printed();
        rig.machine.run();
        const std::string rest = rig.printed().substr(before.size());
        rig.machine.restore(at);
        rig.machine.run();
        EXPECT_EQ(rig.printed().substr(before.size() + rest.size()), rest) << "from step " << k;
        EXPECT_EQ(before + rest, "random: 05 04 17 F0 5C AD\n");
        EXPECT_EQ(rig.machine.snapshot().hash(), end.hash());
    }
    EXPECT_TRUE(mid_command);
}

TEST_F(Snapshots, FilesRoundTripAndRefuseDamage) {
    Rig rig(dir_);
    load_example(rig, "random.hex");
    rig.machine.run({.max_steps = 40});
    const Snapshot saved = rig.machine.snapshot();
    ASSERT_EQ(rig.machine.save_state("state.snap"), "");
    const std::string good = read_file("state.snap");
    rig.machine.run();
    ASSERT_EQ(rig.machine.load_state("state.snap"), "");
    EXPECT_TRUE(rig.machine.snapshot() == saved);

    const auto with = [&](std::size_t at, std::string bytes) {
        std::string file = good;
        file.replace(at, bytes.size(), bytes);
        return file;
    };
    const std::size_t length_at = 12;
    const std::string shorter_length = with(length_at, std::string("\x10\x00\x00", 3));
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "not a snapshot file"},
        {"foreign", "hello, world\n", "not a snapshot file"},
        {"wrong magic", with(0, "TABSNAQ"), "not a snapshot file"},
        {"header cut", good.substr(0, 10), "truncated snapshot file (10 of 28 bytes)"},
        {"contents cut", good.substr(0, 5000),
         "truncated snapshot file (5000 of " + std::to_string(good.size()) + " bytes)"},
        {"wrong version", with(8, std::string("\x02\x00", 2)),
         "unsupported snapshot version 2 (this build reads 1)"},
        {"bad checksum", with(200, "\x7F"), "damaged snapshot file (bad checksum)"},
        {"a length that lies", shorter_length,
         "snapshot file length mismatch (16 bytes written, " + std::to_string(good.size() - 28) +
             " found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.snap", c.bytes);
        const Snapshot before = rig.machine.snapshot();
        EXPECT_EQ(rig.machine.load_state("bad.snap"), "'bad.snap': " + c.error);
        EXPECT_TRUE(rig.machine.snapshot() == before);
    }
    EXPECT_EQ(rig.machine.load_state("missing.snap"), "cannot open 'missing.snap'");
}

// A program that sends random service commands with OUTB and reads answers
// with INB, as the service channel fuzzer does: valid codes mostly, the
// files of the scratch directory by name, counts that lie now and then.
Bytes service_stream(std::mt19937& random) {
    const char* names[] = {"c", "h", "e", "missing"};
    Bytes code;
    const auto send = [&](std::uint8_t b) { code = code + Bytes{0x12, 0x5D, 0x02, b, 0xDB, 0xDD}; };
    for (int command = 0; command < 12; ++command) {
        const auto service = static_cast<std::uint8_t>(random() % 9);
        Bytes arguments = word(static_cast<std::uint16_t>(0x3000 + random() % 0x100));
        if (service == 3 || service == 4) arguments = arguments + word(random() % 64);
        if (service >= 1 && service <= 6) arguments = arguments + name(names[random() % 4]);
        const bool lies = random() % 5 == 0;
        send(service);
        send(static_cast<std::uint8_t>(lies ? random() % 8 : arguments.size()));
        for (std::uint8_t b : arguments) send(b);
        for (unsigned reads = random() % 4; reads > 0; --reads) code.push_back(0xCC);
    }
    return code + power_off;
}

// Random programs of both kinds the fuzzers make, and the examples, recorded
// with a short interval: reaching step k by seek, or by a step back from
// k + 1, gives the state of a fresh forward run of k steps, service channel
// and random generator included.
TEST_F(Snapshots, SeekAndStepBackMatchAForwardRun) {
    std::mt19937 random(2026);
    const std::string input = "typed at the console\n";
    write_file("c", Bytes{0x4D, 0x4D, 0x37});
    write_file("h", ".addr:3080\n:here 01 02 03 *here\n.exec:3080\n");
    write_file("e", "");
    for (int program = 0; program < 40; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        const bool example = program < 4;
        const char* examples[] = {"random.hex", "save_load.hex", "countdown.hex", "echo.hex"};
        Bytes code(0x200);
        for (auto& b : code) b = static_cast<std::uint8_t>(random());
        if (program >= 4 && program < 16) code = service_stream(random);
        // A start in iram and memory, as the cpu fuzzer makes them.
        const auto prepare = [&](Rig& rig) {
            if (example) {
                load_example(rig, examples[program]);
                return;
            }
            rig.code(code);
            // Nothing that the programs' services write can change what
            // the other runs of the same program find.
            rig.machine.service_options().read_only = true;
            std::mt19937 iram(static_cast<unsigned>(program));
            for (auto& b : rig.machine.state().iram) b = static_cast<std::uint8_t>(iram());
        };
        Rig recorded(dir_, input);
        prepare(recorded);
        Recorder recorder(recorded.machine, {.interval = 97});
        const Stop stop = recorded.machine.run({.max_steps = 3000, .recorder = &recorder});
        const std::uint64_t total = stop.steps;
        ASSERT_EQ(recorder.end(), total);
        const std::string printed = recorded.printed();
        for (int trial = 0; trial < 6; ++trial) {
            const std::uint64_t k = random() % (total + 1);
            Rig fresh(dir_, input);
            prepare(fresh);
            fresh.machine.run({.max_steps = k});
            const std::uint64_t expected = fresh.machine.snapshot().hash();
            ASSERT_TRUE(recorder.seek(k));
            EXPECT_EQ(recorded.machine.snapshot().hash(), expected) << "seek " << k;
            if (k < total) {
                ASSERT_TRUE(recorder.seek(k + 1));
                ASSERT_TRUE(recorder.seek(recorder.position() - 1));
                EXPECT_EQ(recorded.machine.snapshot().hash(), expected) << "step back to " << k;
            }
        }
        // Running on to the end of the history again prints nothing new.
        recorded.machine.run({.max_steps = total - recorder.position(), .recorder = &recorder});
        EXPECT_EQ(recorded.printed(), printed);
        EXPECT_FALSE(recorder.diverged());
    }
}

TEST_F(Snapshots, ReverseWithAWatchStopsAfterTheMostRecentChange) {
    // LIDP 3000; LIA 1, STD; LIA 2, STD; LIA 2, STD (no change); LIA 3, STD;
    // NOP x 3; power-off.
    Rig rig(dir_);
    rig.code(Bytes{0x10, 0x30, 0x00, 0x02, 0x01, 0x52, 0x02, 0x02, 0x52, 0x02, 0x02, 0x52, 0x02,
                   0x03, 0x52, 0x4D, 0x4D, 0x4D} +
             power_off);
    Recorder recorder(rig.machine, {.interval = 4});
    ASSERT_EQ(rig.machine.run({.recorder = &recorder}).reason, StopReason::power_off);
    const RunLimits watch{.watches = {Watch{.start = 0x3000}}};
    struct Expected {
        std::uint64_t position;
        std::uint8_t value;
    };
    for (const Expected e : {Expected{9, 3}, Expected{5, 2}, Expected{3, 1}}) {
        const std::optional<Stop> stop = recorder.reverse(watch);
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->reason, StopReason::watch);
        EXPECT_EQ(recorder.position(), e.position);
        EXPECT_EQ(rig.machine.state().memory[0x3000], e.value);
    }
    EXPECT_FALSE(recorder.reverse(watch));
    EXPECT_EQ(recorder.position(), 0u);

    // A breakpoint, from the end: the most recent time pc reached it.
    recorder.seek(recorder.end());
    const std::optional<Stop> at = recorder.reverse({.breakpoints = {0x2009}});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->reason, StopReason::breakpoint);
    EXPECT_EQ(at->pc, 0x2009);
    EXPECT_EQ(recorder.position(), 5u);
}

TEST_F(Snapshots, ReplayReadsAndWritesNothingAgain) {
    // save_load.hex saves a file, loads it back and prints: reversed to its
    // start and run forward again, it neither writes the file nor prints again.
    Rig saver(dir_);
    load_example(saver, "save_load.hex");
    Recorder recorder(saver.machine, {.interval = 50});
    ASSERT_EQ(saver.machine.run({.recorder = &recorder}).reason, StopReason::power_off);
    const std::string printed = saver.printed();
    std::filesystem::remove(path("save_load.dump"));
    ASSERT_TRUE(recorder.seek(0));
    ASSERT_EQ(saver.machine.run({.recorder = &recorder}).reason, StopReason::power_off);
    EXPECT_EQ(saver.printed(), printed);
    EXPECT_FALSE(std::filesystem::exists(path("save_load.dump")));
    EXPECT_FALSE(recorder.diverged());

    // The echo reads no console byte while it replays, and reads on once it
    // has passed the end of its history.
    Rig echoer(dir_, "abcdef");
    echoer.code(echo);
    Recorder history(echoer.machine, {.interval = 5});
    echoer.machine.run({.max_steps = 20, .recorder = &history});
    const int asked = echoer.in.asked;
    ASSERT_EQ(echoer.printed(), "abc");
    ASSERT_TRUE(history.seek(3));
    echoer.machine.run({.max_steps = 17, .recorder = &history});
    EXPECT_EQ(echoer.in.asked, asked);
    EXPECT_EQ(echoer.printed(), "abc");
    EXPECT_EQ(echoer.machine.run({.recorder = &history}).reason, StopReason::power_off);
    EXPECT_EQ(echoer.printed(), "abcdef");
    EXPECT_FALSE(history.diverged());
}

TEST_F(Snapshots, HistoryStaysWithinItsMemoryBound) {
    // LIDP 3000, then INCA, STD and JRM back for ever: every snapshot has a
    // changed page, 2,000 of them against room for a few.
    Rig rig(dir_);
    rig.code({0x10, 0x30, 0x00, 0x42, 0x52, 0x2D, 0x03});
    Recorder recorder(rig.machine, {.interval = 100, .memory_limit = 100 * 1100});
    rig.machine.run({.max_steps = 200'000, .recorder = &recorder});
    EXPECT_LE(recorder.memory_used(), recorder.options().memory_limit);
    EXPECT_GT(recorder.first(), 0u);
    EXPECT_EQ(recorder.end(), 200'000u);
    const std::uint64_t oldest = recorder.first();
    EXPECT_FALSE(recorder.seek(oldest - 1));
    EXPECT_TRUE(recorder.seek(oldest));
    EXPECT_EQ(recorder.position(), oldest);
}

}  // namespace
}  // namespace tabrun::testing
