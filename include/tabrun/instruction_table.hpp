// The 256-row instruction table, one row per opcode in opcode order, as the
// processor's opcode grid gives it. The rows are written once, in the macro
// TABRUN_INSTRUCTIONS: the table below, the execution loop's labels and its
// handler calls are all expanded from it, so they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// What the operand bytes after an opcode mean, for readers of the code.
enum class OperandShape : std::uint8_t {
    none,        // no operand
    byte,        // one immediate byte
    // The operand is two bytes, high byte first, so the bytes 10 20 40 load the address 0x2040. It
    // has a shape of its own, apart from `target`, because the address names data and control
    // never goes there.
    word,        // a 16-bit data address, high byte first (LIDP)
    target,      // a 16-bit jump or call target, high byte first
    // The distance counts from the operand byte's own address, not from the next instruction. A
    // JRP at 0x2000 with operand 05 has that byte at 0x2001, so it goes to 0x2006.
    forward,     // a relative distance forward from the operand byte
    // The base is again the operand byte: a JRM at 0x2000 with operand 05 goes to 0x2001 - 5 =
    // 0x1FFC.
    backward,    // a relative distance backward from the operand byte
    loop,        // LOOP: a backward distance, taken while the counter lasts
    // The low five bits of the opcode are the high part of the target, which is why CAL takes all
    // 32 rows from 0xE0 to 0xFF. The bytes E1 23 call 0x0123, and no target above 0x1FFF can be
    // written.
    cal,         // CAL: bits 8-12 of the target in the opcode, bits 0-7 in the byte
    // The 64 rows from 0x80 to 0xBF differ only in this index: opcode 0x8C stands for index 0x0C.
    // A reader must mask the opcode with 0x3F, as no operand byte follows.
    lp,          // LP: the internal RAM index in the low six bits of the opcode
    set,         // SET: the case count, then the 16-bit continuation address
    // The size of the table depends on the program, so the row's length cannot give it; the row
    // carries `sets_own_pc` instead.
    case_table,  // CASE: the table of (value, target) entries and a default after it
};

// `length` 255 marks CASE: the loop leaves pc at the opcode and the handler sets it.
inline constexpr std::uint16_t sets_own_pc = 255;

// One row of the table. The members are filled by position in TABRUN_TABLE_ROW, so a change of
// their order here has to be made there too. The text pointers refer to string literals, which
// live as long as the program, so rows can be copied freely.
struct InstructionEntry {
    // Repeats the row's index in the table, so that a row reached through a pointer still knows
    // its opcode; `opcodes_match_indexes` holds the two together.
    std::uint16_t opcode;
    // Counts the opcode byte as well as its operands, so 1 means no operand bytes. The 255 of CASE
    // is a marker and not a size: code that steps through memory by this value has to treat that
    // row separately.
    std::uint16_t length;
    // Not unique: rows that differ only in operand bits held in the opcode share it, as LP and CAL
    // do, and "ERR" stands in every row whose opcode is undefined.
    const char* mnemonic;  // as the trace spells it
    OperandShape shape;
    // The handler's C++ identifier as text. It is not always the mnemonic in lower case: `std_`
    // and `case_` end in an underscore, since `case` is a keyword and `std` the standard
    // namespace.
    const char* handler;  // the name of the handler the loop runs for this row
};

// X(opcode, length, handler, mnemonic, shape), for every opcode in order.
// clang-format off
#define TABRUN_INSTRUCTIONS(X) \
    X(0x00,   2, lii,   "LII",   byte) \
    X(0x01,   2, lij,   "LIJ",   byte) \
    X(0x02,   2, lia,   "LIA",   byte) \
    X(0x03,   2, lib,   "LIB",   byte) \
    X(0x04,   1, ix,    "IX",    none) \
    X(0x05,   1, dx,    "DX",    none) \
    X(0x06,   1, iy,    "IY",    none) \
    X(0x07,   1, dy,    "DY",    none) \
    X(0x08,   1, mvw,   "MVW",   none) \
    X(0x09,   1, exw,   "EXW",   none) \
    X(0x0A,   1, mvb,   "MVB",   none) \
    X(0x0B,   1, exb,   "EXB",   none) \
    X(0x0C,   1, adn,   "ADN",   none) \
    X(0x0D,   1, sbn,   "SBN",   none) \
    X(0x0E,   1, adw,   "ADW",   none) \
    X(0x0F,   1, sbw,   "SBW",   none) \
    X(0x10,   3, lidp,  "LIDP",  word) \
    X(0x11,   2, lidl,  "LIDL",  byte) \
    X(0x12,   2, lip,   "LIP",   byte) \
    X(0x13,   2, liq,   "LIQ",   byte) \
    X(0x14,   1, adb,   "ADB",   none) \
    X(0x15,   1, sbb,   "SBB",   none) \
    X(0x16,   1, err,   "ERR",   none) \
    X(0x17,   1, err,   "ERR",   none) \
    X(0x18,   1, mvwd,  "MVWD",  none) \
    X(0x19,   1, exwd,  "EXWD",  none) \
    X(0x1A,   1, mvbd,  "MVBD",  none) \
    X(0x1B,   1, exbd,  "EXBD",  none) \
    X(0x1C,   1, srw,   "SRW",   none) \
    X(0x1D,   1, slw,   "SLW",   none) \
    X(0x1E,   1, film,  "FILM",  none) \
    X(0x1F,   1, fild,  "FILD",  none) \
    X(0x20,   1, ldp,   "LDP",   none) \
    X(0x21,   1, ldq,   "LDQ",   none) \
    X(0x22,   1, ldr,   "LDR",   none) \
    X(0x23,   1, clra,  "CLRA",  none) \
    X(0x24,   1, ixl,   "IXL",   none) \
    X(0x25,   1, dxl,   "DXL",   none) \
    X(0x26,   1, iys,   "IYS",   none) \
    X(0x27,   1, dys,   "DYS",   none) \
    X(0x28,   2, jrnzp, "JRNZP", forward) \
    X(0x29,   2, jrnzm, "JRNZM", backward) \
    X(0x2A,   2, jrncp, "JRNCP", forward) \
    X(0x2B,   2, jrncm, "JRNCM", backward) \
    X(0x2C,   2, jrp,   "JRP",   forward) \
    X(0x2D,   2, jrm,   "JRM",   backward) \
    X(0x2E,   1, err,   "ERR",   none) \
    X(0x2F,   2, loop,  "LOOP",  loop) \
    X(0x30,   1, stp,   "STP",   none) \
    X(0x31,   1, stq,   "STQ",   none) \
    X(0x32,   1, str,   "STR",   none) \
    X(0x33,   1, err,   "ERR",   none) \
    X(0x34,   1, push,  "PUSH",  none) \
    X(0x35,   1, data,  "DATA",  none) \
    X(0x36,   1, err,   "ERR",   none) \
    X(0x37,   1, ret,   "RET",   none) \
    X(0x38,   2, jrzp,  "JRZP",  forward) \
    X(0x39,   2, jrzm,  "JRZM",  backward) \
    X(0x3A,   2, jrcp,  "JRCP",  forward) \
    X(0x3B,   2, jrcm,  "JRCM",  backward) \
    X(0x3C,   1, err,   "ERR",   none) \
    X(0x3D,   1, err,   "ERR",   none) \
    X(0x3E,   1, err,   "ERR",   none) \
    X(0x3F,   1, err,   "ERR",   none) \
    X(0x40,   1, inci,  "INCI",  none) \
    X(0x41,   1, deci,  "DECI",  none) \
    X(0x42,   1, inca,  "INCA",  none) \
    X(0x43,   1, deca,  "DECA",  none) \
    X(0x44,   1, adm,   "ADM",   none) \
    X(0x45,   1, sbm,   "SBM",   none) \
    X(0x46,   1, anma,  "ANMA",  none) \
    X(0x47,   1, orma,  "ORMA",  none) \
    X(0x48,   1, inck,  "INCK",  none) \
    X(0x49,   1, deck,  "DECK",  none) \
    X(0x4A,   1, incm,  "INCM",  none) \
    X(0x4B,   1, decm,  "DECM",  none) \
    X(0x4C,   1, ina,   "INA",   none) \
    X(0x4D,   1, nop,   "NOP",   none) \
    X(0x4E,   2, wait,  "WAIT",  byte) \
    X(0x4F,   1, ipxl,  "IPXL",  none) \
    X(0x50,   1, incp,  "INCP",  none) \
    X(0x51,   1, decp,  "DECP",  none) \
    X(0x52,   1, std_,  "STD",   none) \
    X(0x53,   1, mvdm,  "MVDM",  none) \
    X(0x54,   1, readm, "READM", none) \
    X(0x55,   1, mvmd,  "MVMD",  none) \
    X(0x56,   1, read,  "READ",  none) \
    X(0x57,   1, ldd,   "LDD",   none) \
    X(0x58,   1, swp,   "SWP",   none) \
    X(0x59,   1, ldm,   "LDM",   none) \
    X(0x5A,   1, sl,    "SL",    none) \
    X(0x5B,   1, pop,   "POP",   none) \
    X(0x5C,   1, err,   "ERR",   none) \
    X(0x5D,   1, outa,  "OUTA",  none) \
    X(0x5E,   1, err,   "ERR",   none) \
    X(0x5F,   1, outf,  "OUTF",  none) \
    X(0x60,   2, anim,  "ANIM",  byte) \
    X(0x61,   2, orim,  "ORIM",  byte) \
    X(0x62,   2, tsim,  "TSIM",  byte) \
    X(0x63,   2, cpim,  "CPIM",  byte) \
    X(0x64,   2, ania,  "ANIA",  byte) \
    X(0x65,   2, oria,  "ORIA",  byte) \
    X(0x66,   2, tsia,  "TSIA",  byte) \
    X(0x67,   2, cpia,  "CPIA",  byte) \
    X(0x68,   1, err,   "ERR",   none) \
    X(0x69, 255, case_, "CASE",  case_table) \
    X(0x6A,   1, err,   "ERR",   none) \
    X(0x6B,   2, test,  "TEST",  byte) \
    X(0x6C,   1, err,   "ERR",   none) \
    X(0x6D,   1, err,   "ERR",   none) \
    X(0x6E,   1, err,   "ERR",   none) \
    X(0x6F,   1, ipxh,  "IPXH",  none) \
    X(0x70,   2, adim,  "ADIM",  byte) \
    X(0x71,   2, sbim,  "SBIM",  byte) \
    X(0x72,   1, err,   "ERR",   none) \
    X(0x73,   1, err,   "ERR",   none) \
    X(0x74,   2, adia,  "ADIA",  byte) \
    X(0x75,   2, sbia,  "SBIA",  byte) \
    X(0x76,   1, err,   "ERR",   none) \
    X(0x77,   2, rz,    "RZ",    byte) \
    X(0x78,   3, call,  "CALL",  target) \
    X(0x79,   3, jp,    "JP",    target) \
    X(0x7A,   4, set,   "SET",   set) \
    X(0x7B,   1, err,   "ERR",   none) \
    X(0x7C,   3, jpnz,  "JPNZ",  target) \
    X(0x7D,   3, jpnc,  "JPNC",  target) \
    X(0x7E,   3, jpz,   "JPZ",   target) \
    X(0x7F,   3, jpc,   "JPC",   target) \
    X(0x80,   1, lp,    "LP",    lp) \
    X(0x81,   1, lp,    "LP",    lp) \
    X(0x82,   1, lp,    "LP",    lp) \
    X(0x83,   1, lp,    "LP",    lp) \
    X(0x84,   1, lp,    "LP",    lp) \
    X(0x85,   1, lp,    "LP",    lp) \
    X(0x86,   1, lp,    "LP",    lp) \
    X(0x87,   1, lp,    "LP",    lp) \
    X(0x88,   1, lp,    "LP",    lp) \
    X(0x89,   1, lp,    "LP",    lp) \
    X(0x8A,   1, lp,    "LP",    lp) \
    X(0x8B,   1, lp,    "LP",    lp) \
    X(0x8C,   1, lp,    "LP",    lp) \
    X(0x8D,   1, lp,    "LP",    lp) \
    X(0x8E,   1, lp,    "LP",    lp) \
    X(0x8F,   1, lp,    "LP",    lp) \
    X(0x90,   1, lp,    "LP",    lp) \
    X(0x91,   1, lp,    "LP",    lp) \
    X(0x92,   1, lp,    "LP",    lp) \
    X(0x93,   1, lp,    "LP",    lp) \
    X(0x94,   1, lp,    "LP",    lp) \
    X(0x95,   1, lp,    "LP",    lp) \
    X(0x96,   1, lp,    "LP",    lp) \
    X(0x97,   1, lp,    "LP",    lp) \
    X(0x98,   1, lp,    "LP",    lp) \
    X(0x99,   1, lp,    "LP",    lp) \
    X(0x9A,   1, lp,    "LP",    lp) \
    X(0x9B,   1, lp,    "LP",    lp) \
    X(0x9C,   1, lp,    "LP",    lp) \
    X(0x9D,   1, lp,    "LP",    lp) \
    X(0x9E,   1, lp,    "LP",    lp) \
    X(0x9F,   1, lp,    "LP",    lp) \
    X(0xA0,   1, lp,    "LP",    lp) \
    X(0xA1,   1, lp,    "LP",    lp) \
    X(0xA2,   1, lp,    "LP",    lp) \
    X(0xA3,   1, lp,    "LP",    lp) \
    X(0xA4,   1, lp,    "LP",    lp) \
    X(0xA5,   1, lp,    "LP",    lp) \
    X(0xA6,   1, lp,    "LP",    lp) \
    X(0xA7,   1, lp,    "LP",    lp) \
    X(0xA8,   1, lp,    "LP",    lp) \
    X(0xA9,   1, lp,    "LP",    lp) \
    X(0xAA,   1, lp,    "LP",    lp) \
    X(0xAB,   1, lp,    "LP",    lp) \
    X(0xAC,   1, lp,    "LP",    lp) \
    X(0xAD,   1, lp,    "LP",    lp) \
    X(0xAE,   1, lp,    "LP",    lp) \
    X(0xAF,   1, lp,    "LP",    lp) \
    X(0xB0,   1, lp,    "LP",    lp) \
    X(0xB1,   1, lp,    "LP",    lp) \
    X(0xB2,   1, lp,    "LP",    lp) \
    X(0xB3,   1, lp,    "LP",    lp) \
    X(0xB4,   1, lp,    "LP",    lp) \
    X(0xB5,   1, lp,    "LP",    lp) \
    X(0xB6,   1, lp,    "LP",    lp) \
    X(0xB7,   1, lp,    "LP",    lp) \
    X(0xB8,   1, lp,    "LP",    lp) \
    X(0xB9,   1, lp,    "LP",    lp) \
    X(0xBA,   1, lp,    "LP",    lp) \
    X(0xBB,   1, lp,    "LP",    lp) \
    X(0xBC,   1, lp,    "LP",    lp) \
    X(0xBD,   1, lp,    "LP",    lp) \
    X(0xBE,   1, lp,    "LP",    lp) \
    X(0xBF,   1, lp,    "LP",    lp) \
    X(0xC0,   1, incj,  "INCJ",  none) \
    X(0xC1,   1, decj,  "DECJ",  none) \
    X(0xC2,   1, incb,  "INCB",  none) \
    X(0xC3,   1, decb,  "DECB",  none) \
    X(0xC4,   1, adcm,  "ADCM",  none) \
    X(0xC5,   1, sbcm,  "SBCM",  none) \
    X(0xC6,   1, tsma,  "TSMA",  none) \
    X(0xC7,   1, cpma,  "CPMA",  none) \
    X(0xC8,   1, incl,  "INCL",  none) \
    X(0xC9,   1, decl,  "DECL",  none) \
    X(0xCA,   1, incn,  "INCN",  none) \
    X(0xCB,   1, decn,  "DECN",  none) \
    X(0xCC,   1, inb,   "INB",   none) \
    X(0xCD,   1, err,   "ERR",   none) \
    X(0xCE,   1, nopt,  "NOPT",  none) \
    X(0xCF,   1, err,   "ERR",   none) \
    X(0xD0,   1, sc,    "SC",    none) \
    X(0xD1,   1, rc,    "RC",    none) \
    X(0xD2,   1, sr,    "SR",    none) \
    X(0xD3,   1, write, "WRITE", none) \
    X(0xD4,   2, anid,  "ANID",  byte) \
    X(0xD5,   2, orid,  "ORID",  byte) \
    X(0xD6,   2, tsid,  "TSID",  byte) \
    X(0xD7,   2, sz,    "SZ",    byte) \
    X(0xD8,   1, reave, "REAVE", none) \
    X(0xD9,   1, err,   "ERR",   none) \
    X(0xDA,   1, exab,  "EXAB",  none) \
    X(0xDB,   1, exam,  "EXAM",  none) \
    X(0xDC,   1, err,   "ERR",   none) \
    X(0xDD,   1, outb,  "OUTB",  none) \
    X(0xDE,   1, err,   "ERR",   none) \
    X(0xDF,   1, outc,  "OUTC",  none) \
    X(0xE0,   2, cal,   "CAL",   cal) \
    X(0xE1,   2, cal,   "CAL",   cal) \
    X(0xE2,   2, cal,   "CAL",   cal) \
    X(0xE3,   2, cal,   "CAL",   cal) \
    X(0xE4,   2, cal,   "CAL",   cal) \
    X(0xE5,   2, cal,   "CAL",   cal) \
    X(0xE6,   2, cal,   "CAL",   cal) \
    X(0xE7,   2, cal,   "CAL",   cal) \
    X(0xE8,   2, cal,   "CAL",   cal) \
    X(0xE9,   2, cal,   "CAL",   cal) \
    X(0xEA,   2, cal,   "CAL",   cal) \
    X(0xEB,   2, cal,   "CAL",   cal) \
    X(0xEC,   2, cal,   "CAL",   cal) \
    X(0xED,   2, cal,   "CAL",   cal) \
    X(0xEE,   2, cal,   "CAL",   cal) \
    X(0xEF,   2, cal,   "CAL",   cal) \
    X(0xF0,   2, cal,   "CAL",   cal) \
    X(0xF1,   2, cal,   "CAL",   cal) \
    X(0xF2,   2, cal,   "CAL",   cal) \
    X(0xF3,   2, cal,   "CAL",   cal) \
    X(0xF4,   2, cal,   "CAL",   cal) \
    X(0xF5,   2, cal,   "CAL",   cal) \
    X(0xF6,   2, cal,   "CAL",   cal) \
    X(0xF7,   2, cal,   "CAL",   cal) \
    X(0xF8,   2, cal,   "CAL",   cal) \
    X(0xF9,   2, cal,   "CAL",   cal) \
    X(0xFA,   2, cal,   "CAL",   cal) \
    X(0xFB,   2, cal,   "CAL",   cal) \
    X(0xFC,   2, cal,   "CAL",   cal) \
    X(0xFD,   2, cal,   "CAL",   cal) \
    X(0xFE,   2, cal,   "CAL",   cal) \
    X(0xFF,   2, cal,   "CAL",   cal)
// clang-format on

namespace detail {

// Turns one X(...) line into an initializer, putting the mnemonic before the handler as the struct
// wants them. The shape is written bare in the list and qualified here, and #handler makes text of
// the identifier. X(0x10, 3, lidp, "LIDP", word) becomes InstructionEntry{0x10, 3, "LIDP",
// OperandShape::word, "lidp"}, with a comma that parts it from the next row.
#define TABRUN_TABLE_ROW(code, length, handler, mnemonic, shape) \
    InstructionEntry{code, length, mnemonic, OperandShape::shape, #handler},
// The array has no stated size, so its length is the number of rows really written. Had the rows
// initialized a std::array of 256 directly, a forgotten one would leave a zeroed entry at the end
// without any error.
inline constexpr InstructionEntry table_rows[] = {TABRUN_INSTRUCTIONS(TABRUN_TABLE_ROW)};
#undef TABRUN_TABLE_ROW

// Copies the counted rows into a std::array, whose size is part of its type. Being consteval, it
// runs only in the compiler, so the table costs no start-up work and cannot be read before it is
// initialized.
consteval std::array<InstructionEntry, 256> build_table() {
    std::array<InstructionEntry, 256> table{};
    // Stops the build when a row is dropped or added. It also keeps the copy below within the
    // bounds of `table_rows`.
    static_assert(std::size(table_rows) == 256, "one row per opcode");
    // A row's place in the macro decides its index here; the opcode written in the row plays no
    // part, which is why the two are compared further down.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = table_rows[i];
    return table;
}

}  // namespace detail

// Indexed directly by an opcode byte: any std::uint8_t value is a valid index, so a lookup needs
// no bounds check. `inline` makes all translation units share one object, so a pointer to a row is
// the same everywhere.
inline constexpr std::array<InstructionEntry, 256> instruction_table = detail::build_table();

// --- facts about the table, checked when the program is built -----------------------------

namespace detail {

// Compares characters, because whether equal string literals have equal addresses is unspecified,
// and std::strcmp cannot be called in a constant expression. The loop ends at the first difference
// or at the end of `a`; if `b` ends first, its terminator is the difference, so neither text is
// read past its end.
consteval bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    // True only when both texts ended together. "JP" against "JPC" stops at the third character,
    // '\0' against 'C', and gives false.
    return *a == *b;
}

// Catches what the row count cannot: two rows swapped, or an opcode mistyped or written twice,
// still make 256 rows but put some row at the wrong index.
consteval bool opcodes_match_indexes() {
    for (std::size_t i = 0; i < instruction_table.size(); ++i) {
        if (instruction_table[i].opcode != i) return false;
    }
    return true;
}

// The parameter is compared with the stored value as it is, so `sets_own_pc` can be passed to
// count CASE.
consteval int rows_of_length(std::uint16_t length) {
    int n = 0;
    for (const InstructionEntry& row : instruction_table) n += row.length == length ? 1 : 0;
    return n;
}

// For every row, the first row that carries the same mnemonic.
consteval std::array<std::uint8_t, 256> first_row_of_mnemonic() {
    // An entry is an index into the table, so a row is the first of its mnemonic exactly when its
    // entry equals its own index. Rows 0x80 to 0xBF all hold 0x80, and every ERR row holds 0x16.
    std::array<std::uint8_t, 256> first{};
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The search needs no bound: row i carries its own mnemonic, so j stops at i at the
        // latest.
        std::size_t j = 0;
        while (!same_text(instruction_table[i].mnemonic, instruction_table[j].mnemonic)) ++j;
        // The cast loses nothing, as j is at most i and so at most 255.
        first[i] = static_cast<std::uint8_t>(j);
    }
    return first;
}
// Computed once and kept as a constant, since both the count of mnemonics and the handler check
// below work from it.
inline constexpr std::array<std::uint8_t, 256> first_of = first_row_of_mnemonic();

// Counts each mnemonic at its first row only, so the 64 LP rows add one.
consteval int distinct_mnemonics() {
    int n = 0;
    for (std::size_t i = 0; i < first_of.size(); ++i) n += first_of[i] == i ? 1 : 0;
    return n;
}

// Rows share a handler exactly when they share a mnemonic.
consteval bool shared_mnemonics_share_handlers() {
    for (std::size_t i = 0; i < first_of.size(); ++i) {
        const InstructionEntry& row = instruction_table[i];
        // The first direction: a row must name the same handler as the first row with its
        // mnemonic. One LP row with another handler would fail here.
        if (!same_text(row.handler, instruction_table[first_of[i]].handler)) return false;
        // A repeated row has just been found equal to its first row, so only first rows go on to
        // the other direction.
        if (first_of[i] != i) continue;
        // The other direction: two different mnemonics must not name one handler. Comparing with
        // earlier first rows is enough, because each pair is met when the later of the two is row
        // i.
        for (std::size_t j = 0; j < i; ++j) {
            if (first_of[j] == j && same_text(instruction_table[j].handler, row.handler)) {
                return false;
            }
        }
    }
    return true;
}

// The operand shape agrees with the length: no operand for length 1 (LP
// keeps its operand in the opcode), one byte for length 2, and so on; and
// every jump or call has a shape that gives its target.
consteval bool shapes_fit_lengths() {
    for (const InstructionEntry& row : instruction_table) {
        using enum OperandShape;
        // Starts false and is set only by a case below, so a shape added to the enum without a
        // case here fails the build as soon as a row uses it.
        bool fits = false;
        switch (row.shape) {
            // LP belongs with the shapes of length 1 because its index lies inside the opcode.
            case none:
            case lp:
                fits = row.length == 1;
                break;
            case byte:
            case forward:
            case backward:
            case loop:
            case cal:
                fits = row.length == 2;
                break;
            case word:
            case target:
                fits = row.length == 3;
                break;
            case set:
                fits = row.length == 4;
                break;
            // CASE has to carry the marker: with an ordinary length the loop would not leave pc at
            // the opcode for its handler.
            case case_table:
                fits = row.length == sets_own_pc;
                break;
        }
        if (!fits) return false;
        // Every mnemonic that begins with J is a jump, and CALL is added by name. CAL and LOOP are
        // not covered, since their shapes, `cal` and `loop`, already say how the target is found.
        const bool jump = row.mnemonic[0] == 'J' || same_text(row.mnemonic, "CALL");
        if (jump && row.shape != target && row.shape != forward && row.shape != backward) {
            return false;
        }
        if (row.length == 2 && row.shape == none) return false;
    }
    return true;
}

// A relative jump's mnemonic ends in its direction: P forward, M backward.
consteval bool relative_directions_match_mnemonics() {
    for (const InstructionEntry& row : instruction_table) {
        const char* m = row.mnemonic;
        // Only the relative jumps begin with JR. JP, JPNZ and the other absolute ones have P as
        // their second letter and are passed over.
        if (m[0] != 'J' || m[1] != 'R') continue;
        // Ends as the index of the last letter: 2 for "JRP", 4 for "JRNCM". Starting at 0 is sound
        // because the test above has shown that the text has at least two letters.
        std::size_t n = 0;
        while (m[n + 1] != '\0') ++n;
        // Takes any ending but P as backward; the next line therefore also refuses a last letter
        // that is neither P nor M.
        const OperandShape want = m[n] == 'P' ? OperandShape::forward : OperandShape::backward;
        if ((m[n] != 'P' && m[n] != 'M') || row.shape != want) return false;
    }
    // LOOP jumps backward but has no direction letter, so the walk above skips it and its row is
    // checked by opcode instead.
    return instruction_table[0x2F].shape == OperandShape::loop;
}

static_assert(opcodes_match_indexes());
// The five counts add up to the whole table: 178 + 69 + 7 + 1 + 1 = 256, so no row can have a
// length outside these five. Giving an opcode another length means changing two of the numbers
// along with its row.
static_assert(rows_of_length(1) == 178);
static_assert(rows_of_length(2) == 69);
static_assert(rows_of_length(3) == 7);
static_assert(rows_of_length(4) == 1);
static_assert(rows_of_length(sets_own_pc) == 1);
// Follows from the repeated rows: 256 less 63 further LP rows, 31 further CAL rows and 24 further
// ERR rows leaves 138. A misspelt mnemonic in one of those groups would raise the count.
static_assert(distinct_mnemonics() == 138);
static_assert(shared_mnemonics_share_handlers());
static_assert(shapes_fit_lengths());
static_assert(relative_directions_match_mnemonics());

}  // namespace detail

}  // namespace tabrun
#pragma GCC visibility pop
