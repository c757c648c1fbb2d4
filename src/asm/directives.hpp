// The directive table: one row per directive, in the order of the
// reference. Its name (read in any case), its operands and what it does, as
// completion and hover show them; whether its line has an address in the
// listing (it stores bytes or places them); and its handler, a member of the
// assembler. The parser, the listing, the public directive_table() and the
// editor grammar all read these rows.
#pragma once

// X(id, name, operands, synopsis, listed, handler)
#define TABRUN_DIRECTIVES(X)                                                                      \
    X(org, ".org", "address", "the next bytes go from address on", true, do_org)                  \
    X(exec, ".exec", "address", "the execution address of the output; by default the first byte", \
      false, do_exec)                                                                             \
    X(db, ".db", "item, ...", "bytes, and strings in double quotes with C's escapes", true,       \
      do_bytes)                                                                                   \
    X(byte, ".byte", "item, ...", "bytes, as .db", true, do_bytes)                                \
    X(dw, ".dw", "value, ...",                                                                    \
      "words, high byte first, as addresses stand in the instruction stream", true, do_words)     \
    X(dwl, ".dwl", "value, ...", "words, low byte first, as 16-bit values lie in internal RAM",   \
      true, do_words)                                                                             \
    X(word, ".word", "value, ...", "words, high byte first, as .dw", true, do_words)              \
    X(ds, ".ds", "count [, byte]", "count bytes (0 to 65536) of byte, 0 by default", true,        \
      do_space)                                                                                   \
    X(fill, ".fill", "count [, byte]", "count bytes of byte, as .ds", true, do_space)             \
    X(case_, ".case", "value, target",                                                            \
      "one entry of a CASE table: the value byte, then the target", true, do_case)                \
    X(default_, ".default", "target", "the default target that ends a CASE table", true, do_case) \
    X(equ, ".equ", "value", "a constant, written name .equ value (or name = value)", false,       \
      do_equ)                                                                                     \
    X(include, ".include", "\"file\"",                                                            \
      "the lines of file, found beside the including file, then in the -I folders", false,        \
      do_include)                                                                                 \
    X(incbin, ".incbin", "\"file\" [, offset [, length]]", "the bytes of file", true, do_incbin)  \
    X(if_, ".if", "condition", "the lines up to .elif, .else or .endif when condition is not 0",  \
      false, do_conditional)                                                                      \
    X(elif, ".elif", "condition",                                                                 \
      "the lines that follow when no branch before was taken and "                                \
      "condition is not 0",                                                                       \
      false, do_conditional)                                                                      \
    X(else_, ".else", "", "the lines that follow when no branch before was taken", false,         \
      do_conditional)                                                                             \
    X(endif, ".endif", "", "ends .if", false, do_conditional)                                     \
    X(macro, ".macro", "name [param, ...]",                                                       \
      "a macro: the lines up to .endm, expanded by name arg, ...", false, do_macro)               \
    X(endm, ".endm", "", "ends .macro", false, do_end_without)                                    \
    X(rept, ".rept", "count", "the lines up to .endr, count times (0 to 65536)", true, do_rept)   \
    X(endr, ".endr", "", "ends .rept", false, do_end_without)                                     \
    X(error, ".error", "\"message\"", "an error at this line", false, do_error)                   \
    X(assert_, ".assert", "condition [, \"message\"]",                                            \
      "an error when condition is 0, once every symbol is known", false, do_assert)
