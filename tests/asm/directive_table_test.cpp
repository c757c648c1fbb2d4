// The directive table is the one list of directives: the parser knows each
// row in any case, and the editor grammar generated at build time, the
// reference in docs/assembler.md and the manual page name exactly its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "tabrun/assembler.hpp"

namespace tabrun {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> table_names() {
    std::set<std::string> names;
    for (const DirectiveEntry& d : directive_table()) names.insert(std::string(d.name));
    return names;
}

TEST(DirectiveTable, RowsAreWholeAndEachIsReadInAnyCase) {
    EXPECT_EQ(table_names().size(), directive_table().size());
    for (const DirectiveEntry& d : directive_table()) {
        SCOPED_TRACE(std::string(d.name));
        EXPECT_TRUE(d.name.starts_with('.'));
        EXPECT_FALSE(d.synopsis.empty());
        // Each name is a directive to the parser: never "unknown directive".
        std::string upper(d.name);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        for (const std::string& word : {std::string(d.name), upper}) {
            const AssemblyResult r = assemble("x: " + word + "\n");
            for (const Diagnostic& m : r.diagnostics) {
                EXPECT_EQ(m.message.find("unknown directive"), std::string::npos) << m.message;
            }
        }
    }
    const AssemblyResult unknown = assemble(".orgg 0\n");
    ASSERT_EQ(unknown.diagnostics.size(), 1u);
    EXPECT_EQ(unknown.diagnostics[0].message.rfind("unknown directive '.orgg'", 0), 0u);
}

TEST(DirectiveTable, TheEditorGrammarNamesExactlyTheRows) {
    const std::string grammar = read_text(TABASM_GRAMMAR);
    ASSERT_FALSE(grammar.empty()) << TABASM_GRAMMAR;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        grammar, match,
        std::regex(R"re("directive":\s*\{\s*"match":\s*"[^"]*\(\?:([a-z|]+)\))re")));
    std::set<std::string> listed;
    std::string previous;
    const std::string alternation = match[1];
    for (std::size_t at = 0; at <= alternation.size();) {
        const std::size_t bar = std::min(alternation.find('|', at), alternation.size());
        std::string name = ".";
        name.append(alternation, at, bar - at);
        // Longest first, so that no name is taken for the start of a longer one.
        EXPECT_GE(previous.empty() ? name.size() : previous.size(), name.size()) << name;
        EXPECT_TRUE(listed.insert(name).second) << name << " twice";
        previous = name;
        at = bar + 1;
    }
    EXPECT_EQ(listed, table_names());
}

TEST(DirectiveTable, TheReferenceAndTheManualPageNameEveryRow) {
    const std::string reference = read_text(TABRUN_SOURCE_DIR "/docs/assembler.md");
    const std::string manual = read_text(TABRUN_SOURCE_DIR "/man/tabasm.1");
    const std::size_t table = reference.find("### Directives");
    ASSERT_NE(table, std::string::npos);
    const std::string section =
        reference.substr(table, reference.find("\n### ", table + 1) - table);
    for (const DirectiveEntry& d : directive_table()) {
        const std::string name(d.name);
        EXPECT_TRUE(std::regex_search(section, std::regex("`(name )?\\" + name + "[` ]")))
            << name << " is missing from the directives of docs/assembler.md";
        EXPECT_TRUE(std::regex_search(manual, std::regex("[ \"]\\" + name + "[ ,\"\n]")))
            << name << " is missing from man/tabasm.1";
    }
}

}  // namespace
}  // namespace tabrun
