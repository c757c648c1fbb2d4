// Writes a large hex source for the load benchmark: `scale` times a base of
// 1,024 routines, each with two labels and seven references, to its
// neighbours and to routines far before and after it, in every encoding
// (*, _, L, H, @), with hex pairs, quoted text and comments. The 1x source is
// 217 KB with 2,048 labels and 7,168 references; 16x is 3.5 MB with 32,768
// labels and 114,688 references, forward and backward.
// The routines are placed in turn over 0x3000-0xEFFF, 64 bytes each (memory
// is only 64 KiB), and the program itself only switches the machine off, so
// that a run of the emulator on it measures the load.
//
//   make_hex_source <scale> <output file>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned base_routines = 1024;
constexpr unsigned first_address = 0x3000;
constexpr unsigned routine_slots = (0xF000 - first_address) / 64;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: make_hex_source <scale> <output file>\n");
        return 1;
    }
    const unsigned routines = base_routines * static_cast<unsigned>(std::atoi(argv[1]));
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }

    std::fprintf(out,
                 "; Load benchmark: %u routines, %u labels.\n"
                 ".addr:2000 .exec:2000\n"
                 "12 5F 02 08 DB DF ; LIP 5F; LIA 08; EXAM; OUTC: power off\n",
                 routines, 2 * routines);
    const auto wrap = [routines](long k) {
        return static_cast<unsigned>((k % routines + routines) % routines);
    };
    for (unsigned k = 0; k < routines; ++k) {
        const unsigned address = first_address + (k % routine_slots) * 64;
        const unsigned next = wrap(k + 1L);
        const unsigned before = wrap(static_cast<long>(k) - 1);
        const unsigned far_ahead = wrap(k * 7L + 5);
        const unsigned far_back = wrap(static_cast<long>(k) - 977);
        std::fprintf(out, "\n; routine %u\n.addr:%04x\n", k, address);
        std::fprintf(out, ":r%05x 12 34 56 78 9A BC DE F0, 13 57 9b df 02 46 8a ce ; data\n", k);
        std::fprintf(out, "78 *r%05x 7A 02 *s%05x 2C @s%05x 79 *r%05x\n", next, before, k,
                     far_ahead);
        std::fprintf(out, "02 Lr%05x 03 Hr%05x 10 _s%05x\n", far_back, far_back, far_ahead);
        std::fprintf(out, ":s%05x 'k%04x' 00 11 22 # end of routine\n", k, k & 0xFFFF);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
