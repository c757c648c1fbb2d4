// The hex source reader in-process: text in, bytes at addresses, pc and the
// printed lines out, with the rest of the machine unchanged.
#include "image/hex_source.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/hex_load_fixture.hpp"
#include "tabrun/loaders.hpp"

namespace tabrun::testing {
namespace {

using namespace std::string_literals;

class HexSource : public HexLoadTest {
  protected:
    // Writes `text` as t.hex and loads it.
    bool load(const std::string& text, bool verbose = false) {
        write_file("t.hex", text);
        return load_hex_source(state_, verbose, "t.hex").loaded;
    }
};

// One row of the table test. An empty pc means that the load must leave pc as it was, and the
// default for printed means that the load must print nothing.
struct Case {
    const char* name;
    std::string text;
    std::vector<Stored> stored;
    std::string printed = "";
    std::optional<std::uint16_t> pc = {};
};

Bytes repeat(std::size_t n, std::uint8_t byte) { return Bytes(n, byte); }

TEST_F(HexSource, TokensDirectivesAndLabels) {
    // The semicolon and 1,022 z fill one piece of 1,023 characters, so the 12 falls in the next
    // piece, where the comment no longer holds and the pair is stored.
    const std::string long_comment = ";" + std::string(1022, 'z') + "12\n";
    // The first piece is the quote and 1,022 x, stored as text. The other 78 x open the second
    // piece outside any quote and are read as 39 hex pairs; x counts as digit 1, so each pair
    // gives 11.
    const std::string long_quote = "'" + std::string(1100, 'x') + "\n";
    std::string long_with_nul = "'" + std::string(1100, 'x') + "\n12\n";
    // Index 0 is the quote, so a NUL at index 500 leaves 499 x to store. The remaining x, though
    // they reach into a second piece, store nothing, and the 12 of the next line lands at address
    // 499.
    long_with_nul[500] = '\0';
    // Characters that are not hex digits still give a value: above '9' it is the code less 37 hex,
    // below '0' the code less 30 hex, and the low four bits count. So ';' (3B) gives 4 and '+'
    // (2B) gives B. In the label rows, H, L and ! store one byte, * and _ two with the high byte
    // first, and @ the distance in either direction: at 2007 with f at 2008 it is 1, at 2002 with
    // loop at 2000 it is 2.
    const Case cases[] = {
        // Tokens and separators.
        {"pairs after .addr:", ".addr:2000\n12 34,56\n", {{0x2000, {0x12, 0x34, 0x56}}}},
        {"semicolon comment", "12 34 ; 56\n78\n", {{0, {0x12, 0x34, 0x78}}}},
        {"hash comment", "12 34 # 56\n", {{0, {0x12, 0x34}}}},
        {"comment characters inside a token", "12;34\n", {{0, {0x12, 0x43}}}},
        {"unpaired last character", "123 4\n", {{0, {0x12}}}},
        {"digits of either case", "1a2B\n", {{0, {0x1A, 0x2B}}}},
        {"hex pairs reject no character",
         "GZ gz lh +- \xC3\xA9\n",
         {{0, {0x03, 0x03, 0x51, 0xBD, 0xC2}}}},
        {"separators are 01-20 and comma only",
         "12\x01"
         "34\t56\x7f"
         "78\n",
         {{0, {0x12, 0x34, 0x56, 0x87}}}},
        {"CR LF lines", "12 34\r\n56\r\n", {{0, {0x12, 0x34, 0x56}}}},
        {"NUL ends the line", "12\0 34\n56"s, {{0, {0x12, 0x56}}}},
        {"a comment ends with its piece", long_comment, {{0, {0x12}}}},
        {"NUL ignores the rest of a long line",
         long_with_nul,
         {{0, repeat(499, 'x')}, {499, {0x12}}}},
        // Quoted text.
        {"quoted texts", "'AB' \"C,D\"\n", {{0, {0x41, 0x42, 0x43, 0x2C, 0x44}}}},
        {"quotes hold the other quote and comment characters",
         "'a\"; #b' \"'\"\n",
         {{0, {0x61, 0x22, 0x3B, 0x20, 0x23, 0x62, 0x27}}}},
        {"closing quote ends the token; empty quotes store nothing",
         "'ab'cd '' \"\" 12\n",
         {{0, {0x61, 0x62, 0xCD, 0x12}}}},
        {"unclosed quote takes the line feed", "'AB\n12\n", {{0, {0x41, 0x42, 0x0A, 0x12}}}},
        {"unclosed quote takes CR LF", "'AB\r\n", {{0, {0x41, 0x42, 0x0D, 0x0A}}}},
        {"unclosed quote ends with its piece",
         long_quote,
         {{0, repeat(1022, 'x')}, {1022, repeat(39, 0x11)}}},
        // Labels and the two passes.
        {"forward 16-bit reference", ".addr:2000 *target\n:target\n", {{0x2000, {0x20, 0x02}}}},
        {"distance back", ".addr:2000 :loop 00 2D @loop\n", {{0x2000, {0x00, 0x2D, 0x02}}}},
        {"every kind forward",
         ".addr:2000 Hf Lf !f *f _f @f :f\n",
         {{0x2000, {0x20, 0x08, 0x08, 0x20, 0x08, 0x00, 0x08, 0x01}}}},
        {"every kind of 2345",
         ".addr:2345 :v .addr:0 Hv Lv !v *v _v\n",
         {{0, {0x23, 0x45, 0x45, 0x23, 0x45, 0x03, 0x45}}}},
        {"value less 2000 wraps", ".addr:1000 :w .addr:0 _w\n", {{0, {0xF0, 0x00}}}},
        {"distance modulo 256", ".addr:1000 :far .addr:2234 @far\n", {{0x2234, {0x34}}}},
        {"undefined labels give 0",
         "*nowhere Lnowhere @nowhere\n",
         {{0, {0x00, 0x00, 0x00, 0x03}}}},
        {"names are case-sensitive",
         ".addr:12 :Ab .addr:0 LAb Lab LAB\n",
         {{0, {0x12, 0x00, 0x00}}}},
        {".equ: sets the latest label",
         ":port .equ:5C Lport Lfwd :fwd .equ:$77\n",
         {{0, {0x5C, 0x77}}}},
        {"the first definition counts; .equ: changes the second",
         ".addr:10 :d .addr:20 :d .equ:77 .addr:0 Ld\n",
         {{0, {0x10}}}},
        {".equ: before any label is ignored", ".equ:1234 .addr:20 :a *a\n", {{0x20, {0x00, 0x20}}}},
        {"long names are compared whole",
         ".addr:11 :abcdefghijklmnopq .addr:22 :abcdefghijklmnopr .addr:0 Labcdefghijklmnopq "
         "Labcdefghijklmnopr\n",
         {{0, {0x11, 0x22}}}},
        // Directives.
        {".exec:", ".exec:2040\n", {}, "", 0x2040},
        {"the last .exec: counts", ".exec:1000 .exec:$2040\n", {}, "", 0x2040},
        {".exec: without digits", ".exec:\n", {}, "", 0},
        {".addr: without digits", ".addr:2000 11 .addr: 22\n", {{0, {0x22}}, {0x2000, {0x11}}}},
        {"unknown directives, once per pass",
         ".org:2000 12\n.ADDR:3000 . 34 .addr\n",
         {{0, {0x12, 0x34}}},
         "command '.org:2000' error\ncommand '.ADDR:3000' error\ncommand '.' error\ncommand "
         "'.addr' error\n"
         "command '.org:2000' error\ncommand '.ADDR:3000' error\ncommand '.' error\ncommand "
         "'.addr' error\n"},
        {"an include that cannot be opened is ignored",
         ".include:missing.hex 12 .qinclude:missing.hex 34\n",
         {{0, {0x12, 0x34}}}},
        // The end of memory.
        {"bytes past ffff are dropped; a label there wraps",
         ".addr:FFFE 11 22 33 'ab' :end .addr:10 *end\n",
         {{0xFFFE, {0x11, 0x22}}, {0x10, {0x00, 0x03}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fill for each row keeps bytes and pc of the previous row from hiding a missing
        // or stray store.
        state_ = filled_machine();
        // Everything outside the listed bytes keeps its fill value here, so a store at a wrong
        // address fails the comparison as well as a missing one.
        MachineState expected = with_bytes(state_, c.stored);
        if (c.pc) expected.pc = *c.pc;
        EXPECT_TRUE(load(c.text));
        EXPECT_EQ(output(), c.printed);
        EXPECT_TRUE(same_state(expected, state_));
    }
}

// Walks one line by passing each token's next back in. Quoted tokens keep their opening quote and
// lose the closing one, and next then points right behind the closing quote, so the x that touches
// it becomes a token of its own. An empty text with next at the line's size marks the end.
TEST_F(HexSource, NextTokenGivesThePositionAfterTheToken) {
    const std::string_view line = " ,12\t'a b'x \"open\n";
    Token t = next_token(line, 0);
    EXPECT_EQ(t.text, "12");
    t = next_token(line, t.next);
    EXPECT_EQ(t.text, "'a b");
    EXPECT_EQ(line.substr(t.next, 1), "x");
    t = next_token(line, t.next);
    EXPECT_EQ(t.text, "x");
    t = next_token(line, t.next);
    EXPECT_EQ(t.text, "\"open\n");
    t = next_token(line, t.next);
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(t.next, line.size());
}

TEST_F(HexSource, LabelTableComesBeforeTheLoadLine) {
    write_file("inc.hex", ":included\n");
    const std::string text =
        ".addr:2000 :start .equ:2000 :d 00 :d .equ:77 .include:inc.hex :abcdefghijklmnopqrstu\n";
    // Without bit 0x0008: the load line alone, or nothing with verbose off.
    EXPECT_TRUE(load(text, true));
    EXPECT_EQ(output(), "load 't.hex'\n");
    state_.trace_flags = trace_bit::label_table;
    EXPECT_TRUE(load(text, true));
    // Rows stand in order of definition, duplicates included, with the name padded to 16 columns
    // and longer names printed whole. The byte 00 moves the address to 2001, which the last label
    // shows; the second d would also be 2001 but for its .equ:. The included label is 0000 because
    // its file starts at address 0.
    const std::string table =
        "start            2000\n"
        "d                2000\n"
        "d                0077\n"
        "included         0000\n"
        "abcdefghijklmnopqrstu 2001\n";
    EXPECT_EQ(output(), table + "load 't.hex'\n");
    EXPECT_TRUE(load(text, false));
    EXPECT_EQ(output(), table);
    // A load without labels prints an empty table.
    EXPECT_TRUE(load("12\n", true));
    EXPECT_EQ(output(), "load 't.hex'\n");
}

// Were x kept from the first load, the second would store 10 00 at address 0 instead of 00 00.
TEST_F(HexSource, EveryLoadStartsWithAnEmptyTable) {
    load(".addr:1000 :x\n");
    load("*x\n");
    EXPECT_TRUE(same_state(with_bytes(filled_machine(), {{0, {0x00, 0x00}}}), state_));
}

TEST_F(HexSource, IncludeAndQinclude) {
    // The included file sees the labels defined before the directive and its
    // own; the including file sees them from the directive on and in its pass 1.
    write_file("inc.hex", ".addr:3000 *before *after *fwd :fwd .bad:1\n");
    struct Variant {
        const char* directive;
        Bytes included;  // at 0x3000
        std::string printed;
    };
    // The order of the messages shows the passes: .include: runs both passes of the file at once,
    // within the includer's first pass, so .bad appears twice before .oops. That is why *after is
    // 0 in both variants, while *fwd resolves to 3006 only where a second pass follows; .qinclude:
    // makes a single pass.
    const Variant variants[] = {
        {".include:",
         {0x20, 0x00, 0x00, 0x00, 0x30, 0x06},
         "command '.bad:1' error\ncommand '.bad:1' error\ncommand '.oops' error\ncommand '.oops' "
         "error\n"},
        {".qinclude:",
         {0x20, 0x00, 0x00, 0x00, 0x00, 0x00},
         "command '.bad:1' error\ncommand '.oops' error\ncommand '.oops' error\n"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.directive);
        state_ = filled_machine();
        state_.trace_flags = trace_bit::label_table;
        // Copied after the trace flag is set, so that the expected state carries the flag too.
        const MachineState before = copy_of(state_);
        EXPECT_TRUE(load(".addr:2000 :before\n" + std::string(v.directive) +
                         "inc.hex .oops\n.addr:2100 *fwd *after :after\n"));
        EXPECT_EQ(
            output(),
            v.printed + "before           2000\nfwd              3006\nafter            2104\n");
        EXPECT_TRUE(same_state(
            with_bytes(before, {{0x3000, v.included}, {0x2100, {0x30, 0x06, 0x21, 0x04}}}),
            state_));
    }
}

// The 33 goes to address 0 although the includer stands at 2001, and the 22 still follows the 11
// at 2001. A 44 in memory would mean that the path was taken from the folder sub.
TEST_F(HexSource, IncludedFilesStartAtZeroAndLeaveTheIncludersAddress) {
    write_file("inc.hex", "33\n");
    std::filesystem::create_directory(path("sub"));
    write_file("sub/main.hex", ".addr:2000 11 .include:inc.hex 22\n");
    write_file("sub/inc.hex", "44\n");
    // Include paths are taken from the current directory, not from the
    // including file's directory.
    EXPECT_TRUE(load_hex_source(state_, false, "sub/main.hex"));
    EXPECT_TRUE(
        same_state(with_bytes(filled_machine(), {{0, {0x33}}, {0x2000, {0x11, 0x22}}}), state_));
}

TEST_F(HexSource, IncludeCyclesEnd) {
    state_.trace_flags = trace_bit::label_table;
    // Each time one of these files is read it defines x once, and duplicates keep their own rows,
    // so the number of rows is the number of files read.
    const auto table_rows = [this] {
        const std::string out = output();
        return std::count(out.begin(), out.end(), '\n');
    };
    // A file that includes itself is read at levels 0 to 32.
    write_file("self.hex", ":x .include:self.hex\n");
    EXPECT_TRUE(load_hex_source(state_, false, "self.hex"));
    EXPECT_EQ(table_rows(), 33);
    // One that includes itself twice stops at 4,096 files, the top level counted.
    write_file("twice.hex", ":x .include:twice.hex .qinclude:twice.hex\n");
    // The depth limit alone would not do here: two includes at each of the levels 0 to 32 would
    // make 2^33 - 1 reads, so the count of files has to end the load.
    EXPECT_TRUE(load_hex_source(state_, false, "twice.hex"));
    EXPECT_EQ(table_rows(), max_files_per_load);
}

// A load reads each file once and keeps the tokens of the first few MiB of
// text; the files past that are split into tokens again at each pass. Both
// read the same, once or included again.
TEST_F(HexSource, FilesReadAgainReadTheSameWithOrWithoutKeptTokens) {
    std::string padding;
    // Each file gets at least three quarters of the limit in padding, so the two together exceed
    // it. The padding is comments only and changes neither bytes nor labels.
    while (padding.size() < max_tokenized_text / 4 * 3)
        padding += "; a comment line of sixty-four characters, as a file pads out\n";
    write_file("a.hex", ".addr:3000 *ya :xa 11 'ab'\n:ya\n" + padding);
    write_file("b.hex", ".addr:4000 *yb :xb 22 'cd'\n:yb\n" + padding);
    state_.trace_flags = trace_bit::label_table;
    const MachineState before = copy_of(state_);
    EXPECT_TRUE(load(".include:a.hex .include:a.hex .include:b.hex .include:b.hex\n"));
    std::string rows;
    for (const char* row : {"xa               3002\n", "ya               3005\n"}) rows += row;
    // Each file is included twice and defines its labels both times, hence the doubled rows. The
    // addresses are the same each time, so the second reading stores the same bytes again.
    rows += rows;
    std::string b_rows;
    for (const char* row : {"xb               4002\n", "yb               4005\n"}) b_rows += row;
    EXPECT_EQ(output(), rows + b_rows + b_rows);
    EXPECT_TRUE(same_state(with_bytes(before, {{0x3000, {0x30, 0x05, 0x11, 0x61, 0x62}},
                                               {0x4000, {0x40, 0x05, 0x22, 0x63, 0x64}}}),
                           state_));
}

// The 30,000 references take two bytes each, 60,000 in all, and so fit in memory. Every label is
// defined at address EA60, right after them; only .equ: gives each its own value.
TEST_F(HexSource, TensOfThousandsOfLabelsAreAllKept) {
    // Forward references first, then the definitions; each label gets its
    // number through .equ:.
    constexpr int count = 30000;
    const auto hex = [](int i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%x", i);
        return std::string(digits);
    };
    std::string text;
    for (int i = 0; i < count; ++i) text += "*n" + std::to_string(i) + "\n";
    for (int i = 0; i < count; ++i) text += ":n" + std::to_string(i) + " .equ:" + hex(i) + "\n";
    EXPECT_TRUE(load(text));
    for (int i = 0; i < count; ++i) {
        // The high byte comes first: label 29999 is 752F, so 75 is expected at 59998 and 2F at
        // 59999. ASSERT ends the test at the first mismatch instead of reporting thousands.
        ASSERT_EQ(state_.memory[2 * i], i >> 8) << i;
        ASSERT_EQ(state_.memory[2 * i + 1], i & 0xFF) << i;
    }
}

// A directory is tried beside a missing name because on POSIX systems opening one for reading can
// succeed, with only the read failing.
TEST_F(HexSource, FilesThatCannotBeRead) {
    std::filesystem::create_directory(path("dir"));
    state_.trace_flags = trace_bit::label_table;
    const MachineState before = copy_of(state_);
    for (const char* name : {"missing.hex", "dir"}) {
        SCOPED_TRACE(name);
        // Silent: nothing printed, nothing stored, and the caller is told.
        EXPECT_FALSE(load_hex_source(state_, false, name));
        EXPECT_EQ(output(), "");
        EXPECT_TRUE(same_state(before, state_));
        // Verbose: the open error and status 1.
        const LoadResult verbose = load_hex_source(state_, true, name);
        // ASSERT, because the next lines dereference fatal. The message travels in the result and
        // is not printed, which the empty output below confirms.
        ASSERT_TRUE(verbose.fatal);
        EXPECT_EQ(verbose.fatal->status, 1);
        EXPECT_EQ(verbose.fatal->message, std::string("'").append(name).append("' open error"));
        EXPECT_EQ(output(), "");
    }
    // A directory named in an include is skipped like a missing file.
    EXPECT_TRUE(load(".include:dir 12\n"));
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(same_state(with_bytes(before, {{0, {0x12}}}), state_));
}

}  // namespace
}  // namespace tabrun::testing
