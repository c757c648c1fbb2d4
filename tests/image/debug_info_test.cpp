/*
 * Checks the text form of debug information and the lookups made on it. A hand-built sample is
 * written, read back and searched, and a helper compares two sets field by field. Other tests feed
 * the reader malformed text and expect an error with its line number, or merge two sets and look
 * at the renumbered file indices. The sample is built anew for each use, so no state passes
 * between tests.
 */
#include "tabrun/debug_info.hpp"

#include <gtest/gtest.h>

namespace tabrun {
namespace {

// The call at 0x2002 covers 6 bytes, and the two depth 1 lines of 3 bytes each fill the same span.
// The constants -40000 and 1 << 40 do not fit in 16 bits, so a narrowed value would show. The
// tests below depend on these numbers and on the order of the entries.
DebugInfo sample() {
    DebugInfo info;
    info.files = {"src/main.asm", "lib/print inc.asm"};
    info.lines = {
        {0, 3, 0x2000, 2, 0, false}, {0, 9, 0x2002, 6, 0, true},   {1, 4, 0x2002, 3, 1, false},
        {1, 5, 0x2005, 3, 1, false}, {0, 12, 0xFFFE, 4, 0, false},  // runs on at 0x0000
    };
    info.symbols = {
        {"main", SymbolKind::code, 0x2000, 0, 2, ""},
        {"main.loop", SymbolKind::code, 0x2002, 0, 8, "main"},
        {"table", SymbolKind::data, 0xFFFE, 0, 11, ""},
        {"offset", SymbolKind::constant, -40000, 1, 1, ""},
        {"big", SymbolKind::constant, 1LL << 40, 1, 2, ""},
    };
    info.exec = 0x2000;
    return info;
}

// Sizes are compared first, so the loops can index `b` with positions from `a`. A field added to a
// line or symbol record has to be added here too, or its loss would go unnoticed.
bool same(const DebugInfo& a, const DebugInfo& b) {
    if (a.files != b.files || a.exec != b.exec || a.lines.size() != b.lines.size() ||
        a.symbols.size() != b.symbols.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const DebugLine &x = a.lines[i], &y = b.lines[i];
        if (x.file != y.file || x.line != y.line || x.address != y.address || x.size != y.size ||
            x.depth != y.depth || x.expansion != y.expansion) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.symbols.size(); ++i) {
        const DebugSymbol &x = a.symbols[i], &y = b.symbols[i];
        if (x.name != y.name || x.kind != y.kind || x.value != y.value || x.file != y.file ||
            x.line != y.line || x.scope != y.scope) {
            return false;
        }
    }
    return true;
}

// An expansion range is written as "call" instead of "line", a code or data value as four hex
// digits and a constant in decimal; an empty scope adds no field.
TEST(DebugInfo, WrittenTextReadsBackToTheSameValues) {
    const std::string text = write_debug_info(sample());
    EXPECT_EQ(text,
              "tabrun-debug 1\n"
              "file 0 src/main.asm\n"
              "file 1 lib/print inc.asm\n"
              "line 0 3 2000 2 0\n"
              "call 0 9 2002 6 0\n"
              "line 1 4 2002 3 1\n"
              "line 1 5 2005 3 1\n"
              "line 0 12 fffe 4 0\n"
              "symbol main code 2000 0 2\n"
              "symbol main.loop code 2002 0 8 main\n"
              "symbol table data fffe 0 11\n"
              "symbol offset constant -40000 1 1\n"
              "symbol big constant 1099511627776 1 2\n"
              "exec 2000\n");
    const DebugInfoRead read = read_debug_info(text);
    ASSERT_TRUE(read) << read.error;
    EXPECT_TRUE(same(read.info, sample()));
}

// The first line ends in CR LF and the last has no line end; both are read. The line record after
// the unknown scope record must still arrive.
TEST(DebugInfo, ReaderSkipsCommentsBlankLinesAndLaterKinds) {
    const DebugInfoRead read = read_debug_info(
        "tabrun-debug 1\r\n# made by hand\n\nfile 0 a.asm\nscope 0 2000 2010\nline 0 1 2000 1 0");
    ASSERT_TRUE(read) << read.error;
    ASSERT_EQ(read.info.lines.size(), 1u);
    EXPECT_EQ(read.info.lines[0].address, 0x2000);
}

// Lines count from 1; empty text reports 0. An address needs four hex digits: 200 is too short in
// a line record, 12345 too long in an exec record.
TEST(DebugInfo, MalformedTextIsAnErrorWithItsLine) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* error;
    };
    const Case cases[] = {
        {"", 0, "not a debug information file (no \"tabrun-debug\" version line)"},
        {"file 0 a.asm\n", 1, "not a debug information file (no \"tabrun-debug\" version line)"},
        {"tabrun-debug 2\n", 1, "debug information version 2, this program reads version 1"},
        {"tabrun-debug 1\nfile 1 a.asm\n", 2, "file records out of order"},
        {"tabrun-debug 1\nfile 0\n", 2, "file record without a path"},
        {"tabrun-debug 1\nline 0 1 2000 1 0\n", 2, "undefined file 0"},
        {"tabrun-debug 1\nfile 0 a\nline 0 1 200 1 0\n", 3, "malformed line record"},
        {"tabrun-debug 1\nfile 0 a\ncall 0 1 2000 1\n", 3, "malformed call record"},
        {"tabrun-debug 1\nfile 0 a\nline 0 1 2000 1 0 x\n", 3, "malformed line record"},
        {"tabrun-debug 1\nfile 0 a\nline 0 1 2000 0 0\n", 3, "range size outside 1 to 65536"},
        {"tabrun-debug 1\nfile 0 a\nline 0 1 2000 65537 0\n", 3, "range size outside 1 to 65536"},
        {"tabrun-debug 1\nfile 0 a\nline 0 -1 2000 1 0\n", 3, "malformed line record"},
        {"tabrun-debug 1\nfile 0 a\nsymbol x label 2000 0 1\n", 3, "malformed symbol record"},
        {"tabrun-debug 1\nfile 0 a\nsymbol x code -1 0 1\n", 3, "malformed symbol record"},
        {"tabrun-debug 1\nfile 0 a\nsymbol x code 2000 1 1\n", 3, "undefined file 1"},
        {"tabrun-debug 1\nfile 0 a\nsymbol x code 2000 0 1 s t\n", 3, "malformed symbol record"},
        {"tabrun-debug 1\nexec 12345\n", 2, "malformed exec record"},
    };
    for (const Case& c : cases) {
        const DebugInfoRead read = read_debug_info(c.text);
        EXPECT_FALSE(read) << c.text;
        EXPECT_EQ(read.error, c.error) << c.text;
        EXPECT_EQ(read.error_line, c.line) << c.text;
        EXPECT_TRUE(read.info.files.empty() && read.info.lines.empty()) << c.text;
    }
}

// 0x2003 lies in the call's 0x2002 to 0x2007 and in the body line's 0x2002 to 0x2004. The end of a
// range is exclusive: 0xFFFE plus 4 wraps to 0x0002, so 0x0001 is found and 0x0002 is not.
TEST(DebugInfo, LinesAtAnAddressOutermostFirst) {
    const DebugInfo info = sample();
    const auto at = lines_at(info, 0x2003);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0]->line, 9u);  // the macro call
    EXPECT_TRUE(at[0]->expansion);
    EXPECT_EQ(at[1]->line, 4u);                    // the body line it expanded into
    EXPECT_EQ(lines_at(info, 0x0001).size(), 1u);  // a range that wraps past 0xFFFF
    EXPECT_EQ(lines_at(info, 0x0002).size(), 0u);
    EXPECT_EQ(lines_at(info, 0x2008).size(), 0u);

    // A range of 0x10000 bytes from 0x1234 ends at 0x1233; its size cut to 16 bits would be 0 and
    // match nothing.
    DebugInfo whole;
    whole.files = {"a"};
    whole.lines = {{0, 1, 0x1234, 0x10000, 0, false}};
    EXPECT_EQ(lines_at(whole, 0x1233).size(), 1u);
}

// A path matches whole or by its ending after a slash, so ain.asm, cut inside a name, finds
// nothing. Symbols need the full name.
TEST(DebugInfo, FilesSymbolsAndRangesOfALine) {
    const DebugInfo info = sample();
    EXPECT_EQ(find_file(info, "src/main.asm"), 0u);
    EXPECT_EQ(find_file(info, "main.asm"), 0u);
    EXPECT_EQ(find_file(info, "print inc.asm"), 1u);
    EXPECT_EQ(find_file(info, "ain.asm"), std::nullopt);
    ASSERT_NE(find_symbol(info, "main.loop"), nullptr);
    EXPECT_EQ(find_symbol(info, "main.loop")->scope, "main");
    EXPECT_EQ(find_symbol(info, "loop"), nullptr);
    const auto ranges = ranges_of(info, 1, 5);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]->address, 0x2005);
}

TEST(DebugInfo, AppendedRenumberedWithSharedFilesAndAFolder) {
    DebugInfo into;
    append_debug_info(into, sample());
    EXPECT_TRUE(same(into, sample())) << "into nothing, the same values";
    DebugInfo other;
    other.files = {"lib/print inc.asm", "/abs/x.asm"};
    other.lines = {{1, 7, 0x3000, 1, 0, false}, {0, 2, 0x3001, 1, 0, false}};
    other.symbols = {{"x", SymbolKind::code, 0x3000, 1, 7, ""}};
    // File indices in `other` are positions in its own list: 0 becomes 1, the entry already there,
    // and 1 becomes 2, the new one. The sample's five lines stay in front, so the added ones are
    // at 5 and 6.
    append_debug_info(into, other);
    EXPECT_EQ(into.files,
              (std::vector<std::string>{"src/main.asm", "lib/print inc.asm", "/abs/x.asm"}));
    EXPECT_EQ(into.lines[5].file, 2u);
    EXPECT_EQ(into.lines[6].file, 1u) << "a path already known is shared";
    EXPECT_EQ(into.symbols.back().file, 2u);
    EXPECT_EQ(into.exec, 0x2000) << "the execution address stays when none is given";
    // From a folder: relative paths are taken from it, absolute ones stay.
    DebugInfo moved;
    append_debug_info(moved, other, "build/dbg");
    EXPECT_EQ(moved.files, (std::vector<std::string>{"build/dbg/lib/print inc.asm", "/abs/x.asm"}));
    // A record naming a file that is not there is left out.
    DebugInfo stray;
    stray.files = {"a.asm"};
    stray.lines = {{3, 1, 0, 1, 0, false}};
    stray.symbols = {{"s", SymbolKind::code, 0, 5, 1, ""}};
    DebugInfo none;
    append_debug_info(none, stray);
    EXPECT_TRUE(none.lines.empty() && none.symbols.empty());
}

}  // namespace
}  // namespace tabrun
