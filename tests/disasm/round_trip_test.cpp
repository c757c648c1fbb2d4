// The hex source that the listing writes loads back, through the library's
// own loader, to exactly the bytes, addresses, labels and execution address
// it was made from: for every example and for random images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace tabrun {
namespace {

namespace fs = std::filesystem;

class RoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tabdis-round-trip-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A machine whose messages are collected, not printed.
    struct QuietMachine {
        std::string messages;
        StringOutput output{messages};
        StringInput input{""};
        Machine machine{output, input};
    };

    // Lists `source` as a hex source, loads that into a fresh machine and
    // compares what both hold.
    void expect_round_trip(QuietMachine& source, const LabelIndex& labels, ListingOptions options) {
        options.hex = true;
        options.exec = source.machine.state().pc;
        const std::string text =
            list(source.machine.state().memory.get(), source.machine.loaded(), labels, options);
        const fs::path file = dir_ / "listing.hex";
        std::ofstream(file, std::ios::binary) << text;

        QuietMachine copy;
        ASSERT_TRUE(copy.machine.load_hex_source(file.string(), false));
        EXPECT_EQ(copy.messages, "");
        EXPECT_EQ(copy.machine.state().pc, source.machine.state().pc);
        EXPECT_TRUE(copy.machine.loaded() == source.machine.loaded());
        const std::uint8_t* want = source.machine.state().memory.get();
        const std::uint8_t* got = copy.machine.state().memory.get();
        int differences = 0;
        for (std::uint32_t a = 0; a < memory_size && differences < 5; ++a) {
            if (want[a] != got[a]) {
                ++differences;
                ADD_FAILURE() << "memory[" << std::hex << a << "] is " << int{got[a]} << ", not "
                              << int{want[a]};
            }
        }
        const LabelIndex reloaded(copy.machine.labels());
        for (const SymbolEntry& label : labels.entries()) {
            EXPECT_EQ(reloaded.find(label.name), std::optional<std::uint16_t>(label.value))
                << label.name;
        }
    }

    fs::path dir_;
};

TEST_F(RoundTrip, EveryExample) {
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TABRUN_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".hex") continue;
        ++examples;
        SCOPED_TRACE(entry.path().string());
        QuietMachine source;
        ASSERT_TRUE(source.machine.load_hex_source(entry.path().string(), false));
        const LabelIndex labels(source.machine.labels());
        ListingOptions traversal;
        traversal.entries = {source.machine.state().pc};
        expect_round_trip(source, labels, traversal);
        ListingOptions linear;
        linear.linear = 0x2000;
        expect_round_trip(source, labels, linear);
    }
    EXPECT_GE(examples, 5);
}

// Random bytes in `memory`, loaded as core images: all 64 KiB, or runs with
// gaps between them; and labels at every seventh address, so that many
// operands become references, wrapped ones included.
TEST_F(RoundTrip, RandomImages) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        QuietMachine source;
        const bool full = seed % 2 == 1;
        std::uint32_t address = 0;
        int part = 0;
        while (address < memory_size) {
            const std::uint32_t size = full ? memory_size : 1 + random() % 3000;
            std::string bytes(std::min(size, memory_size - address), '\0');
            for (char& byte : bytes) byte = static_cast<char>(random());
            const fs::path file = dir_ / ("part" + std::to_string(part++));
            std::ofstream(file, std::ios::binary) << bytes;
            ASSERT_TRUE(source.machine.load_core_image(static_cast<std::uint16_t>(address),
                                                       file.string(), false));
            address += static_cast<std::uint32_t>(bytes.size()) + (full ? 0 : random() % 500);
        }
        source.machine.state().pc = static_cast<std::uint16_t>(random());
        if (full) {
            ASSERT_TRUE(source.machine.loaded().all());
        }

        std::vector<SymbolEntry> names;
        for (std::uint32_t a = seed; a < memory_size; a += 7) {
            std::string name = "l";
            name += std::to_string(a);  // (GCC 12 warns wrongly about "l" + string)
            names.push_back({name, static_cast<std::uint16_t>(a)});
        }
        const LabelIndex labels(names);
        ListingOptions linear;
        linear.linear = static_cast<std::uint16_t>(random());
        expect_round_trip(source, labels, linear);
        ListingOptions traversal;
        for (int i = 0; i < 8; ++i)
            traversal.entries.push_back(static_cast<std::uint16_t>(random()));
        expect_round_trip(source, labels, traversal);
        expect_round_trip(source, LabelIndex(), traversal);
    }
}

}  // namespace
}  // namespace tabrun
