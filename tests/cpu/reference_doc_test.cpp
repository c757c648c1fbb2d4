// docs/instructions.md against the instruction table: every family table
// row's mnemonic, opcodes and length, and every cell of the opcode grid.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tabrun/instruction_table.hpp"

namespace tabrun {
namespace {

// The cells of a markdown table row, trimmed; empty for other lines.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> result;
    // Only a line that begins and ends with a pipe is a row, so an indented table yields no cells
    // and the tests pass over it by its size. The length check comes first because front() and
    // back() need a non-empty string.
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return result;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '|') {
            cell += line[i];
            continue;
        }
        // Each pipe after the leading one closes a cell, so "| LIA | 0x02 |" gives "LIA" and
        // "0x02". A cell of spaces alone has no first character to find and becomes "".
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        result.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        cell.clear();
    }
    return result;
}

int hex_value(const std::string& text) {  // "0x7A"
    if (text.size() != 4 || text.compare(0, 2, "0x") != 0) return -1;
    return std::stoi(text.substr(2), nullptr, 16);
}

// "0x16", "0x80–0xBF", or a list of these separated by ", ".
std::vector<int> opcodes(const std::string& cell) {
    std::vector<int> result;
    std::stringstream list(cell);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item.starts_with(" ")) item.erase(0, 1);
        const std::size_t dash = item.find("–");
        if (dash == std::string::npos) {
            result.push_back(hex_value(item));
            continue;
        }
        const int from = hex_value(item.substr(0, dash));
        // The en dash takes several bytes in UTF-8, so the second number starts after the size of
        // its string, not one character on.
        const int to = hex_value(item.substr(dash + std::string("–").size()));
        // A malformed or reversed range drops the items read so far: the lone -1 then fails the
        // caller's ASSERT_GE.
        if (from < 0 || to < from) return {-1};
        for (int op = from; op <= to; ++op) result.push_back(op);
    }
    return result;
}

std::vector<std::string> document_lines() {
    // A file that cannot be opened gives no lines and no exception; the tests then fail on their
    // counts, with no opcode seen and no grid row found.
    std::ifstream in(TABRUN_SOURCE_DIR "/docs/instructions.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(InstructionReference, FamilyTablesMatchTheTable) {
    std::array<int, 256> seen{};
    std::set<std::string> mnemonics;
    for (const std::string& line : document_lines()) {
        const std::vector<std::string> row = cells(line);
        if (row.size() != 6 || row[0] == "Mnemonic" || row[0].starts_with("---")) continue;
        SCOPED_TRACE(line);
        mnemonics.insert(row[0]);
        for (int op : opcodes(row[1])) {
            ASSERT_GE(op, 0) << row[1];
            // Two hex digits give at most 0xFF, so with negatives stopped above, op stays inside
            // both 256-entry tables.
            ++seen[op];
            const InstructionEntry& entry = instruction_table[op];
            EXPECT_EQ(row[0], entry.mnemonic);
            const std::string length = entry.length == sets_own_pc ? std::string("1 + table")
                                                                   : std::to_string(entry.length);
            EXPECT_EQ(row[2], length);
        }
    }
    // Zero means that an opcode has no row, two that rows or ranges overlap.
    for (int op = 0; op < 256; ++op) EXPECT_EQ(seen[op], 1) << "opcode " << op;
    EXPECT_EQ(mnemonics.size(), 138u);
}

TEST(InstructionReference, OpcodeGridMatchesTheTable) {
    int rows = 0;
    for (const std::string& line : document_lines()) {
        const std::vector<std::string> row = cells(line);
        if (row.size() != 17 || row[0].size() != 4 || !row[0].starts_with("0x")) continue;
        const int high = std::stoi(row[0].substr(2, 1), nullptr, 16);
        EXPECT_EQ(row[0], "0x" + row[0].substr(2, 1) + "_");
        // Rows must come in order: if 0x5_ were missing, 0x6_ would arrive with rows at 5.
        EXPECT_EQ(high, rows) << line;
        for (int low = 0; low < 16; ++low) {
            EXPECT_EQ(row[1 + low], instruction_table[high * 16 + low].mnemonic)
                << "opcode " << high * 16 + low;
        }
        ++rows;
    }
    EXPECT_EQ(rows, 16);
}

}  // namespace
}  // namespace tabrun
