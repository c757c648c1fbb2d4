// The binary and hex dump writers: exact file bytes, the cut at the end of
// memory, the failure paths, and the round trip through the readers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/hex_source.hpp"
#include "support/hex_load_fixture.hpp"
#include "tabrun/loaders.hpp"

namespace tabrun::testing {
namespace {

class ImageWriters : public HexLoadTest {
  protected:
    void SetUp() override {
        HexLoadTest::SetUp();
        // A distinct byte at every address: the low byte of address * 7 + 1.
        for (std::uint32_t a = 0; a < memory_size; ++a)
            state_.memory[a] = static_cast<std::uint8_t>(a * 7 + 1);
    }
};

TEST_F(ImageWriters, HexDumpLayout) {
    state_.memory[0x2000] = 0x01, state_.memory[0x2001] = 0xAB, state_.memory[0x2002] = 0xFF;
    const auto dump = [this](std::uint16_t start, std::uint16_t length) {
        EXPECT_TRUE(save_hex_dump(state_, start, length, "d.hex"));
        return read_file("d.hex");
    };
    // The bytes of `count` addresses from `start` on, as the dump spells them.
    const auto data = [this](std::uint32_t start, std::uint32_t count) {
        std::string text;
        char digits[4];
        for (std::uint32_t i = 0; i < count; ++i) {
            std::snprintf(digits, sizeof digits, "%02X", state_.memory[start + i]);
            text.append(digits).push_back(i % 16 == 15 ? '\n' : ' ');
        }
        return text;
    };
    EXPECT_EQ(dump(0x2000, 0), "# 0000 byte\n.addr:2000\n");
    EXPECT_EQ(dump(0x2000, 3), "# 0003 byte\n.addr:2000\n01 AB FF ");
    EXPECT_EQ(dump(0x3000, 16), "# 0010 byte\n.addr:3000\n" + data(0x3000, 16));
    EXPECT_EQ(dump(0x3000, 16).back(), '\n');
    EXPECT_EQ(dump(0x3000, 17), "# 0011 byte\n.addr:3000\n" + data(0x3000, 16) + data(0x3010, 1));
    const std::string big = dump(0xABC0, 0x100);
    EXPECT_EQ(big, "# 0100 byte\n.addr:ABC0\n" + data(0xABC0, 0x100));
    EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 2 + 16);
    // A range past ffff is cut there, and the header gives what was written.
    EXPECT_EQ(dump(0xFFF0, 0x20), "# 0010 byte\n.addr:FFF0\n" + data(0xFFF0, 16));
    EXPECT_EQ(output(), "");
}

TEST_F(ImageWriters, BinaryImage) {
    write_file("b.bin", std::string(100, 'x'));
    EXPECT_TRUE(save_binary_image(state_, 0x2000, 0, "b.bin"));
    EXPECT_EQ(read_file("b.bin"), "");  // an existing file is emptied
    EXPECT_TRUE(save_binary_image(state_, 0x2000, 5, "b.bin"));
    EXPECT_EQ(read_file("b.bin"),
              std::string(reinterpret_cast<const char*>(&state_.memory[0x2000]), 5));
    EXPECT_TRUE(save_binary_image(state_, 0xFFFE, 0x10, "b.bin"));
    EXPECT_EQ(read_file("b.bin"),
              std::string(reinterpret_cast<const char*>(&state_.memory[0xFFFE]), 2));
    EXPECT_EQ(output(), "");
}

TEST_F(ImageWriters, HexDumpsReadBackToTheSameBytes) {
    for (std::uint16_t length : {0, 3, 16, 17, 256}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(save_hex_dump(state_, 0x2FF8, length, "d.hex"));
        MachineState loaded = filled_machine();
        MachineState expected = copy_of(loaded);
        for (std::uint32_t i = 0; i < length; ++i)
            expected.memory[0x2FF8 + i] = state_.memory[0x2FF8 + i];
        EXPECT_TRUE(load_hex_source(loaded, false, "d.hex"));
        EXPECT_TRUE(same_state(expected, loaded));  // pc included
    }
    // A dump that ends at ffff reads back to the end of memory.
    ASSERT_TRUE(save_hex_dump(state_, 0xFFFF, 1, "d.hex"));
    MachineState loaded = filled_machine();
    EXPECT_TRUE(load_hex_source(loaded, false, "d.hex"));
    EXPECT_EQ(loaded.memory[0xFFFF], state_.memory[0xFFFF]);
    EXPECT_EQ(output(), "");
}

TEST_F(ImageWriters, BinaryImagesReadBackAsCoreImages) {
    ASSERT_TRUE(save_binary_image(state_, 0x4000, 300, "b.bin"));
    MachineState loaded = filled_machine();
    MachineState expected = copy_of(loaded);
    for (std::uint32_t i = 0; i < 300; ++i) expected.memory[0x4000 + i] = state_.memory[0x4000 + i];
    EXPECT_EQ(load_core_image(loaded, 0x4000, "b.bin", false).bytes, 300u);
    EXPECT_TRUE(same_state(expected, loaded));
}

TEST_F(ImageWriters, FailuresAreReportedToTheCaller) {
    // A file that cannot be created: no message.
    EXPECT_FALSE(save_binary_image(state_, 0x2000, 16, "missing/b.bin"));
    EXPECT_FALSE(save_hex_dump(state_, 0x2000, 16, "missing/d.hex"));
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    // A device that takes no byte: "write error" once per file, length 0 and
    // a full range included (the failure may show only at the close).
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (std::uint16_t length : {0, 16, 0xFFFF}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(save_hex_dump(state_, 0, length, "/dev/full"));
        EXPECT_EQ(output(), "write error\n");
        if (length == 0) continue;  // a binary image of 0 bytes writes nothing that could fail
        EXPECT_FALSE(save_binary_image(state_, 0, length, "/dev/full"));
        EXPECT_EQ(output(), "write error\n");
    }
}

}  // namespace
}  // namespace tabrun::testing
