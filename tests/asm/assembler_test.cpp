// The assembler in-process: every opcode through the disassembler's text and
// back, the language's forms, the errors with their positions and notes, and
// the line map against the listing.
#include "tabrun/assembler.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tabrun.hpp"
#include "tabrun/disassembler.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

namespace tabrun {
namespace {

namespace fs = std::filesystem;

// The bytes the result holds from `address` on, `count` of them (0 for
// addresses nothing was stored at).
std::vector<std::uint8_t> bytes_at(const AssemblyResult& r, std::uint16_t address,
                                   std::size_t count) {
    // The image starts as 64 KiB of zeros and the sections are laid over it in order, so where two
    // overlap the later one's bytes are what a test sees. Addresses are masked to 16 bits, so a
    // three-byte section at $fffe puts its last byte at $0000.
    std::vector<std::uint8_t> memory(0x10000, 0);
    for (const Section& s : r.sections) {
        for (std::size_t i = 0; i < s.bytes.size(); ++i)
            memory[(s.address + i) & 0xFFFF] = s.bytes[i];
    }
    std::vector<std::uint8_t> out;
    // Reading wraps like storing does. A byte that was never stored reads as 0, the same as a
    // stored 0, so a test that must tell the two apart has to check section sizes as well.
    for (std::size_t i = 0; i < count; ++i) out.push_back(memory[(address + i) & 0xFFFF]);
    return out;
}

// The full formatted text of the diagnostics in one string. It is mostly streamed into failing
// assertions, but one test compares it exactly, caret line included.
std::string messages(const AssemblyResult& r) {
    std::string out;
    for (const Diagnostic& d : r.diagnostics) out += format_diagnostic(d);
    return out;
}

// "line:col: severity: message" of every diagnostic, notes indented.
std::vector<std::string> positions(const AssemblyResult& r) {
    // Indexed by the integer value of the severity, so the order has to follow the enumerators:
    // error, warning, note.
    static const char* names[] = {"error", "warning", "note"};
    std::vector<std::string> out;
    // Only the file's name is kept, not its folder, so the expected strings do not depend on where
    // the scratch directory lies.
    const auto one = [&](const Diagnostic& d, const char* indent) {
        out.push_back(indent + fs::path(d.file).filename().string() + ":" + std::to_string(d.line) +
                      ":" + std::to_string(d.column) + ": " + names[static_cast<int>(d.severity)] +
                      ": " + d.message);
    };
    // Notes come right after the diagnostic they belong to, one level deep; a note's own notes
    // would not be visited.
    for (const Diagnostic& d : r.diagnostics) {
        one(d, "");
        for (const Diagnostic& n : d.notes) one(n, "  ");
    }
    return out;
}

// The operand text of the disassembler with its hex numbers prefixed, as
// the assembler reads bare numbers as decimal.
std::string prefixed(const std::string& text) {
    // Scans for runs of hex digits and puts '$' before those that form a whole word of two or four
    // digits: " 3f" becomes " $3f", while a three-digit run is copied as it stands.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A run counts only where the character before it is not alphanumeric. Since the fallback
        // below copies one character at a time, this also stops the tail of a longer word from
        // being taken as a number: in "123" the scan at '2' sees '1' before it.
        const bool starts = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        std::size_t j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
        // The run must also end the word, or the leading hex letters of a longer name would be
        // prefixed.
        const bool word_ends =
            j == text.size() || !std::isalnum(static_cast<unsigned char>(text[j]));
        if (starts && j > i && word_ends && (j - i == 2 || j - i == 4)) {
            out += '$';
            out.append(text, i, j - i);
            i = j;
        } else {
            // One character is copied as it is. Punctuation and letters that are not hex digits
            // take this path with j equal to i, so the loop still advances.
            out += text[i++];
        }
    }
    return out;
}

// Round trip for each table row: put the opcode and operand bytes in memory, decode them to text,
// assemble that text at the same address and compare the bytes. Text the assembler cannot read, or
// reads as another encoding, fails here.
TEST(Assembler, EveryOpcodeFromTheDisassemblersTextGivesBackItsBytes) {
    // The two ends of the byte range with their neighbours, and the values on both sides of the
    // middle, where signed and unsigned readings part.
    const std::uint8_t sweep[] = {0x00, 0x01, 0x3f, 0x7f, 0x80, 0xfe, 0xff};
    std::vector<std::uint8_t> memory(0x10000, 0);
    // Far from both ends of memory: the relative jumps reach at most 255 bytes either way, so none
    // of their targets wraps around. The address must match the .org in the assembled text, as
    // those targets are decoded to absolute addresses.
    const std::uint16_t at = 0x8000;
    int assembled = 0;
    for (const InstructionEntry& row : instruction_table) {
        // Rows named ERR are left out; every other row is tried with 7 times 7 operand pairs.
        if (std::string_view(row.mnemonic) == "ERR") continue;
        for (std::uint8_t a : sweep) {
            for (std::uint8_t b : sweep) {
                memory[at] = static_cast<std::uint8_t>(row.opcode);
                memory[at + 1] = a;
                memory[at + 2] = b;
                // The third operand byte is derived from the other two, which varies it without a
                // third loop.
                memory[at + 3] = static_cast<std::uint8_t>(a ^ b);
                const DecodedInstruction d = decode(memory.data(), at);
                // "MNEMONIC operands": only the operands are numbers.
                const std::string line = d.text.substr(19);
                // For an instruction without operands find gives npos; capping it at the size
                // makes the operand part empty, where substr(npos) would throw.
                const std::size_t blank = std::min(line.find(' '), line.size());
                // The mnemonic must stay out of prefixed: DECA is four hex digits and would come
                // back as $DECA.
                const std::string text = line.substr(0, blank) + prefixed(line.substr(blank));
                const AssemblyResult r = assemble(".org $8000\n " + text + "\n");
                ASSERT_TRUE(r.ok()) << text << "\n" << messages(r);
                // Only the decoded length is compared, since memory after a short instruction
                // still holds operand bytes it does not use.
                const std::vector<std::uint8_t> want(memory.begin() + at,
                                                     memory.begin() + at + d.length);
                EXPECT_EQ(bytes_at(r, at, d.length), want) << d.text << " -> " << text;
                // bytes_at reads missing bytes as 0, so an instruction assembled too short could
                // still compare equal when its last byte is 0. One section of exactly the decoded
                // length rules that out.
                ASSERT_EQ(r.sections.size(), 1u);
                EXPECT_EQ(r.sections[0].bytes.size(), d.length) << text;
                ++assembled;
            }
        }
    }
    // Guards against a pass in which the loops assembled nothing.
    EXPECT_GT(assembled, 0);
}

// LP and CAL carry operand bits in the opcode byte: LP $3f is $80 + $3f = $bf, and CAL $1fff is
// $e000 + $1fff = $ffff, stored high byte first. The mixed case of the mnemonics must make no
// difference.
TEST(Assembler, MnemonicsInAnyCaseAndTheFamiliesInTheOpcode) {
    const AssemblyResult r = assemble(
        ".org $100\n lp 0\n Lp $3f\n cal 0\n CAL $1fff\n"
        " set 2, $2100\n case\n .case 'a', $2345\n .default $100\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    EXPECT_EQ(bytes_at(r, 0x100, 14),
              (std::vector<std::uint8_t>{0x80, 0xbf, 0xe0, 0x00, 0xff, 0xff, 0x7a, 0x02, 0x21, 0x00,
                                         0x69, 'a', 0x23, 0x45}));
    // .default stores just its address, with no byte to compare in front of it, so it takes two
    // bytes right after the fourteen above: $0100 as 01 00.
    EXPECT_EQ(bytes_at(r, 0x10e, 2), (std::vector<std::uint8_t>{0x01, 0x00}));
}

// Each expression is assigned to a constant and read back from the debug symbols, so the value is
// seen at full 64-bit width and not cut to a byte or word.
TEST(Assembler, ExpressionsAreExactWithCsPrecedence) {
    struct Case {
        const char* expression;
        std::int64_t value;
    };
    // The rows without parentheses pin the precedence: 7&3^1 is (7&3)^1 = 2, and 1|2^3&4 is
    // 1|(2^(3&4)) = 1|2 = 3. Division truncates toward zero, so -7/2 is -3 and -7%3 is -1. Unary <
    // and > take the low and the high byte. In the row of mixed bases, $1f, 0x1f and 1fh each give
    // 31, %11 gives 3 and 'a' gives 97.
    const Case cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"1<<3|1", 9},
        {"7&3^1", 2},
        {"1|2^3&4", 3},
        {"10/3", 3},
        {"-7/2", -3},
        {"-7%3", -1},
        {"2-3-4", -5},
        {"~0", -1},
        {"!0 + !5", 1},
        {"1==1 && 2>1", 1},
        {"0 || 2", 1},
        {"3 <= 2", 0},
        {"1 != 2", 1},
        {"(1<<40)>>38", 4},
        {"<$1234", 0x34},
        {">$1234", 0x12},
        {"lo($1234)+hi($1234)", 0x46},
        {"<-1", 0xff},
        {"$1f+0x1f+1fh+%11+'a'", 31 * 3 + 3 + 97},
        {"- -3", 3},
        {"+4", 4},
    };
    for (const Case& c : cases) {
        const AssemblyResult r = assemble(std::string("x = ") + c.expression + "\n");
        ASSERT_TRUE(r.ok()) << c.expression << "\n" << messages(r);
        // The source defines x alone, so index 0 below is that constant.
        ASSERT_EQ(r.debug.symbols.size(), 1u) << c.expression;
        EXPECT_EQ(r.debug.symbols[0].value, c.value) << c.expression;
    }
}

// A label that begins with a dot belongs to the last full label before it, so .loop can be defined
// under both start and other, and is reached from elsewhere as start.loop or other.loop. The first
// line also uses count before its definition, which a constant may do.
TEST(Assembler, LabelsConstantsAndTheCurrentAddress) {
    const AssemblyResult r = assemble(
        "width = count * 2     ; a constant from one defined later\n"
        "count .equ 3\n"
        "        .org $2000\n"
        "start:  LIA width\n"
        ".loop:  DECA\n"
        "        JRNZM .loop\n"
        "        JP start.loop\n"
        "        JP other.loop\n"
        "other:\n"
        ".loop:  LIDP $ + 1\n"
        "        .db .loop - start, <other, >other\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    // JRNZM is at $2003 with its operand byte at $2004, so its distance back to .loop at $2002 is
    // 2. In LIDP $ + 1 the $ is the address of the instruction itself, $200b, which gives $200c.
    // The data line then yields $200b - $2000 = $0b, the low byte $0b and the high byte $20. The
    // last two zeros lie past the 17 bytes stored.
    EXPECT_EQ(bytes_at(r, 0x2000, 19),
              (std::vector<std::uint8_t>{0x02, 0x06, 0x43, 0x29, 0x02, 0x79, 0x20, 0x02, 0x79, 0x20,
                                         0x0b, 0x10, 0x20, 0x0c, 0x0b, 0x0b, 0x20, 0x00, 0x00}));
    // Keyed by the qualified name, so the two .loop labels stay separate entries.
    std::map<std::string, std::pair<SymbolKind, std::string>> kinds;
    for (const DebugSymbol& s : r.debug.symbols) kinds[s.name] = {s.kind, s.scope};
    EXPECT_EQ(kinds["start"], std::make_pair(SymbolKind::code, std::string()));
    EXPECT_EQ(kinds["start.loop"], std::make_pair(SymbolKind::code, std::string("start")));
    EXPECT_EQ(kinds["other.loop"], std::make_pair(SymbolKind::code, std::string("other")));
    EXPECT_EQ(kinds["width"], std::make_pair(SymbolKind::constant, std::string()));
    // Without .exec the execution address is that of the first byte stored.
    EXPECT_EQ(r.debug.exec, 0x2000);
}

// .dw stores the high byte first and .dwl the low byte first, so $1234 appears once as 12 34 and
// once as 34 12. Negative values are stored in two's complement: -1 as ff in a byte and -2 as ff
// fe in a word.
TEST(Assembler, DataDirectives) {
    const AssemblyResult r = assemble(
        ".org $10\n"
        "table: .db 1, -1, \"A\\tb\\x41\\\"\", 'c'\n"
        "       .dw $1234, -2\n"
        "       .dwl $1234\n"
        "       .ds 2\n"
        "       .fill 3, $ee\n"
        "       .exec table\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    // The directives store 8, 4, 2, 2 and 3 bytes, 19 in all; the two zeros at the end check that
    // nothing follows the fill.
    EXPECT_EQ(
        bytes_at(r, 0x10, 21),
        (std::vector<std::uint8_t>{1,    0xff, 'A',  '\t', 'b', 'A',  '"',  'c',  0x12, 0x34, 0xff,
                                   0xfe, 0x34, 0x12, 0,    0,   0xee, 0xee, 0xee, 0,    0}));
    // A label in front of a data directive gets the kind data, where one in front of an
    // instruction gets code.
    EXPECT_EQ(r.debug.symbols[0].kind, SymbolKind::data);
    EXPECT_EQ(r.debug.exec, 0x10);
}

TEST(Assembler, ConditionalsRepetitionsAndMacros) {
    AssemblyOptions options;
    // With MODE at 2 the .if branch is false and the .elif branch is taken, so exactly one of the
    // three .db lines stores a byte.
    options.defines = {{"MODE", 2}};
    const AssemblyResult r = assemble(
        ".macro delay count\n"
        "        LIA count\n"
        ".wait:  DECA\n"
        "        JRNZM .wait\n"
        ".endm\n"
        "        .org $40\n"
        "        delay 5\n"
        "        delay (1+2)\n"
        ".if MODE == 1\n"
        "        .db 1\n"
        ".elif MODE == 2 && defined(MODE) && !defined(NOTHING)\n"
        "        .db 2\n"
        ".else\n"
        "        .db 3\n"
        ".endif\n"
        ".rept 3\n"
        "        .db $ & $ff\n"
        ".endr\n",
        options);
    ASSERT_TRUE(r.ok()) << messages(r);
    // Each delay call gives five bytes, from $40 and from $45, with the argument (1+2) arriving as
    // the single value 3. The conditional stores 2 at $4a. The repeated line evaluates $ afresh in
    // each round, hence $4b, $4c and $4d.
    EXPECT_EQ(bytes_at(r, 0x40, 14),
              (std::vector<std::uint8_t>{0x02, 5, 0x43, 0x29, 2, 0x02, 3, 0x43, 0x29, 2, 2, 0x4b,
                                         0x4c, 0x4d}));
    std::set<std::string> scopes;
    for (const DebugSymbol& s : r.debug.symbols) {
        // Both expansions define .wait. Each call has a numbered scope of its own, and without
        // that the second call would define the same label twice.
        if (s.name.ends_with(".wait")) scopes.insert(s.scope);
    }
    EXPECT_EQ(scopes, (std::set<std::string>{"delay@1", "delay@2"}));
}

// A temporary folder of source files.
class AssemblerFiles : public testing::ScratchDir {
  protected:
    // Writes a file of the directory, making the folders its name gives.
    void write(const std::string& name, const std::string& text) const {
        fs::create_directories(path(name).parent_path());
        write_file(name, text);
    }
    // Assembles the text from memory but also writes it to main.asm and gives that path as the
    // name, so that includes resolve beside it and diagnostics carry it. The options are a copy:
    // the name and listing set here replace the caller's values without changing the caller's
    // object.
    AssemblyResult run(const std::string& text, AssemblyOptions options = {}) const {
        write("main.asm", text);
        options.name = path("main.asm").string();
        options.listing = true;
        return assemble(text, options);
    }
};

// inner.asm is named without a folder inside lib/outer.asm, so it must be looked for beside the
// including file and not beside main.asm. found.asm is beside neither and comes from the folder in
// include_dirs.
TEST_F(AssemblerFiles, IncludesBesideTheFileThenInTheFoldersGiven) {
    write("lib/inner.asm", "inner: .db 2\n");
    write("lib/outer.asm", ".include \"inner.asm\"\n.db 3\n");
    write("other/found.asm", ".db 4\n");
    write("blob.bin", "abcdef");
    AssemblyOptions options;
    options.include_dirs = {(dir_ / "other").string()};
    const AssemblyResult r =
        run(".org $100\n.db 1\n.include \"lib/outer.asm\"\n.include \"found.asm\"\n"
            ".incbin \"blob.bin\", 1, 3\n.incbin \"blob.bin\", 4\n",
            options);
    ASSERT_TRUE(r.ok()) << messages(r);
    // The numbers 1 to 4 show the include order. The first .incbin skips one byte and takes three,
    // "bcd"; the second has no length and takes everything from offset 4, "ef".
    EXPECT_EQ(bytes_at(r, 0x100, 9),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 'b', 'c', 'd', 'e', 'f'}));
    // main.asm and the three included sources; the binary file stores bytes but is not a source
    // file of the line map.
    ASSERT_EQ(r.debug.files.size(), 4u);
    EXPECT_EQ(fs::path(r.debug.files[1]).filename(), "outer.asm");
    // Every file read, once, for a program that keeps its outputs off them.
    std::vector<std::string> inputs;
    for (const std::string& input : r.inputs) inputs.push_back(fs::path(input).filename());
    // main.asm, whose text is passed in, is not listed, and blob.bin appears once although two
    // directives read it.
    EXPECT_EQ(inputs,
              (std::vector<std::string>{"outer.asm", "inner.asm", "found.asm", "blob.bin"}));
}

// A UTF-8 byte-order mark at the start of a file is no text: columns count
// from after it. Anywhere else it is.
TEST_F(AssemblerFiles, AByteOrderMarkStartsAFile) {
    const std::string bom = "\xEF\xBB\xBF";
    write("inc.asm", bom + ".db 2\n");
    const AssemblyResult r = run(bom + ".org 0\n.db 1\n.include \"inc.asm\"\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    EXPECT_EQ(bytes_at(r, 0, 2), (std::vector<std::uint8_t>{1, 2}));
    // The x of "JP x" is the fourth character. If the mark's three bytes counted, the column would
    // be 7.
    EXPECT_EQ(positions(run(bom + "JP x\n")),
              std::vector<std::string>{"main.asm:1:4: error: undefined symbol 'x'"});
    EXPECT_FALSE(run(".db 1\n" + bom + ".db 2\n").ok());
}

// Each source is compared with its complete list of diagnostics, so lines that sit just inside a
// limit are checked too: they must add nothing to the list.
TEST_F(AssemblerFiles, ErrorsWithTheirPositionsAndNotes) {
    // The two files include each other. Entered through cycle_a.asm, the error falls on the
    // include in cycle_b.asm that would open cycle_a.asm again, and the notes lead back out to
    // main.asm.
    write("cycle_a.asm", ".include \"cycle_b.asm\"\n");
    write("cycle_b.asm", ".include \"cycle_a.asm\"\n");
    struct Case {
        const char* source;
        std::vector<std::string> expected;
    };
    // Relative jumps are measured from the operand byte, not from the opcode. JRP $2101 at $2000
    // has its operand at $2001, which makes 256 bytes, one too many. For the JRM pair the first
    // distance is $2001 - $1f01 = 256, and the second, from $2003 to $1f04, is 255 and fits. The
    // second line starts at $2002, so an instruction with a bad operand still takes its full
    // length.
    const Case cases[] = {
        {" JP nowhere\n", {"main.asm:1:5: error: undefined symbol 'nowhere'"}},
        {"a: NOP\na: NOP\n",
         {"main.asm:2:1: error: 'a' is already defined",
          "  main.asm:1:1: note: 'a' was first defined here"}},
        {".org $2000\n JRP $2101\n JRP $2100\n",
         {"main.asm:2:6: error: JRP target out of range: 256 bytes after the operand byte, at "
          "most 255"}},
        {".org $2000\n JRM $1f01\n JRM $1f04\n",
         {"main.asm:2:6: error: JRM target out of range: 256 bytes before the operand byte, at "
          "most 255"}},
        {"x: JRZP x\n",
         {"main.asm:1:9: error: JRZP jumps forward, but its target is 1 byte before the operand "
          "byte; use JRZM"}},
        {" LOOP later\nlater:\n",
         {"main.asm:1:7: error: LOOP jumps backward, but its target is 1 byte after the operand "
          "byte"}},
        {" CAL $2000\n CAL $1fff\n",
         {"main.asm:1:6: error: CAL target $2000 out of range $0000-$1fff (CALL reaches every "
          "address)"}},
        {" LP $40\n", {"main.asm:1:5: error: LP operand $40 out of range $00-$3f"}},
        {" LIA 256\n LIA -128\n LIB -129\n",
         {"main.asm:1:6: error: value 256 does not fit in a byte (-128 to 255)",
          "main.asm:3:6: error: value -129 does not fit in a byte (-128 to 255)"}},
        {" LIDP 65536\n .dw -32769\n",
         {"main.asm:1:7: error: value 65536 does not fit in a word (-32768 to 65535)",
          "main.asm:2:6: error: value -32769 does not fit in a word (-32768 to 65535)"}},
        {" .db \"abc\n", {"main.asm:1:6: error: unterminated string"}},
        {".if 1\n NOP\n", {"main.asm:1:1: error: .if without .endif"}},
        {".macro m\n m\n.endm\n m\n",
         {"main.asm:2:2: error: macro 'm' calls itself",
          "  main.asm:4:2: note: in expansion of macro 'm'"}},
        {".include \"cycle_a.asm\"\n",
         {"cycle_b.asm:1:10: error: 'cycle_a.asm' includes itself",
          "  cycle_a.asm:1:10: note: in the file included from here",
          "  main.asm:1:10: note: in the file included from here"}},
        {".macro inner v\n LIA v\n.endm\n.macro outer\n inner 300\n.endm\n outer\n",
         {"main.asm:2:6: error: value 300 does not fit in a byte (-128 to 255)",
          "  main.asm:5:2: note: in expansion of macro 'inner'",
          "  main.asm:7:2: note: in expansion of macro 'outer'"}},
        {".rept 2\n .db x\n.endr\n",
         {"main.asm:2:6: error: undefined symbol 'x'",
          "  main.asm:1:1: note: in repetition 1 of .rept",
          "main.asm:2:6: error: undefined symbol 'x'",
          "  main.asm:1:1: note: in repetition 2 of .rept"}},
        {" 12 5C DB\n",
         {"main.asm:1:2: error: this line looks like hex source (bytes as hex pairs); tabasm "
          "reads mnemonics, and hex source is loaded with 'tabrun -h FILE'"}},
        {".addr:2000\n",
         {"main.asm:1:1: error: '.addr:' is a directive of hex source; tabasm reads mnemonics, "
          "and hex source is loaded with 'tabrun -h FILE'"}},
        {" FOO 1\n .bar\n .endif\n",
         {"main.asm:1:2: error: unknown instruction 'FOO'",
          "main.asm:2:2: error: unknown directive '.bar'",
          "main.asm:3:2: error: .endif without .if"}},
        {".org later\nlater:\n",
         {"main.asm:1:6: error: .org needs a value now, but 'later' is not defined before this "
          "line"}},
        {"x = 1/0\ny = 1 << 64\nz = (1<<62)*4\nw = w + 1\n",
         {"main.asm:1:6: error: division by zero",
          "main.asm:2:7: error: shift count 64 outside 0 to 63",
          "main.asm:3:12: error: arithmetic overflow",
          "main.asm:4:5: error: 'w' is defined in terms of itself"}},
        {" LIA (1\n LIA 1 2\n RET 1\n SET 1\n",
         {"main.asm:1:8: error: expected ')'",
          "main.asm:2:8: error: unexpected text after the operands",
          "main.asm:3:6: error: RET takes no operands",
          "main.asm:4:7: error: SET takes 2 operands, separated by ','"}},
        {" .error \"stop here\"\n .assert 1 == 2\n .assert 0, \"custom\"\n .assert 1\n",
         {"main.asm:1:2: error: stop here", "main.asm:2:10: error: assertion failed: 1 == 2",
          "main.asm:3:10: error: assertion failed: custom"}},
        {".if 1\n.else\n.else\n.endif\n", {"main.asm:3:1: error: .else after .else"}},
        {".macro m a\n.endm\n m 1, 2\n.macro n\n",
         {"main.asm:3:2: error: macro 'm' takes 1 argument, not 2",
          "main.asm:4:1: error: .macro without .endm"}},
        {" .include \"missing.asm\"\n", {"main.asm:1:11: error: cannot open 'missing.asm'"}},
        {".org 0\n .ds 65536\n .db 1\n",
         {"main.asm:3:1: error: more than 65536 bytes from $0000 on: the section covers all of "
          "memory"}},
        {".rept 65537\n.endr\n", {"main.asm:1:1: error: .rept count 65537 outside 0 to 65536"}},
    };
    for (const Case& c : cases) {
        const AssemblyResult r = run(c.source);
        // Order counts as well as content: notes follow their error, and a failing .rept body is
        // reported once per repetition.
        EXPECT_EQ(positions(r), c.expected) << c.source;
        EXPECT_FALSE(r.ok()) << c.source;
    }
}

// The first section covers $0010 and $0011 and the second starts at $0011. The warning is placed
// on the .org that opens the later section, and the result is still ok.
TEST_F(AssemblerFiles, OverlapsWarnAndCanBeErrors) {
    const std::string source = ".org $10\n .db 1, 2\n.org $11\n .db 3\n";
    const AssemblyResult r = run(source);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(positions(r), std::vector<std::string>{"main.asm:3:1: warning: the bytes from $0011 "
                                                     "overlap those from $0010 at $0011"});
    AssemblyOptions strict;
    strict.warnings_are_errors = true;
    const AssemblyResult e = run(source, strict);
    EXPECT_FALSE(e.ok());
    // Under the strict option the same warning is counted among the errors, and that is what makes
    // ok() false.
    EXPECT_EQ(e.errors, 1u);
}

// The caret line repeats the tabs of the source line and puts a space for every other character,
// so the caret stands under column 5 whatever the tab width.
TEST_F(AssemblerFiles, TheMessageShowsTheLineAndACaret) {
    const AssemblyResult r = run("\tJP\tnowhere\n");
    EXPECT_EQ(messages(r), (dir_ / "main.asm").string() +
                               ":1:5: error: undefined symbol 'nowhere'\n\tJP\tnowhere\n\t  \t^\n");
}

// Each limit of tabasm(1) is an error that names it.
TEST_F(AssemblerFiles, EveryLimitIsAnErrorThatNamesIt) {
    // One byte more than 16 MiB, so the file is just past the limit.
    write("big.bin", std::string((16u << 20) + 1, ';'));
    std::string deep = " LIA ";
    for (int i = 0; i < 501; ++i) deep += '(';
    deep += '1';
    for (int i = 0; i < 501; ++i) deep += ')';
    std::string chain;
    // Builds c0 = c1 up to c201 = c202. As every constant is defined through a later one,
    // evaluating c0 needs 202 others, more than the 200 allowed.
    for (int i = 0; i < 202; ++i) {
        chain += 'c';
        chain += std::to_string(i);
        chain += " = c";
        chain += std::to_string(i + 1);
        chain += '\n';
    }
    chain += "c202 = 1\n";
    struct Case {
        std::string source;
        std::string message;
    };
    // The repetition nests two counts that are each in range, and 65536 * 20 gives 1310720 lines.
    // The body is only a comment, so it is the lines that are limited here and not the bytes
    // stored.
    const Case cases[] = {
        {".include \"big.bin\"\n", "'big.bin' is larger than 16 MiB"},
        {".incbin \"big.bin\"\n", "'big.bin' is larger than 16 MiB"},
        {".rept 65536\n.rept 20\n; nothing\n.endr\n.endr\n",
         "expansions produce more than 1000000 lines"},
        {deep + "\n", "expression nested too deeply"},
        {chain, "constants defined through more than 200 later constants"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Calls assemble directly, as run would ask for a listing of every source. The name still
        // points into the scratch folder, so big.bin is found there.
        AssemblyOptions options;
        options.name = path("main.asm").string();
        const AssemblyResult r = assemble(c.source, options);
        // An assertion and not an expectation, because the next line reads element 0.
        ASSERT_FALSE(r.diagnostics.empty());
        EXPECT_EQ(r.diagnostics[0].message, c.message);
    }
}

// What a file's messages may cost stays linear in its size: one error for
// a line that fails to read, a nesting overflow reported once however often
// it is reached, at most 100 messages a file with a closing note counting
// the rest, and a window of a long line around the column.
TEST_F(AssemblerFiles, MessagesStayLinear) {
    std::string deep = ".db ";
    // Each group opens a parenthesis and then has a comma where ')' is expected. The first such
    // comma is at column 7, after ".db (1", and the other 4999 must not add errors of their own.
    for (int i = 0; i < 5000; ++i) deep += "(1,";
    const AssemblyResult one = run(deep + "\n");
    EXPECT_EQ(positions(one), std::vector<std::string>{"main.asm:1:7: error: expected ')'"});

    // A .rept 65 deep, reached a hundred times, is reported once.
    std::string nested = ".rept 100\n";
    // With the outer .rept 100 these make 65 levels, one over the limit of 64.
    for (int i = 0; i < 64; ++i) nested += ".rept 1\n";
    nested += " NOP\n";
    for (int i = 0; i < 65; ++i) nested += ".endr\n";
    const AssemblyResult overflow = run(nested);
    EXPECT_EQ(overflow.errors, 1u);
    ASSERT_EQ(overflow.diagnostics.size(), 1u);
    EXPECT_EQ(overflow.diagnostics[0].message,
              "includes, macros and .rept nested more than 64 deep");

    std::string many;
    // Each round gives one error for LIA 1000 and one warning for storing at address 0 again, far
    // more than a single file may show.
    for (int i = 0; i < 150; ++i) many += " LIA 1000\n .org 0\n .db 1\n";
    write("inc.asm", " LIA 300\n");
    const AssemblyResult capped = run(many + ".include \"inc.asm\"\n");
    // The totals count everything, shown or not: 150 errors from main.asm and one from inc.asm.
    EXPECT_EQ(capped.errors, 151u);
    EXPECT_EQ(capped.warnings, 150u);  // the bytes at 0 stored again
    // 100 from main.asm, one from inc.asm and the closing note. The 100 shown are all errors,
    // which leaves 50 errors and all 150 warnings for the note to count.
    ASSERT_EQ(capped.diagnostics.size(), 102u);
    // Another file has a count of its own; the closing note comes last.
    EXPECT_EQ(capped.diagnostics[100].message, "value 300 does not fit in a byte (-128 to 255)");
    EXPECT_EQ(format_diagnostic(capped.diagnostics[101]),
              path("main.asm").string() +
                  ": note: 50 more errors and 150 more warnings in this file, not shown: at most "
                  "100 are shown for a file\n");

    std::string wide = ".db ";
    for (int i = 0; i < 1000; ++i) wide += "1,";
    // ".db " and a thousand "1," make 2004 characters, so zz starts at column 2005. The text after
    // it is just as long, so the window is cut on both sides.
    const AssemblyResult clipped = run(wide + "zz, " + wide.substr(4) + "2\n\t JP yy\n");
    ASSERT_EQ(clipped.diagnostics.size(), 2u);
    const Diagnostic& d = clipped.diagnostics[0];
    EXPECT_EQ(d.column, 2005u);
    EXPECT_EQ(d.source_line.size(), 160u);
    // source_start counts from 0, so zz is at offset 2004 and the window of 160 begins 80
    // characters earlier, at 1924.
    EXPECT_EQ(d.source_start, 2004u - 80u);
    EXPECT_TRUE(d.source_more);
    const std::string text = format_diagnostic(d);
    // The message, the quoted line and the caret line are separated by newlines; these are the
    // offsets where the second and third begin.
    const std::size_t quoted = text.find('\n') + 1, caret = text.find('\n', quoted) + 1;
    EXPECT_EQ(text.substr(quoted, 3), "...");
    // The cut start is marked by three dots, so zz stands 3 + 80 characters into the quoted line,
    // and the caret below has to be moved by the same amount.
    EXPECT_EQ(text.substr(quoted + 3 + 80, 2), "zz");
    EXPECT_EQ(text.substr(caret), std::string(3 + 80, ' ') + "^\n");
    // The window starts and ends between the characters of UTF-8 text.
    std::string accents;
    // Each accent is two bytes. The sources below come in pairs that differ by one space, so a
    // window cut at a fixed byte offset would split a character in one source of a pair.
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    for (const std::string& text :
         {".db \"" + accents + "\", zz\n", ".db  \"" + accents + "\", zz\n",
          "JP zz ; " + accents + "\n", "JP  zz ; " + accents + "\n"}) {
        const AssemblyResult r = run(text);
        ASSERT_EQ(r.diagnostics.size(), 1u);
        const std::string& quoted = r.diagnostics[0].source_line;
        // At most 160 and not exactly 160, since the window gives up a byte where it would cut
        // through a character.
        EXPECT_LE(quoted.size(), 160u);
        // Bytes of the form 10xxxxxx continue a character, so the quote must not begin with one;
        // nor may it end with $C3, the first byte of an accent without its second.
        EXPECT_NE(static_cast<unsigned char>(quoted.front()) & 0xC0, 0x80);
        EXPECT_NE(static_cast<unsigned char>(quoted.back()), 0xC3);
    }
    // A short line is quoted whole.
    EXPECT_EQ(
        format_diagnostic(clipped.diagnostics[1]),
        path("main.asm").string() + ":2:6: error: undefined symbol 'yy'\n\t JP yy\n\t    ^\n");
}

// The traps a new user falls into get a hint: the nearest mnemonic,
// directive or symbol by edit distance, a macro defined after its use, and a
// start that is not the first .org.
TEST_F(AssemblerFiles, HintsForTheCommonTraps) {
    struct Case {
        const char* source;
        std::vector<std::string> messages;
    };
    // A misspelt name gets a suggestion only when something is near it: LDIA is one letter from
    // LIA, while XYZZY and nowhere get none. The last three rows concern the start address. It is
    // warned about only when bytes were stored before the first .org and no .exec is given; a
    // later .org at a lower address, as in the last row, does not count.
    const Case cases[] = {
        {" LDIA 3\n", {"main.asm:1:2: error: unknown instruction 'LDIA'; did you mean 'LIA'?"}},
        {" lia 3\n exma\n",
         {"main.asm:2:2: error: unknown instruction 'exma'; did you mean 'EXAM'?"}},
        {".orgg 0\n", {"main.asm:1:1: error: unknown directive '.orgg'; did you mean '.org'?"}},
        {".macro twice x\n .db x, x\n.endm\n twcie 1\n",
         {"main.asm:4:2: error: unknown instruction 'twcie'; did you mean 'twice'?"}},
        {"start: JP strat\n",
         {"main.asm:1:11: error: undefined symbol 'strat'; did you mean 'start'?"}},
        {" XYZZY\n JP nowhere\n",
         {"main.asm:1:2: error: unknown instruction 'XYZZY'",
          "main.asm:2:5: error: undefined symbol 'nowhere'"}},
        {" ld16 $1234\n.macro ld16 v\n LIA <v\n LIB >v\n.endm\n",
         {"main.asm:1:2: error: unknown instruction 'ld16'",
          "  main.asm:2:8: note: 'ld16' is a macro defined here, after its use: macros must be "
          "defined before they are used"}},
        {".include \"lib.asm\"\n.org $2000\nmain: JP main\n",
         {"main.asm:2:1: warning: no .exec: the program starts at its first byte, $0000, not at "
          "the first .org ($2000); .exec says where it starts",
          "  lib.asm:1:1: note: the first byte is stored here"}},
        {".include \"lib.asm\"\n.org $2000\n.exec main\nmain: JP main\n", {}},
        {".org $2000\nmain: JP main\n.org $1000\n .db 1\n", {}},
    };
    // Stores one byte before any .org, so it lands at $0000 and becomes the program's first byte.
    write("lib.asm", "putc: RET\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(positions(run(c.source)), c.messages);
    }
}

// The listing ends with every symbol: its value, its kind, where it is
// defined and the lines that use it.
TEST_F(AssemblerFiles, TheListingEndsWithTheSymbolsAndTheirUses) {
    AssemblyOptions options;
    // A symbol defined through the options has no source position, and the table shows -D in its
    // place.
    options.defines = {{"SIZE", 3}};
    const AssemblyResult r =
        run(".org $2000\nstart: LIA SIZE\n.loop: DECA\n JRNZM .loop\n JP start\nbig = 70000\n"
            " .dw big & $ffff, later\n",
            options);
    const std::size_t at = r.listing.find("\n; symbols");
    ASSERT_NE(at, std::string::npos) << r.listing;
    const std::string m = path("main.asm").string();
    // Comparing from the heading to the end of the listing proves that nothing follows the table.
    // Addresses print as four hex digits, but big, which is too large for them, prints as decimal
    // 70000. The undefined name later is listed too, with its use.
    EXPECT_EQ(r.listing.substr(at),
              "\n; symbols: name, value, kind, where defined, where used\n"
              "SIZE        0003  constant   -D  used at " +
                  m +
                  ":2\n"
                  "big         70000 constant   " +
                  m + ":6  used at " + m +
                  ":7\n"
                  "later       -     undefined  -  used at " +
                  m +
                  ":7\n"
                  "start       2000  code       " +
                  m + ":2  used at " + m +
                  ":5\n"
                  "start.loop  2002  code       " +
                  m + ":3  used at " + m + ":4\n");
}

// The listing's address of every line that stored bytes is the one the line
// map gives, through includes and macros.
TEST_F(AssemblerFiles, TheLineMapAgreesWithTheListing) {
    write("inc/print.asm",
          ".macro out ch\n LIA ch\n CALL putc\n.endm\nputc: LIP $5c\n EXAM\n OUTA\n RET\n");
    const AssemblyResult r = run(
        ".org $2000\n.include \"inc/print.asm\"\nstart: out 'h'\n out 'i'\n.rept 2\n NOP\n.endr\n"
        ".org $3000\n .db 1, 2, 3\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    // (file name, line) -> the addresses the listing shows for it.
    std::map<std::pair<std::string, std::uint32_t>, std::set<std::uint16_t>> listed;
    std::istringstream listing(r.listing);
    std::string line, file;
    // The symbol table's heading also begins with "; ", so it has to be recognised here before the
    // test below could take it for a file name.
    while (std::getline(listing, line) && !line.starts_with("; symbols")) {
        if (line.starts_with("; ")) {
            // A heading names the file for all the lines that follow, so the name is kept until
            // the next heading.
            file = fs::path(line.substr(2)).filename().string();
            continue;
        }
        // The address is in columns 0 to 3, the bytes start at column 6 and the line number fills
        // columns 18 to 23. A blank in column 0 or 6 means the line stored nothing.
        if (line.size() < 24 || line[0] == ' ' || line[6] == ' ') continue;  // no bytes
        const std::string number = line.substr(18, 6);
        if (number.find_first_not_of(' ') == std::string::npos) continue;  // bytes continued
        // A set, because one source line can store at several addresses: the macro body is listed
        // once per call and the .rept body once per round.
        listed[{file, static_cast<std::uint32_t>(std::stoul(number))}].insert(
            static_cast<std::uint16_t>(std::stoul(line.substr(0, 4), nullptr, 16)));
    }
    std::size_t mapped = 0;
    std::map<std::pair<std::string, std::uint32_t>, std::set<std::uint16_t>> from_map;
    for (const DebugLine& l : r.debug.lines) {
        // An expansion entry covers all bytes of a macro call, which the body lines' own entries
        // already account for.
        if (l.expansion) continue;
        from_map[{fs::path(r.debug.files[l.file]).filename().string(), l.line}].insert(l.address);
        ++mapped;
    }
    EXPECT_EQ(from_map, listed) << r.listing;
    // Four lines of putc, two body lines for each of the two calls, two rounds of NOP and one .db.
    EXPECT_EQ(mapped, 11u);
    // The macro's body lines, once per call, one level deep; each call covers its expansion.
    const auto lia = ranges_of(r.debug, 1, 2);
    ASSERT_EQ(lia.size(), 2u);
    // putc ends at $2004, so the first call's LIA is at $2005.
    EXPECT_EQ(lia[0]->address, 0x2005);
    EXPECT_EQ(lia[0]->depth, 1u);
    // $2008 lies inside the CALL that starts at $2007, so the lookup must go by range and not by
    // starting address. The macro call comes first, then the body line within it.
    const auto call = lines_at(r.debug, 0x2008);
    ASSERT_EQ(call.size(), 2u);
    EXPECT_TRUE(call[0]->expansion);
    EXPECT_EQ(call[0]->line, 3u);
    // LIA with its operand takes two bytes and CALL three.
    EXPECT_EQ(call[0]->size, 5u);
    EXPECT_EQ(call[1]->line, 3u);  // CALL putc, line 3 of print.asm
    EXPECT_EQ(call[1]->file, 1u);
}

TEST_F(AssemblerFiles, TheListingIsWrittenWithItsErrors) {
    const AssemblyResult r = run(".org $2000\n LIA 1\n JP nowhere\n");
    // The good line is listed as usual, and the failing line is followed directly by its error
    // text.
    EXPECT_NE(r.listing.find("2000  02 01            2   LIA 1\n"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("   JP nowhere\n*** error: undefined symbol 'nowhere'\n"),
              std::string::npos)
        << r.listing;
}

// The hex source loads into tabrun to the same bytes, labels and execution
// address; the core image holds the bytes from the lowest address used.
TEST_F(AssemblerFiles, HexSourceAndCoreImage) {
    // The first section starts at $fffe with three bytes, so it wraps and its last byte belongs at
    // $0000.
    const AssemblyResult r =
        run(".org $fffe\nwrap: .db 1, 2, 3\n.org $2000\nstart: .db 4\n.org $2004\n.db 5\n.exec "
            "start\n");
    ASSERT_TRUE(r.ok()) << messages(r);
    const std::string hex = hex_source_text(r);
    write("out.hex", hex);
    std::string log;
    StringOutput output(log);
    StringInput input("");
    Machine machine(output, input);
    // Loading through the machine checks the written hex source against its real reader, not only
    // against an expected text.
    ASSERT_TRUE(machine.load_hex_source((dir_ / "out.hex").string(), false)) << hex;
    const std::uint8_t* m = machine.state().memory.get();
    EXPECT_EQ(m[0xfffe], 1);
    EXPECT_EQ(m[0xffff], 2);
    EXPECT_EQ(m[0x0000], 3);
    EXPECT_EQ(m[0x2000], 4);
    EXPECT_EQ(m[0x2004], 5);
    EXPECT_EQ(machine.state().pc, 0x2000);
    // Only bytes that were given count as loaded: three from wrap, one at $2000 and one at $2004.
    // The gap between the last two does not.
    EXPECT_EQ(machine.loaded().count(), 5u);
    EXPECT_NE(hex.find(":wrap .equ:fffe\n"), std::string::npos) << hex;

    // The higher section is written first, so the image has to be ordered by address and not by
    // the order of the source. The three bytes between $2000 and $2004 are filled with zeros.
    const AssemblyResult gaps = run(".org $2004\n.db 5\n.org $2000\n.db 4\n");
    const CoreImage image = core_image(gaps);
    EXPECT_EQ(image.address, 0x2000);
    EXPECT_EQ(image.bytes, (std::vector<std::uint8_t>{4, 0, 0, 0, 5}));
    EXPECT_EQ(core_image(r).bytes.size(), 0x10000u);  // it wraps: all of memory from 0
}

}  // namespace
}  // namespace tabrun
