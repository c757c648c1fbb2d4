// The directives as the language server shows them.
#include "tabasm/lsp_features.hpp"

namespace tabasm::lsp {

std::string directive_hover(std::string_view) { return {}; }

json directive_completions() { return json::array(); }

}  // namespace tabasm::lsp
