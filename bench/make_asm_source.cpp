// Writes the assembler source that bench/tabasm_bench assembles: blocks of
// 20 lines with a label, a local label, a constant, expressions, a forward
// reference, a macro call, a conditional, an assertion, comments and blank
// lines, 12 bytes a block, so that 100,000 lines still fit in memory.
//
//   make_asm_source LINES FILE
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: make_asm_source LINES FILE\n", stderr);
        return 2;
    }
    const long lines = std::strtol(argv[1], nullptr, 10);
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr || lines < 20) return 1;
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
