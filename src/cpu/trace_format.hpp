// How the trace is formatted, shared by the library's formatter and the
// traced loop. The loop formats each line at its opcode's own label, where
// the opcode is a compile-time constant: the line's template, its operand
// count and its field offsets are then constants too, and the whole line is
// inlined there. The library's formatter looks the same template up at run
// time. Both go through put_line, so they cannot differ.
//
// The RAM dump is kept formatted between lines (RamDumpCache): each line
// compares internal RAM with the cache's own copy and formats again only the
// bytes that changed. On x86-64 the compare runs in 16-byte SSE2 vectors; the
// portable compare in 8-byte words serves other targets, and both are built
// everywhere so that both are tested.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tabrun/instruction_table.hpp"
#include "tabrun/machine_state.hpp"
#include "tabrun/trace.hpp"

// Formatting is always inlined where it is used.
#define TABRUN_FORMAT [[gnu::always_inline]] inline

namespace tabrun::trace_format {

inline constexpr char hex_digit[] = "0123456789abcdef";

// "xx " for every byte value: the RAM dump is a run of these. Each field is
// padded to four bytes so that it is copied with one 32-bit store; the pad
// byte lands where the next field (or the dump's newline) is written next.
struct DumpField {
    char text[4];
};
inline constexpr std::array<DumpField, 256> dump_field = [] {
    std::array<DumpField, 256> table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        table[v] = {{hex_digit[v >> 4], hex_digit[v & 15], ' ', ' '}};
    }
    return table;
}();

TABRUN_FORMAT void put_hex2(char* out, std::uint8_t value) {
    std::memcpy(out, dump_field[value].text, 2);
}

TABRUN_FORMAT void put_hex4(char* out, std::uint16_t value) {
    put_hex2(out, static_cast<std::uint8_t>(value >> 8));
    put_hex2(out + 2, static_cast<std::uint8_t>(value));
}

// Copies a block whose size is known here as 16-byte moves, the last one
// overlapping the one before when the size is not a multiple of 16: a fixed
// run of wide loads and stores, rather than a string instruction or a call.
template <std::size_t size>
TABRUN_FORMAT void copy_block(char* out, const char* from) {
    static_assert(size >= 16);
    char chunk[16];
    for (std::size_t at = 0; at + 16 <= size; at += 16) {
        std::memcpy(chunk, from + at, 16);
        std::memcpy(out + at, chunk, 16);
    }
    if constexpr (size % 16 != 0) {
        std::memcpy(chunk, from + size - 16, 16);
        std::memcpy(out + size - 16, chunk, 16);
    }
}

// --- the trace line -----------------------------------------------------------------------

// The whole trace line of each opcode, built at compile time with dots
// where the values go ("....: 08        (1) p:.. q:.. r:.. dp:.... f:..
// MVW\n"), and what is needed to fill it in. A line is one copy of the
// 64-byte template followed by stores of the values' hex digits; only the
// end depends on the opcode.
struct LineTemplate {
    char text[60];
    std::uint8_t size;       // of the line, newline included
    std::uint8_t registers;  // where the value of p starts
    std::uint8_t operands;   // the row's length: 2, 3 and 4 have operand bytes
    std::uint8_t unused;
};
static_assert(sizeof(LineTemplate) == 64);

// Offsets in the line: pc, the operand field; and from `registers` on: p,
// q, r, dp, the flags.
inline constexpr int at_pc = 0;
inline constexpr int at_field = 9;
inline constexpr int at_q = 5;
inline constexpr int at_r = 10;
inline constexpr int at_dp = 16;
inline constexpr int at_flags = 23;

alignas(64) inline constexpr std::array<LineTemplate, 256> line_templates = [] {
    std::array<LineTemplate, 256> table{};
    for (std::size_t op = 0; op < table.size(); ++op) {
        LineTemplate& t = table[op];
        const InstructionEntry& row = instruction_table[op];
        std::size_t n = 0;
        const auto put = [&](const char* text) {
            while (*text != '\0') t.text[n++] = *text++;
        };
        put("....: ");
        t.text[n++] = hex_digit[op >> 4];
        t.text[n++] = hex_digit[op & 15];
        put("        (");
        if (row.length >= 100) t.text[n++] = static_cast<char>('0' + row.length / 100);
        if (row.length >= 10) t.text[n++] = static_cast<char>('0' + row.length / 10 % 10);
        t.text[n++] = static_cast<char>('0' + row.length % 10);
        put(") p:");
        t.registers = static_cast<std::uint8_t>(n);
        put(".. q:.. r:.. dp:.... f:.. ");
        put(row.mnemonic);
        t.text[n++] = '\n';
        t.size = static_cast<std::uint8_t>(n);
        t.operands = static_cast<std::uint8_t>(row.length);
    }
    return table;
}();

// The template is copied whole, so the buffer needs room for all of it.
static_assert(trace_line_max >= static_cast<int>(sizeof(LineTemplate)));

// The trace line of the instruction at `pc`, from its template `t`. pc and
// the memory base come by value, so that the stores through the char
// pointer, which may alias anything, do not make the compiler read them back.
TABRUN_FORMAT char* put_line(char* out, const LineTemplate& t, std::uint16_t pc,
                             const std::uint8_t* memory, const MachineState& s) {
    const auto at = [memory, pc](int offset) {
        return memory[static_cast<std::uint16_t>(pc + offset)];
    };
    std::memcpy(out, &t, sizeof t);
    put_hex4(out + at_pc, pc);
    // The operand bytes over the blanks of the field.
    char* const field = out + at_field;
    switch (t.operands) {
        case 2:
            put_hex2(field, at(1));
            break;
        case 3:
            put_hex2(field, at(1));
            put_hex2(field + 2, at(2));
            break;
        case 4:
            put_hex2(field, at(1));
            put_hex2(field + 3, at(2));
            put_hex2(field + 5, at(3));
            break;
        default:
            break;
    }
    char* const registers = out + t.registers;
    put_hex2(registers, s.p);
    put_hex2(registers + at_q, s.q);
    put_hex2(registers + at_r, s.r);
    put_hex4(registers + at_dp, s.dp);
    registers[at_flags] = static_cast<char>('0' + s.carry);
    registers[at_flags + 1] = static_cast<char>('0' + s.zero);
    return out + t.size;
}

// The line of opcode `op`, its template a constant.
template <std::uint8_t op>
TABRUN_FORMAT char* put_line_of(char* out, std::uint16_t pc, const std::uint8_t* memory,
                                const MachineState& s) {
    static constexpr LineTemplate t = line_templates[op];
    return put_line(out, t, pc, memory, s);
}

// --- the RAM dump -------------------------------------------------------------------------

// The dump covers iram[0x00..0x5E]: 95 bytes of three characters and the newline.
inline constexpr int dump_bytes = 95;
inline constexpr int dump_text_size = 3 * dump_bytes + 1;
static_assert(dump_text_size == ram_dump_size);

TABRUN_FORMAT char* put_ram_dump(char* out, const std::uint8_t* iram) {
    for (int i = 0; i < dump_bytes; ++i) {
        std::memcpy(out, dump_field[iram[i]].text, 4);
        out += 3;
    }
    *out++ = '\n';
    return out;
}

// The dump of a zeroed internal RAM, where a cache starts.
inline constexpr std::array<char, dump_text_size> zero_dump = [] {
    std::array<char, dump_text_size> text{};
    for (int i = 0; i < dump_bytes; ++i) {
        text[3 * i] = '0';
        text[3 * i + 1] = '0';
        text[3 * i + 2] = ' ';
    }
    text[dump_text_size - 1] = '\n';
    return text;
}();

// How the cache compares internal RAM with its copy.
enum class Compare {
    words,    // 8-byte words, on every target
    vectors,  // 16-byte SSE2 vectors, on x86-64
};
#if defined(__SSE2__)
inline constexpr Compare native_compare = Compare::vectors;
#else
inline constexpr Compare native_compare = Compare::words;
#endif

// The work of RamDumpCache, which keeps its copy of the bytes and their text.
struct DumpCacheWriter {
    static void start(RamDumpCache& cache) {
        std::memset(cache.seen_, 0, sizeof cache.seen_);
        copy_block<dump_text_size>(cache.text_, zero_dump.data());
    }

    // Brings the cache up to date with `iram` and copies its text to `out`.
    // Finding nothing changed takes one test; the rest is out of line, so
    // that nothing of the caller's has to live through a call on the common
    // path.
    template <Compare compare = native_compare>
    TABRUN_FORMAT static char* put(RamDumpCache& cache, char* out, const std::uint8_t* iram) {
        if (!unchanged<compare>(cache, iram)) [[unlikely]]
            return refresh_and_put<compare>(cache, out, iram);
        copy_block<dump_text_size>(out, cache.text_);
        return out + dump_text_size;
    }

    template <Compare compare>
    [[gnu::noinline]] static char* refresh_and_put(RamDumpCache& cache, char* out,
                                                   const std::uint8_t* iram) {
#if defined(__SSE2__)
        if constexpr (compare == Compare::vectors) {
            refresh_vectors(cache, iram);
        } else {
            refresh_words(cache, iram);
        }
#else
        refresh_words(cache, iram);
#endif
        copy_block<dump_text_size>(out, cache.text_);
        return out + dump_text_size;
    }

    template <Compare compare>
    TABRUN_FORMAT static bool unchanged(const RamDumpCache& cache, const std::uint8_t* iram) {
#if defined(__SSE2__)
        if constexpr (compare == Compare::vectors) return vectors_unchanged(cache, iram);
#else
        static_assert(compare == Compare::words, "the vector compare needs SSE2");
#endif
        return words_unchanged(cache, iram);
    }

    // Formats the bytes again whose bits are set in `changed` (bit k for
    // iram[first + k]), their two digits each: the blanks between the fields
    // never change.
    static void reformat(RamDumpCache& cache, const std::uint8_t* iram, int first,
                         std::uint64_t changed) {
        while (changed != 0) {
            const int i = first + std::countr_zero(changed);
            changed &= changed - 1;
            put_hex2(cache.text_ + 3 * i, iram[i]);
        }
    }

#if defined(__SSE2__)
    // Six vectors cover the 95 bytes, the last one (bytes 79 to 94)
    // overlapping the one before by a byte; iram[0x5F] is in none.
    static constexpr int vector_at[6] = {0, 16, 32, 48, 64, dump_bytes - 16};

    static __m128i load_vector(const std::uint8_t* bytes, int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + vector_at[k]));
    }
    // The cache's copy is aligned: all but the last vector load aligned.
    static __m128i seen_vector(const RamDumpCache& cache, int k) {
        const auto* at = reinterpret_cast<const __m128i*>(cache.seen_ + vector_at[k]);
        return k < 5 ? _mm_load_si128(at) : _mm_loadu_si128(at);
    }
    // Each byte of vector k that equals the copy's, as a bit.
    static std::uint64_t same_in(const RamDumpCache& cache, const std::uint8_t* iram, int k) {
        const __m128i same = _mm_cmpeq_epi8(load_vector(iram, k), seen_vector(cache, k));
        return static_cast<std::uint64_t>(_mm_movemask_epi8(same));
    }

    TABRUN_FORMAT static bool vectors_unchanged(const RamDumpCache& cache,
                                                const std::uint8_t* iram) {
        __m128i same = _mm_cmpeq_epi8(load_vector(iram, 0), seen_vector(cache, 0));
        for (int k = 1; k < 6; ++k) {
            same = _mm_and_si128(same, _mm_cmpeq_epi8(load_vector(iram, k), seen_vector(cache, k)));
        }
        return _mm_movemask_epi8(same) == 0xFFFF;
    }

    static void refresh_vectors(RamDumpCache& cache, const std::uint8_t* iram) {
        // Bytes 0 to 63 in one mask, 64 to 94 in the other.
        std::uint64_t low = 0;
        for (int k = 0; k < 4; ++k) low |= (same_in(cache, iram, k) ^ 0xFFFF) << (16 * k);
        const std::uint64_t high =
            (same_in(cache, iram, 4) ^ 0xFFFF) | (same_in(cache, iram, 5) ^ 0xFFFF) << 15;
        reformat(cache, iram, 0, low);
        reformat(cache, iram, 64, high);
        std::memcpy(cache.seen_, iram, dump_bytes);
    }
#endif

    // Twelve words cover the 95 bytes, the last one overlapping the one
    // before by a byte.
    static constexpr int word_count = 12;
    static constexpr int word_at(int k) { return k < word_count - 1 ? 8 * k : dump_bytes - 8; }

    static std::uint64_t load_word(const std::uint8_t* bytes, int start) {
        std::uint64_t value;
        std::memcpy(&value, bytes + start, sizeof value);
        return value;
    }

    static std::uint64_t word_difference(const RamDumpCache& cache, const std::uint8_t* iram,
                                         int k) {
        return load_word(iram, word_at(k)) ^ load_word(cache.seen_, word_at(k));
    }

    TABRUN_FORMAT static bool words_unchanged(const RamDumpCache& cache, const std::uint8_t* iram) {
        std::uint64_t difference = 0;
#pragma GCC unroll 12
        for (int k = 0; k < word_count; ++k) difference |= word_difference(cache, iram, k);
        return difference == 0;
    }

    // Formats the bytes of each word that differ from the copy again, and
    // takes the word into the copy.
    static void refresh_words(RamDumpCache& cache, const std::uint8_t* iram) {
        for (int k = 0; k < word_count; ++k) {
            std::uint64_t difference = word_difference(cache, iram, k);
            if (difference == 0) continue;
            const int start = word_at(k);
            std::memcpy(cache.seen_ + start, iram + start, 8);
            do {
                int index;
                if constexpr (std::endian::native == std::endian::little) {
                    index = std::countr_zero(difference) / 8;
                    difference &= ~(std::uint64_t{0xFF} << (8 * index));
                } else {
                    index = std::countl_zero(difference) / 8;
                    difference &= ~(std::uint64_t{0xFF} << (56 - 8 * index));
                }
                put_hex2(cache.text_ + 3 * (start + index), iram[start + index]);
            } while (difference != 0);
        }
    }
};

}  // namespace tabrun::trace_format
