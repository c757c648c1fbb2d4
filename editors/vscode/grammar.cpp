// Writes the tabasm grammar from its template: @MNEMONICS@ becomes the
// instruction table's mnemonics, longest first so that a pattern never
// takes a shorter mnemonic for the beginning of a longer one. The undefined
// opcodes' ERR is no instruction a program writes, and is left out.
//
//   grammar TEMPLATE OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tabrun/instruction_table.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: grammar TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "@MNEMONICS@";
    const std::size_t at = text.find(marker);
    if (!in || at == std::string::npos) {
        std::fprintf(stderr, "grammar: no %s in %s\n", marker.c_str(), argv[1]);
        return 1;
    }
    std::set<std::string> names;
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        if (std::string(row.mnemonic) != "ERR") names.insert(row.mnemonic);
    }
    std::vector<std::string> sorted(names.begin(), names.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    std::string alternation;
    for (const std::string& name : sorted) {
        if (!alternation.empty()) alternation += '|';
        alternation += name;
    }
    const std::string result = text.substr(0, at) + alternation + text.substr(at + marker.size());
    // Written whole to a new file, then renamed, so that a build that stops
    // halfway leaves no half grammar.
    const std::string temporary = std::string(argv[2]) + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << result;
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "grammar: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
