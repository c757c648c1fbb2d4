// The command table against what is written about it: every row in the man
// page's list of commands and every command there in the table, help lines
// from the rows, completion of names.
#include "tabdbg/command_table.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace tabdbg {
namespace {

// The text of a man page line without its macros and font changes.
std::string plain(std::string text) {
    for (const char* macro : {".TP", ".TQ", ".BR ", ".BI ", ".B ", ".I "}) {
        if (text.starts_with(macro)) text.erase(0, std::string_view(macro).size());
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'f') {
                i += 2;  // \fB, \fI, \fR, \fP
            } else {
                out += text[++i];  // \- and the like
            }
        } else if (text[i] != '"') {
            out += text[i];
        }
    }
    return out;
}

// The names of the items in the man page's COMMANDS section: the first
// line after each .TP or .TQ.
std::vector<std::string> man_page_items() {
    std::ifstream in(TABDBG_MAN_PAGE);
    std::vector<std::string> items;
    bool in_commands = false;
    bool item_next = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH")) in_commands = line == ".SH COMMANDS";
        if (!in_commands) continue;
        if (line == ".TP" || line == ".TQ") {
            item_next = true;
        } else if (item_next) {
            items.push_back(plain(line));
            item_next = false;
        }
    }
    return items;
}

TEST(CommandTable, ManPageAndTableAgree) {
    const std::vector<std::string> items = man_page_items();
    ASSERT_FALSE(items.empty());
    // The row an item names: the longest name that begins it.
    const auto row_of = [](const std::string& item) -> const CommandRow* {
        const CommandRow* found = nullptr;
        for (const CommandRow& row : command_table()) {
            const std::string name = row.name;
            const bool begins =
                item.starts_with(name) &&
                (item.size() == name.size() || item[name.size()] == ' ' ||
                 item[name.size()] == ',' || item[name.size()] == '/' || item[name.size()] == '[');
            if (begins && (found == nullptr || name.size() > std::strlen(found->name))) {
                found = &row;
            }
        }
        return found;
    };
    std::set<std::string> documented;
    for (const std::string& item : items) {
        const CommandRow* row = row_of(item);
        EXPECT_NE(row, nullptr) << "the man page has a command the table lacks: " << item;
        if (row != nullptr) documented.insert(row->name);
    }
    for (const CommandRow& row : command_table()) {
        EXPECT_TRUE(documented.contains(row.name)) << "the man page lacks " << row.name;
    }
}

TEST(CommandTable, EveryRowIsFoundByItsNamesAndHasHelp) {
    for (const CommandRow& row : command_table()) {
        const Result<CommandLine> found = find_command(row.name);
        ASSERT_TRUE(found) << row.name << ": " << found.error;
        EXPECT_EQ(found->row, &row) << row.name;
        std::istringstream aliases(row.aliases);
        for (std::string alias; aliases >> alias;) {
            const Result<CommandLine> by_alias = find_command(alias);
            ASSERT_TRUE(by_alias) << alias;
            EXPECT_EQ(by_alias->row, &row) << alias;
        }
        EXPECT_TRUE(std::string_view(row.synopsis).starts_with(row.name)) << row.name;
        EXPECT_NE(std::string_view(row.help), "") << row.name;
    }
}

TEST(CommandTable, CompletesNamesAndSubcommands) {
    EXPECT_EQ(complete_command("fi"), (std::vector<std::string>{"finish"}));
    EXPECT_EQ(complete_command("info "),
              (std::vector<std::string>{"address", "breakpoints", "checkpoints", "display", "line",
                                        "output", "record", "registers", "symbol", "watchpoints"}));
    EXPECT_EQ(complete_command("i reg"), (std::vector<std::string>{"registers"}));
    EXPECT_EQ(complete_command("zz"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tabdbg
