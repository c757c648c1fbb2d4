// The directives as the language server shows them, from the assembler's
// directive table.
#include <cctype>

#include "tabasm/lsp_features.hpp"

namespace tabasm::lsp {

namespace {

// A directive without operands gives its bare name, with no trailing space.
std::string usage(const tabrun::DirectiveEntry& d) {
    std::string text(d.name);
    if (!d.operands.empty()) {
        text += ' ';
        text += d.operands;
    }
    return text;
}

}  // namespace

std::string directive_hover(std::string_view word) {
    std::string lower(word);
    // The table is searched with the lowered word, so its names have to be lower case to be found.
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const tabrun::DirectiveEntry& d : tabrun::directive_table()) {
        if (d.name == lower) {
            std::string text = "```tabasm\n";
            text += usage(d);
            text += "\n```\n";
            text += d.synopsis;
            return text;
        }
    }
    // An unknown word gives an empty text, which the hover request turns into a null answer.
    return {};
}

json directive_completions() {
    json items = json::array();
    for (const tabrun::DirectiveEntry& d : tabrun::directive_table()) {
        // The label and the inserted text are the bare name; the operands appear only in the
        // detail.
        items.push_back({{"label", std::string(d.name)},
                         {"kind", 14},
                         {"detail", usage(d)},
                         {"documentation", std::string(d.synopsis)},
                         {"insertText", std::string(d.name)}});
    }
    return items;
}

}  // namespace tabasm::lsp
