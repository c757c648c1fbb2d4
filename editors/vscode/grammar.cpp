// Writes the tabasm grammar from its template: @MNEMONICS@ becomes the
// instruction table's mnemonics and @DIRECTIVES@ the directive table's
// names without their dot, each longest first so that a pattern never takes
// a shorter name for the beginning of a longer one. The undefined opcodes'
// ERR is no instruction a program writes, and is left out.
//
//   grammar TEMPLATE OUTPUT
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabrun/assembler.hpp"
#include "tabrun/instruction_table.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: grammar TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each name once, longest first, as one alternation.
    const auto alternation = [](const std::set<std::string>& names) {
        std::vector<std::string> sorted(names.begin(), names.end());
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        std::string text;
        for (const std::string& name : sorted) {
            if (!text.empty()) text += '|';
            text += name;
        }
        return text;
    };
    std::set<std::string> mnemonics, directives;
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        if (std::string(row.mnemonic) != "ERR") mnemonics.insert(row.mnemonic);
    }
    for (const tabrun::DirectiveEntry& row : tabrun::directive_table()) {
        directives.insert(std::string(row.name.substr(1)));
    }
    std::string result = text;
    for (const auto& [marker, names] :
         {std::pair{"@MNEMONICS@", &mnemonics}, std::pair{"@DIRECTIVES@", &directives}}) {
        const std::size_t at = result.find(marker);
        if (!in || at == std::string::npos) {
            std::fprintf(stderr, "grammar: no %s in %s\n", marker, argv[1]);
            return 1;
        }
        result.replace(at, std::string_view(marker).size(), alternation(*names));
    }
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
