// The debug information of hex source loads: which line stored which
// bytes, the labels as symbols, and the coverage tracefile made from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/hex_load_fixture.hpp"
#include "tabrun/coverage.hpp"

namespace tabrun::testing {
namespace {

class HexDebugInfo : public HexLoadTest {
  protected:
    DebugInfo load(const std::string& text) {
        write_file("prog.hex", text);
        StringOutput out(printed_);
        DebugInfo info;
        LoadContext context{.state = state_, .output = out, .files = files_, .source_lines = &info};
        EXPECT_TRUE(tabrun::load_hex_source(context, "prog.hex", false));
        return info;
    }
    std::string printed_;
    FileAccess files_;
};

TEST_F(HexDebugInfo, EachLineItsBytesAndEachLabelItsKind) {
    // A line that moves the address makes two ranges; a long line read in
    // pieces is still one line; a quick include adds its labels and bytes.
    const std::string long_line = std::string(1200, ' ') + "4D 4D\n";
    write_file("q.hex", ".addr:3000\n:q_label 37\n");
    const DebugInfo info = load(":k .equ:5C\n.addr:2000\n:start 02 41 .addr:2100 37\n" + long_line +
                                ".qinclude:q.hex\n");
    ASSERT_EQ(info.files.size(), 2u);
    EXPECT_EQ(info.files[0], "prog.hex");
    EXPECT_EQ(info.files[1], "q.hex");
    struct Range {
        std::uint32_t file, line;
        std::uint16_t address;
        std::uint32_t size;
    };
    // The include is read during the first pass of its file, before the
    // second stores the file's own bytes.
    const Range expected[] = {
        {1, 2, 0x3000, 1}, {0, 3, 0x2000, 2}, {0, 3, 0x2100, 1}, {0, 4, 0x2101, 2}};
    ASSERT_EQ(info.lines.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(info.lines[k].file, expected[k].file);
        EXPECT_EQ(info.lines[k].line, expected[k].line);
        EXPECT_EQ(info.lines[k].address, expected[k].address);
        EXPECT_EQ(info.lines[k].size, expected[k].size);
    }
    ASSERT_EQ(info.symbols.size(), 3u);
    EXPECT_EQ(info.symbols[0].name, "k");
    EXPECT_EQ(info.symbols[0].kind, SymbolKind::constant);
    EXPECT_EQ(info.symbols[0].value, 0x5C);
    EXPECT_EQ(info.symbols[1].name, "start");
    EXPECT_EQ(info.symbols[1].kind, SymbolKind::code);
    EXPECT_EQ(info.symbols[1].value, 0x2000);
    EXPECT_EQ(info.symbols[1].line, 3u);
    EXPECT_EQ(info.symbols[2].name, "q_label");
    EXPECT_EQ(info.symbols[2].file, 1u);
}

TEST_F(HexDebugInfo, CoverageCountsTheMostRunByteOfALine) {
    const DebugInfo info = load(".addr:2000\n:start 4D 4D\n:data 01 02\n");
    struct Counts {
        ProfileCounts at{};
    };
    const auto counts = std::make_unique<Counts>();
    counts->at[0x2000] = 2;
    counts->at[0x2001] = 5;
    // The path absolute, from the current folder.
    EXPECT_EQ(lcov_tracefile(info, counts->at, "t"),
              "TN:t\nSF:" + (std::filesystem::current_path() / "prog.hex").string() +
                  "\nFN:2,start\nFN:3,data\nFNDA:0,data\nFNDA:2,start\nFNF:2\n"
                  "FNH:1\nDA:2,5\nDA:3,0\nLF:2\nLH:1\nend_of_record\n");
}

}  // namespace
}  // namespace tabrun::testing
