// The disassembler in process: one line per operand shape and per wrap,
// labels in place of addresses, and what the traversal takes for code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tabrun/disassembler.hpp"

namespace tabrun {
namespace {

// 64 KiB of memory with the bytes that were "loaded" marked.
struct Image {
    // Memory starts as zeros, so a byte's value cannot tell whether it was loaded; only the map
    // can. The unique_ptr makes an Image movable but not copyable.
    std::unique_ptr<std::uint8_t[]> memory{new std::uint8_t[memory_size]()};
    MemoryMap loaded;

    // Returns the image itself so that calls can be chained, each marking its own stretch and
    // leaving gaps unloaded. Bytes 02 7f at 0xffff put the 7f at 0x0000.
    Image& at(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t byte : bytes) {
            memory[address] = byte;
            loaded.set(address);
            ++address;  // wraps as the processor's addresses do
        }
        return *this;
    }
    std::string list(const ListingOptions& options, const LabelIndex& labels = {}) const {
        // The qualified name is needed: inside the class, plain `list` would find this member and
        // not the library's function.
        return tabrun::list(memory.get(), loaded, labels, options);
    }
    std::string list_from(std::vector<std::uint16_t> entries, const LabelIndex& labels = {}) const {
        ListingOptions options;
        options.entries = std::move(entries);
        return list(options, labels);
    }
};

struct LineCase {
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
    const char* text;
    std::uint8_t length;
    // An int, so that -1 can mean no target while the whole range from 0x0000 to 0xffff stays
    // usable as an address.
    int target;  // -1: none
};

class DecodeLine : public ::testing::TestWithParam<LineCase> {};

// Relative targets count from the operand byte's address: JRP 10 at 2000 goes to 2001 + 10 = 2011,
// JRM 10 to 2001 - 10 = 1ff1. CAL joins the low five bits of its opcode to the operand, so e3 45
// gives 0345, and LP shows its low six bits, a3 giving 23. LIDP has an address-sized operand but
// no target, as it does not transfer control.
TEST_P(DecodeLine, GivesTextLengthAndTarget) {
    const LineCase& c = GetParam();
    Image image;
    image.at(c.address, c.bytes);
    const DecodedInstruction d = decode(image.memory.get(), c.address);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.address, c.address);
    // Compares addresses, not contents: the row must be the entry in the shared table itself. The
    // case's first byte picks it, so `bytes` must not be empty.
    EXPECT_EQ(d.row, &instruction_table[c.bytes[0]]);
    if (c.target < 0) {
        EXPECT_FALSE(d.target.has_value());
    } else {
        EXPECT_EQ(d.target, std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.target)));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryShape, DecodeLine, ::testing::Values(
    LineCase{0x2000, {0x37},                   "2000: 37           RET",             1, -1},
    LineCase{0x2000, {0x02, 0x5b},             "2000: 02 5b        LIA   5b",        2, -1},
    LineCase{0x2000, {0x10, 0x12, 0x34},       "2000: 10 12 34     LIDP  1234",      3, -1},
    LineCase{0x2000, {0x78, 0x20, 0x40},       "2000: 78 20 40     CALL  2040",      3, 0x2040},
    LineCase{0x2000, {0x7e, 0x30, 0x00},       "2000: 7e 30 00     JPZ   3000",      3, 0x3000},
    LineCase{0x2000, {0x2c, 0x10},             "2000: 2c 10        JRP   2011",      2, 0x2011},
    LineCase{0x2000, {0x38, 0x00},             "2000: 38 00        JRZP  2001",      2, 0x2001},
    LineCase{0x2000, {0x2d, 0x10},             "2000: 2d 10        JRM   1ff1",      2, 0x1ff1},
    LineCase{0x2000, {0x39, 0x01},             "2000: 39 01        JRZM  2000",      2, 0x2000},
    LineCase{0x2000, {0x2f, 0x10},             "2000: 2f 10        LOOP  1ff1",      2, 0x1ff1},
    LineCase{0x2000, {0xe3, 0x45},             "2000: e3 45        CAL   0345",      2, 0x0345},
    LineCase{0x2000, {0xff, 0xff},             "2000: ff ff        CAL   1fff",      2, 0x1fff},
    LineCase{0x2000, {0xa3},                   "2000: a3           LP    23",        1, -1},
    LineCase{0x2000, {0x7a, 0x03, 0x20, 0x40}, "2000: 7a 03 20 40  SET   03, 2040",  4, 0x2040},
    LineCase{0x2000, {0x69},                   "2000: 69           CASE",            1, -1},
    LineCase{0x2010, {0x16},                   "2010: 16           ??    undefined opcode", 1, -1},
    // Operand bytes and targets wrap at 0xFFFF, as the processor's do.
    LineCase{0xffff, {0x02, 0x7f},             "ffff: 02 7f        LIA   7f",        2, -1},
    LineCase{0xfffe, {0x78, 0x12, 0x34},       "fffe: 78 12 34     CALL  1234",      3, 0x1234},
    LineCase{0xfffd, {0x7a, 0x01, 0x00, 0x10}, "fffd: 7a 01 00 10  SET   01, 0010",  4, 0x0010},
    LineCase{0xffff, {0xe1, 0x23},             "ffff: e1 23        CAL   0123",      2, 0x0123},
    LineCase{0xfff0, {0x2c, 0x20},             "fff0: 2c 20        JRP   0011",      2, 0x0011},
    LineCase{0xffff, {0x28, 0x05},             "ffff: 28 05        JRNZP 0005",      2, 0x0005},
    LineCase{0x0005, {0x2d, 0x10},             "0005: 2d 10        JRM   fff6",      2, 0xfff6},
    LineCase{0x0000, {0x2f, 0x02},             "0000: 2f 02        LOOP  ffff",      2, 0xffff}));
// clang-format on

LabelIndex sample_labels() {
    // Six definitions make five entries, because a name defined again is dropped. An address with
    // two names shows the first, so 2040 prints as print, though alias can still be looked up.
    return LabelIndex({{"print", 0x2040},
                       {"loop", 0x1ff1},
                       {"cont", 0x2100},
                       {"text", 0x1234},
                       {"print", 0x3000},    // defined again: the first one counts
                       {"alias", 0x2040}});  // a second name for print's address
}

TEST(Labels, ReplaceTheAddressesTheyName) {
    // Labels replace absolute, relative and SET addresses, and also LIDP's operand, which is no
    // jump target. A one-byte operand stays a number even when it equals the low byte of a
    // labelled address, as 40 does here.
    const LabelIndex labels = sample_labels();
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{0x78, 0x20, 0x40}, "2000: 78 20 40     CALL  print"},
        {{0x29, 0x10}, "2000: 29 10        JRNZM loop"},
        {{0x2f, 0x10}, "2000: 2f 10        LOOP  loop"},
        {{0x7a, 0x02, 0x21, 0x00}, "2000: 7a 02 21 00  SET   02, cont"},
        {{0x10, 0x12, 0x34}, "2000: 10 12 34     LIDP  text"},
        {{0x79, 0x30, 0x00}, "2000: 79 30 00     JP    3000"},  // print's second value
        {{0x02, 0x40}, "2000: 02 40        LIA   40"},          // bytes stay bytes
    };
    for (const auto& c : cases) {
        Image image;
        image.at(0x2000, c.bytes);
        EXPECT_EQ(decode(image.memory.get(), 0x2000, &labels).text, c.text);
    }
}

TEST(Labels, FindAndDescribe) {
    const LabelIndex labels = sample_labels();
    EXPECT_EQ(labels.find("print"), std::optional<std::uint16_t>(0x2040));
    EXPECT_EQ(labels.find("alias"), std::optional<std::uint16_t>(0x2040));
    // Lookup by name is case-sensitive.
    EXPECT_FALSE(labels.find("Print").has_value());
    // Stops the test on a null result, which the next line would dereference.
    ASSERT_NE(labels.at(0x2040), nullptr);
    EXPECT_EQ(*labels.at(0x2040), "print");
    // The dropped second definition of print leaves no name at its address.
    EXPECT_EQ(labels.at(0x3000), nullptr);
    EXPECT_EQ(labels.entries().size(), 5u);
    EXPECT_EQ(labels.describe(0x2040), "print");
    // An address between labels is described by the nearest label below it and a hex offset of at
    // most ff. 2140 is therefore cont+40, not print+100; 1333 is text+ff, but 1334 is 100 past
    // text and stays a number, as does 1000, which has no label below it.
    EXPECT_EQ(labels.describe(0x2043), "print+3");
    EXPECT_EQ(labels.describe(0x204c), "print+c");
    EXPECT_EQ(labels.describe(0x20ff), "print+bf");
    EXPECT_EQ(labels.describe(0x2140), "cont+40");
    EXPECT_EQ(labels.describe(0x1000), "1000");
    EXPECT_EQ(labels.describe(0x1333), "text+ff");
    EXPECT_EQ(labels.describe(0x1334), "1334");
}

// SET 01 cont; LIA 42; CASE with two entries and a default; each target
// returns; cont switches off.
Image case_program() {
    Image image;
    // The count in SET is one less than the number of entries: 01 means two entries of three
    // bytes, then a two-byte default. The table thus fills the eight bytes from 2007 to 200e.
    image.at(0x2000, {0x7a, 0x01, 0x20, 0x20, 0x02, 0x42, 0x69})
        .at(0x2007, {0x41, 0x20, 0x12, 0x42, 0x20, 0x14, 0x20, 0x16})
        .at(0x200f, {0x00, 0x00, 0x00})  // unreached: data
        .at(0x2012, {0x37, 0x00, 0x37, 0x00, 0x37})
        .at(0x2020, {0xdf});
    return image;
}

TEST(Traversal, FollowsSetAndTheCaseTableItDecides) {
    const LabelIndex labels({{"cont", 0x2020}, {"one", 0x2012}});
    // Only 2000 is given as an entry. The three RETs are found through the table, and cont through
    // the return address in SET. The zero bytes between them are loaded but never reached, so they
    // print as data, while unloaded gaps print nothing.
    EXPECT_EQ(case_program().list_from({0x2000}, labels),
              "2000: 7a 01 20 20  SET   01, cont\n"
              "2004: 02 42        LIA   42\n"
              "2006: 69           CASE\n"
              "2007: 41 20 12     .case 41, one\n"
              "200a: 42 20 14     .case 42, 2014\n"
              "200d: 20 16        .default 2016\n"
              "200f: 00 00 00                                         |...|\n"
              "one:\n"
              "2012: 37           RET\n"
              "2013: 00                                               |.|\n"
              "2014: 37           RET\n"
              "2015: 00                                               |.|\n"
              "2016: 37           RET\n"
              "cont:\n"
              "2020: df           OUTC\n");
}

TEST(Traversal, LeavesACaseTableUndecidedWithoutItsCount) {
    const Image image = case_program();
    // Entered at the CASE: the count is not known.
    const std::string from_case = image.list_from({0x3000, 0x2006});
    // With the table undecided its targets are not followed either, so the RETs at 2012, 2014 and
    // 2016 end up in the same data line, as 37.
    EXPECT_NE(from_case.find(
                  "2006: 69           CASE\n"
                  "2007: 41 20 12 42 20 14 20 16 00 00 00 37 00 37 00 37  |A .B . ....7.7.7|\n"),
              std::string::npos)
        << from_case;
    // Reached from two SETs with different counts: undecided as well.
    Image two;
    // The first path sets count 0, jumps to 2010 and from there back to 2011 - 5 = 200c. The
    // second sets count 1 and falls through to the same CASE, so the two disagree.
    two.at(0x2000, {0x7a, 0x00, 0x20, 0x30, 0x79, 0x20, 0x10})
        .at(0x2008, {0x7a, 0x01, 0x20, 0x30, 0x69, 0x41, 0x20, 0x30, 0x20, 0x30})
        .at(0x2010, {0x2d, 0x05})  // JRM to the CASE at 0x200c
        .at(0x2030, {0x37});
    const std::string listing = two.list_from({0x2000, 0x2008});
    EXPECT_NE(listing.find("200c: 69           CASE\n200d: 41 20 30"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find(".case"), std::string::npos) << listing;
    // After a call, the count is whatever the callee left.
    Image call;
    // SET gives count 0 and the CASE at 2007 follows the CALL, so the known count must be
    // forgotten when the call returns.
    call.at(0x2000, {0x7a, 0x00, 0x20, 0x30, 0x78, 0x20, 0x30, 0x69, 0x41, 0x20, 0x30, 0x20, 0x30})
        .at(0x2030, {0x37});
    EXPECT_EQ(call.list_from({0x2000}).find(".case"), std::string::npos);
    // From the start the count is 0: one entry.
    Image start;
    // Without a SET before it, the table is one entry at 2001 and the default at 2004, both
    // leading to 2030.
    start.at(0x2000, {0x69, 0x41, 0x20, 0x30, 0x20, 0x30}).at(0x2030, {0x37});
    EXPECT_NE(start.list_from({0x2000}).find("2001: 41 20 30     .case 41, 2030\n"
                                             "2004: 20 30        .default 2030\n"),
              std::string::npos);
}

TEST(Traversal, FollowsCalAndLoopAndListsDataBetweenCode) {
    Image image;
    image
        .at(0x0030, {0xd0, 0x37})                    // SC; RET, reached by CAL only
        .at(0x2000, {0xe0, 0x30, 0x79, 0x20, 0x19})  // CAL 0030; JP 2019
        .at(0x2005, {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                     'd', ',', ' ', 'h', 'e', 'r', 'e', ' ', 'I', 'a'})
        .at(0x2019, {0x4d, 0x2f, 0x02, 0xdf});  // NOP; LOOP 2019; OUTC
    // The label here lies inside the text, so the data line breaks there: 13 bytes from 2005, then
    // the other 7 from 2012. The listing goes by address, which puts sub ahead of the entry at
    // 2000.
    const LabelIndex labels({{"sub", 0x0030}, {"here", 0x2012}});
    EXPECT_EQ(image.list_from({0x2000}, labels),
              "sub:\n"
              "0030: d0           SC\n"
              "0031: 37           RET\n"
              "2000: e0 30        CAL   sub\n"
              "2002: 79 20 19     JP    2019\n"
              "2005: 48 65 6c 6c 6f 20 77 6f 72 6c 64 2c 20           |Hello world, |\n"
              "here:\n"
              "2012: 68 65 72 65 20 49 61                             |here Ia|\n"
              "2019: 4d           NOP\n"
              "201a: 2f 02        LOOP  2019\n"
              "201c: df           OUTC\n");
}

TEST(Traversal, EndsAtUndefinedOpcodesUnloadedBytesAndWrapsAtTheTop) {
    Image image;
    // The CALL's last byte, 10, is at 0000 and belongs to the instruction listed at fffe, so 0000
    // gets no line of its own. The path after the call goes on at 0001 and ends at the undefined
    // 16, which leaves 55 as data.
    image.at(0xfffe, {0x78, 0x00}).at(0x0000, {0x10, 0x16, 0x55});  // CALL 0010 wraps
    image.at(0x0010, {0x02});  // LIA whose operand byte is not loaded
    // A reached instruction with an unloaded operand byte is listed as data, not with the zero
    // that memory holds there.
    EXPECT_EQ(image.list_from({0xfffe}),
              "0001: 16           ??    undefined opcode\n"
              "0002: 55                                               |U|\n"
              "0010: 02                                               |.|\n"
              "fffe: 78 00 10     CALL  0010\n");
}

TEST(Linear, DecodesEveryLoadedByteFromItsAddress) {
    Image image;
    image.at(0x1ffe, {0x02, 0x03}).at(0x2000, {0x7a, 0x00, 0x20, 0x00, 0x69, 0x16, 0x02});
    ListingOptions options;
    // No entries are set: decoding runs straight on from this address without following jumps. The
    // bytes 02 03 below it would make an LIA but stay data. After CASE the next byte is decoded as
    // an instruction, not as a table, and the final 02 has no loaded operand.
    options.linear = 0x2000;
    EXPECT_EQ(image.list(options),
              "1ffe: 02 03                                            |..|\n"
              "2000: 7a 00 20 00  SET   00, 2000\n"
              "2004: 69           CASE\n"
              "2005: 16           ??    undefined opcode\n"
              "2006: 02                                               |.|\n");
}

// A 64 KiB image of one 11-byte pattern holds thousands of CASE tables that
// only turn out undecidable one after the other: their traversal is done in
// linear time (before, it started again after each, for seconds). The time
// bound is generous; bench/tabdis_bench holds the exact one.
TEST(Traversal, UndecidableTablesTakeLinearTime) {
    Image image;
    const std::vector<std::uint8_t> pattern = {0x2a, 0x2b, 0x38, 0x60, 0x69, 0x3b,
                                               0x00, 0x28, 0xc3, 0xf7, 0x3f};
    // The counter is wider than an address, since a 16-bit one would wrap to 0 before reaching
    // memory_size. The image ends nine bytes into the pattern, as 65536 = 5957 * 11 + 9, so code
    // that wraps meets it at another phase.
    for (std::uint32_t a = 0; a < memory_size; ++a) {
        image.at(static_cast<std::uint16_t>(a), {pattern[a % pattern.size()]});
    }
    // A steady clock is not moved by changes to the system time, and the image is filled before it
    // starts, so only the listing is timed.
    const auto start = std::chrono::steady_clock::now();
    const std::string listing = image.list_from({0});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Speed must not change the result: the bytes after the first CASE are still listed as data,
    // on into the next repeat of the pattern. The jumps check the phase, as 0001 + 2b = 002c and
    // 0003 + 60 = 0063.
    EXPECT_TRUE(
        listing.starts_with("0000: 2a 2b        JRNCP 002c\n"
                            "0002: 38 60        JRZP  0063\n"
                            "0004: 69           CASE\n"
                            "0005: 3b 00 28 c3 f7 3f 2a 2b"))
        << listing.substr(0, 200);
}

}  // namespace
}  // namespace tabrun
