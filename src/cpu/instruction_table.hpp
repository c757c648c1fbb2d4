// The 256-row instruction table, one row per opcode in opcode order, as the
// processor's opcode grid gives it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cpu/handlers.hpp"
#include "cpu/machine_state.hpp"

namespace tabrun {

using Handler = void (*)(MachineState&);

// `length` 255 marks CASE: the loop leaves pc at the opcode and the handler sets it.
inline constexpr std::uint16_t sets_own_pc = 255;

// One row of the table. The opcode is stored although the position already implies it, so that
// opcodes_match_indexes() can compare the two and find a row that was misplaced or left out.
struct InstructionEntry {
    std::uint16_t opcode;
    // Counts the opcode byte itself, so 1 means no operand bytes follow and SET, at 4, has three.
    // The value is either 1 to 4 or `sets_own_pc`.
    std::uint16_t length;
    Handler handler;
    const char* mnemonic;
};

namespace detail {

using namespace ops;

// Rows 0x00-0x7F and 0xC0-0xFF except the CAL rows; LP (0x80-0xBF) and CAL
// (0xE0-0xFF) are one instruction each over many opcodes and are generated.
inline constexpr InstructionEntry listed_rows[] = {
    {0x00, 2, lii, "LII"},      {0x01, 2, lij, "LIJ"},     {0x02, 2, lia, "LIA"},
    {0x03, 2, lib, "LIB"},      {0x04, 1, ix, "IX"},       {0x05, 1, dx, "DX"},
    {0x06, 1, iy, "IY"},        {0x07, 1, dy, "DY"},       {0x08, 1, mvw, "MVW"},
    {0x09, 1, exw, "EXW"},      {0x0A, 1, mvb, "MVB"},     {0x0B, 1, exb, "EXB"},
    {0x0C, 1, adn, "ADN"},      {0x0D, 1, sbn, "SBN"},     {0x0E, 1, adw, "ADW"},
    {0x0F, 1, sbw, "SBW"},

    {0x10, 3, lidp, "LIDP"},    {0x11, 2, lidl, "LIDL"},   {0x12, 2, lip, "LIP"},
    {0x13, 2, liq, "LIQ"},      {0x14, 1, adb, "ADB"},     {0x15, 1, sbb, "SBB"},
    {0x16, 1, err, "ERR"},      {0x17, 1, err, "ERR"},     {0x18, 1, mvwd, "MVWD"},
    {0x19, 1, exwd, "EXWD"},    {0x1A, 1, mvbd, "MVBD"},   {0x1B, 1, exbd, "EXBD"},
    {0x1C, 1, srw, "SRW"},      {0x1D, 1, slw, "SLW"},     {0x1E, 1, film, "FILM"},
    {0x1F, 1, fild, "FILD"},

    {0x20, 1, ldp, "LDP"},      {0x21, 1, ldq, "LDQ"},     {0x22, 1, ldr, "LDR"},
    {0x23, 1, clra, "CLRA"},    {0x24, 1, ixl, "IXL"},     {0x25, 1, dxl, "DXL"},
    {0x26, 1, iys, "IYS"},      {0x27, 1, dys, "DYS"},     {0x28, 2, jrnzp, "JRNZP"},
    {0x29, 2, jrnzm, "JRNZM"},  {0x2A, 2, jrncp, "JRNCP"}, {0x2B, 2, jrncm, "JRNCM"},
    {0x2C, 2, jrp, "JRP"},      {0x2D, 2, jrm, "JRM"},     {0x2E, 1, err, "ERR"},
    {0x2F, 2, loop, "LOOP"},

    {0x30, 1, stp, "STP"},      {0x31, 1, stq, "STQ"},     {0x32, 1, str, "STR"},
    {0x33, 1, err, "ERR"},      {0x34, 1, push, "PUSH"},   {0x35, 1, data, "DATA"},
    {0x36, 1, err, "ERR"},      {0x37, 1, ret, "RET"},     {0x38, 2, jrzp, "JRZP"},
    {0x39, 2, jrzm, "JRZM"},    {0x3A, 2, jrcp, "JRCP"},   {0x3B, 2, jrcm, "JRCM"},
    {0x3C, 1, err, "ERR"},      {0x3D, 1, err, "ERR"},     {0x3E, 1, err, "ERR"},
    {0x3F, 1, err, "ERR"},

    {0x40, 1, inci, "INCI"},    {0x41, 1, deci, "DECI"},   {0x42, 1, inca, "INCA"},
    {0x43, 1, deca, "DECA"},    {0x44, 1, adm, "ADM"},     {0x45, 1, sbm, "SBM"},
    {0x46, 1, anma, "ANMA"},    {0x47, 1, orma, "ORMA"},   {0x48, 1, inck, "INCK"},
    {0x49, 1, deck, "DECK"},    {0x4A, 1, incm, "INCM"},   {0x4B, 1, decm, "DECM"},
    {0x4C, 1, ina, "INA"},      {0x4D, 1, nop, "NOP"},     {0x4E, 2, wait, "WAIT"},
    {0x4F, 1, ipxl, "IPXL"},

    {0x50, 1, incp, "INCP"},    {0x51, 1, decp, "DECP"},   {0x52, 1, std_, "STD"},
    {0x53, 1, mvdm, "MVDM"},    {0x54, 1, readm, "READM"}, {0x55, 1, mvmd, "MVMD"},
    {0x56, 1, read, "READ"},    {0x57, 1, ldd, "LDD"},     {0x58, 1, swp, "SWP"},
    {0x59, 1, ldm, "LDM"},      {0x5A, 1, sl, "SL"},       {0x5B, 1, pop, "POP"},
    {0x5C, 1, err, "ERR"},      {0x5D, 1, outa, "OUTA"},   {0x5E, 1, err, "ERR"},
    {0x5F, 1, outf, "OUTF"},

    {0x60, 2, anim, "ANIM"},    {0x61, 2, orim, "ORIM"},   {0x62, 2, tsim, "TSIM"},
    {0x63, 2, cpim, "CPIM"},    {0x64, 2, ania, "ANIA"},   {0x65, 2, oria, "ORIA"},
    {0x66, 2, tsia, "TSIA"},    {0x67, 2, cpia, "CPIA"},   {0x68, 1, err, "ERR"},
    {0x69, 255, case_, "CASE"}, {0x6A, 1, err, "ERR"},     {0x6B, 2, test, "TEST"},
    {0x6C, 1, err, "ERR"},      {0x6D, 1, err, "ERR"},     {0x6E, 1, err, "ERR"},
    {0x6F, 1, ipxh, "IPXH"},

    {0x70, 2, adim, "ADIM"},    {0x71, 2, sbim, "SBIM"},   {0x72, 1, err, "ERR"},
    {0x73, 1, err, "ERR"},      {0x74, 2, adia, "ADIA"},   {0x75, 2, sbia, "SBIA"},
    {0x76, 1, err, "ERR"},      {0x77, 2, rz, "RZ"},       {0x78, 3, call, "CALL"},
    {0x79, 3, jp, "JP"},        {0x7A, 4, set, "SET"},     {0x7B, 1, err, "ERR"},
    {0x7C, 3, jpnz, "JPNZ"},    {0x7D, 3, jpnc, "JPNC"},   {0x7E, 3, jpz, "JPZ"},
    {0x7F, 3, jpc, "JPC"},

    {0xC0, 1, incj, "INCJ"},    {0xC1, 1, decj, "DECJ"},   {0xC2, 1, incb, "INCB"},
    {0xC3, 1, decb, "DECB"},    {0xC4, 1, adcm, "ADCM"},   {0xC5, 1, sbcm, "SBCM"},
    {0xC6, 1, tsma, "TSMA"},    {0xC7, 1, cpma, "CPMA"},   {0xC8, 1, incl, "INCL"},
    {0xC9, 1, decl, "DECL"},    {0xCA, 1, incn, "INCN"},   {0xCB, 1, decn, "DECN"},
    {0xCC, 1, inb, "INB"},      {0xCD, 1, err, "ERR"},     {0xCE, 1, nopt, "NOPT"},
    {0xCF, 1, err, "ERR"},

    {0xD0, 1, sc, "SC"},        {0xD1, 1, rc, "RC"},       {0xD2, 1, sr, "SR"},
    {0xD3, 1, write, "WRITE"},  {0xD4, 2, anid, "ANID"},   {0xD5, 2, orid, "ORID"},
    {0xD6, 2, tsid, "TSID"},    {0xD7, 2, sz, "SZ"},       {0xD8, 1, reave, "REAVE"},
    {0xD9, 1, err, "ERR"},      {0xDA, 1, exab, "EXAB"},   {0xDB, 1, exam, "EXAM"},
    {0xDC, 1, err, "ERR"},      {0xDD, 1, outb, "OUTB"},   {0xDE, 1, err, "ERR"},
    {0xDF, 1, outc, "OUTC"},
};

// Places each listed row at the index its own opcode names, then fills the two generated blocks.
// The parts add up to the whole grid: 160 listed rows, 64 for LP and 32 for CAL make 256. Being
// consteval, it runs at build time, and an opcode beyond 255 would be an index out of bounds that
// stops the build.
consteval std::array<InstructionEntry, 256> build_table() {
    // The braces zero the rows, so an opcode nobody fills keeps a null handler for the check below
    // to find.
    std::array<InstructionEntry, 256> table{};
    for (const InstructionEntry& row : listed_rows) table[row.opcode] = row;
    for (std::uint16_t op = 0x80; op <= 0xBF; ++op) table[op] = {op, 1, lp, "LP"};
    // The counter is 16 bits wide because it must reach 0x100 to end the loop; an 8-bit one would
    // wrap from 0xFF to 0. The generated rows are written last, so they would replace a listed row
    // with the same opcode.
    for (std::uint16_t op = 0xE0; op <= 0xFF; ++op) table[op] = {op, 2, cal, "CAL"};
    return table;
}

}  // namespace detail

// Indexed directly by opcode. `inline` gives the program a single shared copy however many sources
// include this header.
inline constexpr std::array<InstructionEntry, 256> instruction_table = detail::build_table();

// --- facts about the table, checked when the program is built -----------------------------

namespace detail {

// Proves that indexing by opcode finds the right row. A row left zeroed has opcode 0, which
// differs from its index everywhere except at row 0; the null handler test covers that one too.
consteval bool opcodes_match_indexes() {
    for (std::size_t i = 0; i < instruction_table.size(); ++i) {
        if (instruction_table[i].opcode != i || instruction_table[i].handler == nullptr)
            return false;
    }
    return true;
}

// Counts the rows with exactly this length. The conditional takes in the whole comparison, so each
// row adds 1 or 0.
consteval int rows_of_length(std::uint16_t length) {
    int n = 0;
    for (const InstructionEntry& row : instruction_table) n += row.length == length ? 1 : 0;
    return n;
}

// Compares characters rather than pointers, since equal string literals need not share an address.
// The loop ends at the first difference or at the end of `a`.
consteval bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // Equal here only if both strings ended together: "LD" against "LDD" stops at a terminator
    // facing 'D' and gives false.
    return *a == *b;
}

// For every row, the first row that carries the same mnemonic.
consteval std::array<std::uint8_t, 256> first_row_of_mnemonic() {
    std::array<std::uint8_t, 256> first{};
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The search ends at row i at the latest, because a row matches itself. So j stays within
        // 0 to 255 and the narrowing below loses nothing. ERR first appears at 0x16, so rows 0x17
        // and 0xDE both get 0x16.
        std::size_t j = 0;
        while (!same_text(instruction_table[i].mnemonic, instruction_table[j].mnemonic)) ++j;
        first[i] = static_cast<std::uint8_t>(j);
    }
    return first;
}
// Worked out once and kept, as both checks that follow read it.
inline constexpr std::array<std::uint8_t, 256> first_of = first_row_of_mnemonic();

// A mnemonic is counted at the one row that is its own first. The 64 LP rows add 1, through row
// 0x80 alone.
consteval int distinct_mnemonics() {
    int n = 0;
    for (std::size_t i = 0; i < first_of.size(); ++i) n += first_of[i] == i ? 1 : 0;
    return n;
}

// Rows share a handler exactly when they share a mnemonic.
consteval bool shared_mnemonics_share_handlers() {
    for (std::size_t i = 0; i < first_of.size(); ++i) {
        // First direction: a row must use the handler of the first row with its mnemonic, so no
        // ERR row can point elsewhere.
        if (instruction_table[i].handler != instruction_table[first_of[i]].handler) return false;
        // Second direction: different mnemonics need different handlers. First rows stand for
        // their whole group, and looking only at earlier ones tests each pair once. ADN and NOP
        // pass although both do nothing, because distinct functions have distinct addresses.
        if (first_of[i] != i) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (first_of[j] == j && instruction_table[j].handler == instruction_table[i].handler) {
                return false;
            }
        }
    }
    return true;
}

static_assert(opcodes_match_indexes());
// The five length counts add up to 256 (178 + 69 + 7 + 1 + 1), so no row can have another length.
// The 1-byte count includes all of LP and the 2-byte count all of CAL; changing a row's length
// means changing two of these numbers.
static_assert(rows_of_length(1) == 178);
static_assert(rows_of_length(2) == 69);
static_assert(rows_of_length(3) == 7);
static_assert(rows_of_length(4) == 1);
static_assert(rows_of_length(sets_own_pc) == 1);
// 160 listed rows less 25 for ERR leave 135 names; ERR, LP and CAL bring them to 138. A misspelt
// mnemonic in a repeated group would raise the count.
static_assert(distinct_mnemonics() == 138);
static_assert(shared_mnemonics_share_handlers());

}  // namespace detail

}  // namespace tabrun
