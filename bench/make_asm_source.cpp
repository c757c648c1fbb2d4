// Writes the assembler sources that bench/tabasm_bench assembles. The mix:
// blocks of 20 lines with a label, a local label, a constant, expressions, a
// forward reference, a macro call, a conditional, an assertion, comments and
// blank lines, 12 bytes a block, so that 100,000 lines still fit in memory.
// The expression-dense mix ("expressions"): blocks of 10 lines, 8 constants
// each defined from the one before (name = (previous * 3 + 7) & $ffff) and
// 2 labelled instructions that take the low and high byte of a constant and
// of a label, one of them further on; 4 bytes a block.
//
//   make_asm_source LINES FILE [expressions]
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "expressions")) {
        std::fputs("usage: make_asm_source LINES FILE [expressions]\n", stderr);
        return 2;
    }
    const long lines = std::strtol(argv[1], nullptr, 10);
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr || lines < 20) return 1;
    if (argc == 4) {
        std::fputs("        .org $0000\nv_0_7 = 1\n", out);
        for (long k = 1; k <= lines / 10; ++k) {
            for (int i = 0; i < 8; ++i) {
                std::fprintf(out, "v_%ld_%d = (v_%ld_%d * 3 + 7) & $ffff\n", k, i,
                             i == 0 ? k - 1 : k, i == 0 ? 7 : i - 1);
            }
            std::fprintf(out, "a_%ld:   LIA <v_%ld_7\nb_%ld:   LIB >a_%ld\n", k, k, k, k + 1);
        }
        std::fprintf(out, "a_%ld:\n", lines / 10 + 1);
        return std::fclose(out) == 0 ? 0 : 1;
    }
    const long blocks = lines / 20;
    std::fputs(".macro pair first, second\n        LII first\n        LIJ second\n.endm\n", out);
    std::fputs("        .org $0000\n        .exec blk_0\n", out);
    for (long k = 0; k < blocks; ++k) {
        std::fprintf(out,
                     "; block %ld: a label, a local loop, a macro call and a conditional\n"
                     "blk_%ld:\n"
                     "        LIA <blk_%ld          ; the next block, a forward reference\n"
                     ".loop:  DECA\n"
                     "        JRNZM .loop\n"
                     "        pair %ld & 7, (%ld >> 3) & 7\n"
                     "c_%ld = (%ld * 7 + 3) & $ff\n"
                     ".if (%ld %% 3) == 0\n"
                     "        INCB\n"
                     ".else\n"
                     "        NOP\n"
                     ".endif\n"
                     "        .assert c_%ld < 256\n"
                     "\n"
                     "        ; LIB c_%ld would load the constant\n"
                     "        JRP .end              ; over nothing\n"
                     ".end:\n"
                     "\n"
                     "\n"
                     "\n",
                     k, k, k + 1, k, k, k, k, k, k, k);
    }
    std::fprintf(out, "blk_%ld:\n", blocks);
    return std::fclose(out) == 0 ? 0 : 1;
}
