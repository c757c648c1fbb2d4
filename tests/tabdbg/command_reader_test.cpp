// The command reader and the command table in process: names, numbers,
// addresses and the errors for what they cannot read.
#include "tabdbg/command_reader.hpp"

#include <gtest/gtest.h>

#include "tabdbg/command_table.hpp"

namespace tabdbg {
namespace {

// Only find_command runs here, so the cases fix how a line is split and matched to a row, not
// whether its arguments are valid. "set pc=2000" counts two words because the equals sign
// separates them as a space does, and "info breakpoints" counts none because both words belong to
// the row's name.
TEST(CommandReader, NamesShortFormsAndPrefixes) {
    struct Case {
        const char* line;
        const char* name;  // the row found; null for none
        // Words left over once the command's name, of one word or two, is taken off.
        std::size_t args;
    };
    const Case cases[] = {
        {"b loop", "break", 1},
        {"break", "break", 0},
        {"c", "continue", 0},
        {"cont", "continue", 0},
        {"s 10", "step", 1},
        {"n", "next", 0},
        {"info breakpoints", "info breakpoints", 0},
        {"i b", "info breakpoints", 0},
        {"info registers", "info registers", 0},
        {"regs", "info registers", 0},
        {"disas 2000 4", "disassemble", 2},
        {"set pc=2000", "set", 2},
        {"  x msg 16  ", "x", 2},
        {"fin", "finish", 0},
        {"q", "quit", 0},
        {"", nullptr, 0},
        {"   # a comment", nullptr, 0},
        {"LABELS", "labels", 0},
        {"prof show", "profile", 1},
    };
    for (const Case& c : cases) {
        const Result<CommandLine> read = find_command(c.line);
        ASSERT_TRUE(read) << c.line << ": " << read.error;
        // An empty line or a lone comment is a successful read with a null row, not an error, so a
        // caller must test the row before using it.
        if (c.name == nullptr) {
            EXPECT_EQ(read->row, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(read->row, nullptr) << c.line;
        EXPECT_STREQ(read->row->name, c.name) << c.line;
        EXPECT_EQ(read->words.size(), c.args) << c.line;
    }
}

// Reading a line and then its arguments, as the session does.
std::string read_error(const char* line) {
    // Two stages can fail: finding the row, then parsing its arguments. The first error is
    // returned, and an empty string means that both passed.
    const Result<CommandLine> found = find_command(line);
    if (!found) return found.error;
    const Symbols symbols({{"loop", 0x2010}});
    ArgContext context;
    // The context keeps a pointer to the symbols, so they have to stay alive until parse_arguments
    // returns.
    context.names.symbols = &symbols;
    const Result<Args> args = parse_arguments(*found, context);
    return args ? std::string() : args.error;
}

// The texts are compared whole, so a change of wording, or a new command starting with "li", can
// break a case. "d1" shows that a number must be set apart from a short name.
TEST(CommandReader, ErrorsSayWhatWasWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"frob", "undefined command \"frob\"; try \"help\""},
        {"d1", "undefined command \"d1\"; try \"help\""},
        {"li", "ambiguous command \"li\": limit, list..."},
        {"finish 3", "\"finish\" takes no arguments; try \"help finish\""},
        {"x", "\"x\" takes 1 to 2 arguments; try \"help x\""},
        {"until", "\"until\" takes 1 argument; try \"help until\""},
        {"until lop", "no label \"lop\""},
        {"step x", "bad count \"x\" (a decimal number from 1)"},
        {"limit -1", "bad count \"-1\" (a decimal number; 0 for none)"},
        {"info",
         "\"info\" needs what to show: breakpoints, watchpoints, registers, display, line, "
         "symbol, address, record, checkpoints or output"},
        {"info frames", "undefined info command \"frames\"; try \"help info\""},
        {"break/x loop", "\"break\" takes no /FORMAT"},
    };
    for (const auto& [line, error] : cases) EXPECT_EQ(read_error(line), error) << line;
}

TEST(CommandReader, HexNumbersInTabrunsWayButNeverMalformed) {
    EXPECT_EQ(tabrun::parse_strict_hex_number("2000"), 0x2000);
    EXPECT_EQ(tabrun::parse_strict_hex_number("$2000"), 0x2000);
    EXPECT_EQ(tabrun::parse_strict_hex_number("&2000"), 0x2000);
    EXPECT_EQ(tabrun::parse_strict_hex_number("0x2000"), 0x2000);
    EXPECT_EQ(tabrun::parse_strict_hex_number("ffFF"), 0xFFFF);
    EXPECT_EQ(tabrun::parse_strict_hex_number("0"), 0);
    // At most one prefix is accepted, and it does not count towards the four digits: "0x2000"
    // passes while "12345" fails. A trailing blank is refused too.
    for (const char* bad : {"", "$", "0x", "12345", "20zz", "g", "-1", "$$1", "2000 "}) {
        EXPECT_FALSE(tabrun::parse_strict_hex_number(bad)) << bad;
    }
    // Counts are decimal, unlike addresses: "16" is sixteen, not 0x16.
    EXPECT_EQ(parse_count("16"), 16u);
    // The last entry would fit in 64 bits, so the limit on a count is lower than that type's
    // range.
    for (const char* bad : {"", "0x10", "1e3", "-1", "1234567890123456789"}) {
        EXPECT_FALSE(parse_count(bad)) << bad;
    }
}

TEST(CommandReader, AddressesByLabelWithOffsets) {
    // "loop" is listed twice on purpose: the lookup must give the first entry, 0x2010, not 0x4000.
    // Offsets are hex, so "loop-10" is 0x2010 - 0x10 = 0x2000.
    const Symbols symbols({{"loop", 0x2010}, {"msg", 0x2100}, {"add", 0x3000}, {"loop", 0x4000}});
    const std::pair<const char*, std::uint16_t> good[] = {
        {"loop", 0x2010},   {"loop+2", 0x2012}, {"loop-10", 0x2000},
        {"msg+ff", 0x21FF}, {"add", 0x3000},  // a label before the hex number of the same spelling
        {"$add", 0x0ADD},   {"0x10", 0x0010},   {"2000", 0x2000},
    };
    for (const auto& [text, value] : good) {
        const Result<std::uint16_t> a = parse_address(text, symbols);
        ASSERT_TRUE(a) << text << ": " << a.error;
        EXPECT_EQ(*a, value) << text;
    }
    // In these cases text that starts with a digit is reported as a bad number, and text that
    // starts with a letter as a missing label.
    const std::pair<const char*, const char*> bad[] = {
        {"lop", "no label \"lop\""},
        {"loop+", "bad offset \"\" in \"loop+\""},
        {"loop+zz", "bad offset \"zz\" in \"loop+zz\""},
        {"20zz", "bad hex number \"20zz\" (one to four hex digits)"},
        {"12345", "bad hex number \"12345\" (one to four hex digits)"},
    };
    for (const auto& [text, error] : bad) {
        const Result<std::uint16_t> a = parse_address(text, symbols);
        EXPECT_FALSE(a) << text;
        EXPECT_EQ(a.error, error) << text;
    }
}

// The nearest label at or below the address is used: 0x21ff is ff past "msg", though "loop" lies
// below it as well.
TEST(CommandReader, DescribesAddressesAsLabelPlusOffset) {
    const Symbols symbols({{"loop", 0x2010}, {"again", 0x2010}, {"msg", 0x2100}});
    EXPECT_EQ(symbols.describe(0x2010), "loop");  // the first of two at one address
    EXPECT_EQ(symbols.describe(0x2012), "loop+2");
    EXPECT_EQ(symbols.describe(0x20ff), "loop+ef");
    EXPECT_EQ(symbols.describe(0x21ff), "msg+ff");
    // The distance is hex: 0x2200 - 0x2100 = 0x100, one more than the largest offset shown, ff.
    EXPECT_EQ(symbols.describe(0x2200), "2200");  // no label within 100 bytes
    // An address below the lowest label stays a plain number; no negative offset is made.
    EXPECT_EQ(symbols.describe(0x1000), "1000");
    // The one spelling reads back as the address it names, everywhere.
    for (unsigned a = 0; a <= 0xFFFF; ++a) {
        // The counter is wider than 16 bits so that the loop can pass 0xFFFF and end; the cast
        // loses nothing within that range.
        const std::string text = symbols.describe(static_cast<std::uint16_t>(a));
        const Result<std::uint16_t> back = parse_address(text, symbols);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(*back, a) << text;
    }
}

}  // namespace
}  // namespace tabdbg
