/*
 * Checks instruction_table by opcode index: sampled rows must have the listed length and mnemonic,
 * and a walk over the table must find the ERR mnemonic and the err handler on the same rows.
 */
#include "tabrun/instruction_table.hpp"

#include <gtest/gtest.h>

namespace tabrun {
namespace {

TEST(InstructionTable, SpotRows) {
    struct Row {
        std::uint8_t opcode;
        std::uint16_t length;
        const char* mnemonic;
    };
    const Row rows[] = {
        {0x00, 2, "LII"},   {0x10, 3, "LIDP"},   {0x16, 1, "ERR"},  {0x2F, 2, "LOOP"},
        {0x4E, 2, "WAIT"},  {0x69, 255, "CASE"}, {0x6B, 2, "TEST"}, {0x77, 2, "RZ"},
        {0x7A, 4, "SET"},   {0x80, 1, "LP"},     {0xBF, 1, "LP"},   {0xD3, 1, "WRITE"},
        {0xD8, 1, "REAVE"}, {0xDE, 1, "ERR"},    {0xDF, 1, "OUTC"}, {0xE0, 2, "CAL"},
        {0xFF, 2, "CAL"},
    };
    for (const Row& row : rows) {
        const InstructionEntry& entry = instruction_table[row.opcode];
        // The cast to int makes a failure print the opcode as a hex number; a std::uint8_t would
        // be streamed as a character.
        EXPECT_EQ(entry.length, row.length) << std::hex << int(row.opcode);
        EXPECT_STREQ(entry.mnemonic, row.mnemonic) << std::hex << int(row.opcode);
    }
}

TEST(InstructionTable, UndefinedOpcodesAreExactlyTheErrRows) {
    const std::uint8_t undefined[] = {0x16, 0x17, 0x2E, 0x33, 0x36, 0x3C, 0x3D, 0x3E, 0x3F,
                                      0x5C, 0x5E, 0x68, 0x6A, 0x6C, 0x6D, 0x6E, 0x72, 0x73,
                                      0x76, 0x7B, 0xCD, 0xCF, 0xD9, 0xDC, 0xDE};
    int err_rows = 0;
    for (const InstructionEntry& entry : instruction_table) {
        // The string_view compares the characters; == on two const char pointers would compare
        // addresses.
        if (std::string_view(entry.mnemonic) == "ERR") {
            ++err_rows;
            EXPECT_STREQ(entry.handler, "err");
            EXPECT_EQ(entry.length, 1);
        } else {
            EXPECT_STRNE(entry.handler, "err") << entry.mnemonic;
        }
    }
    // The count closes the proof: the 25 listed opcodes are distinct and each must be ERR, so a
    // 26th ERR row elsewhere would fail here.
    EXPECT_EQ(err_rows, 25);
    for (std::uint8_t op : undefined) EXPECT_STREQ(instruction_table[op].mnemonic, "ERR");
}

}  // namespace
}  // namespace tabrun
