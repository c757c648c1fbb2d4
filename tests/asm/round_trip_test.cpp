// tabdis's assembler source, assembled again, gives back the same bytes at
// the same addresses: for random full and partial images, in the traversal
// and in a linear sweep, and for every example.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tabrun/assembler.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace tabrun {
namespace {

namespace fs = std::filesystem;

// Lists `memory` as assembler source, assembles that, and compares every
// loaded byte, every byte left alone and the execution address.
void expect_round_trip(const std::uint8_t* memory, const MemoryMap& loaded,
                       const LabelIndex& labels, ListingOptions options) {
    options.assembler = true;
    const std::string source = list(memory, loaded, labels, options);
    const AssemblyResult r = assemble(source);
    std::string messages;
    for (const Diagnostic& d : r.diagnostics) messages += format_diagnostic(d);
    ASSERT_TRUE(r.ok() && r.warnings == 0) << messages;
    std::vector<std::uint8_t> copy(memory_size, 0);
    MemoryMap stored;
    for (const Section& s : r.sections) {
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            const std::size_t a = (s.address + i) & 0xFFFF;
            copy[a] = s.bytes[i];
            stored.set(a);
        }
    }
    ASSERT_EQ(stored, loaded) << source;
    for (std::size_t a = 0; a < memory_size; ++a) {
        if (loaded[a]) {
            ASSERT_EQ(copy[a], memory[a]) << "at " << a << "\n" << source;
        }
    }
    if (options.exec) {
        EXPECT_EQ(r.debug.exec, options.exec);
    }
}

TEST(AsmRoundTrip, RandomFullImages) {
    std::mt19937 random(20);
    std::vector<std::uint8_t> memory(memory_size);
    MemoryMap loaded;
    loaded.set();
    for (int round = 0; round < 6; ++round) {
        for (std::uint8_t& b : memory) b = static_cast<std::uint8_t>(random());
        ListingOptions options;
        const auto start = static_cast<std::uint16_t>(random());
        options.entries = {start, static_cast<std::uint16_t>(random()), 0xFFFF};
        options.exec = start;
        expect_round_trip(memory.data(), loaded, LabelIndex(), options);
        ListingOptions linear;
        linear.linear = static_cast<std::uint16_t>(random());
        expect_round_trip(memory.data(), loaded, LabelIndex(), linear);
    }
}

// Blocks of code-like bytes at random places, with labels on some of their
// addresses and some outside them, and names the assembler cannot use.
TEST(AsmRoundTrip, RandomPartialImagesWithLabels) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> memory(memory_size, 0);
        MemoryMap loaded;
        std::vector<SymbolEntry> labels;
        for (int block = 0; block < 6; ++block) {
            const auto at = static_cast<std::uint16_t>(random());
            const unsigned size = 1 + random() % 300;
            for (unsigned i = 0; i < size; ++i) {
                const auto a = static_cast<std::uint16_t>(at + i);
                // Mostly jumps, calls, SET and CASE, so that the traversal finds tables.
                const std::uint8_t picks[] = {0x2C, 0x2D, 0x78, 0x7A, 0x69, 0x37, 0x28, 0x2F};
                memory[a] =
                    random() % 3 == 0 ? picks[random() % 8] : static_cast<std::uint8_t>(random());
                loaded.set(a);
            }
            std::string name = "L";
            name += std::to_string(round * 10 + block);
            labels.push_back({name, at});
            std::string inner = "in";
            inner += std::to_string(block);
            labels.push_back({inner, static_cast<std::uint16_t>(at + random() % size)});
        }
        labels.push_back({"9bad", 0x1234});
        labels.push_back({"x-y", static_cast<std::uint16_t>(random())});
        labels.push_back({"outside", static_cast<std::uint16_t>(random())});
        const LabelIndex index(labels);
        ListingOptions options;
        options.entries = {labels[0].value, labels[2].value};
        options.exec = labels[0].value;
        expect_round_trip(memory.data(), loaded, index, options);
    }
}

TEST(AsmRoundTrip, EveryExample) {
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TABRUN_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".hex") continue;
        std::string messages;
        StringOutput output(messages);
        StringInput input("");
        Machine machine(output, input);
        ASSERT_TRUE(machine.load_hex_source(entry.path().string(), false)) << entry.path();
        const LabelIndex labels(machine.labels());
        ListingOptions options;
        options.entries = {machine.state().pc};
        options.exec = machine.state().pc;
        SCOPED_TRACE(entry.path().string());
        expect_round_trip(machine.state().memory.get(), machine.loaded(), labels, options);
        ++examples;
    }
    EXPECT_GT(examples, 0);
}

}  // namespace
}  // namespace tabrun
