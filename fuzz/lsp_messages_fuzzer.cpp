// Fuzz target: tabasm's language server on any messages. An input is a
// document's text, then the bodies of messages, each ended by a zero byte.
// The server is initialized, the document opened beside an include it may
// name, the bodies received as they are, the programs published, and then
// every request the server answers is asked at two places of the document,
// the second chosen by the input's size. Everything the server sends must be a JSON object.
//
// Every '/' of the input becomes '_', so that a name or a URI reaches only
// entries of the scratch directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "scratch.hpp"
#include "tabasm/lsp_server.hpp"

using json = nlohmann::json;

namespace {

constexpr const char* methods[] = {
    "textDocument/hover",
    "textDocument/definition",
    "textDocument/references",
    "textDocument/documentHighlight",
    "textDocument/prepareRename",
    "textDocument/rename",
    "textDocument/documentSymbol",
    "workspace/symbol",
    "textDocument/completion",
    "textDocument/inlayHint",
    "textDocument/semanticTokens/full",
    "textDocument/foldingRange",
};

std::string uri;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tabrun::fuzz::start_target("lsp_messages");
    tabrun::fuzz::write_file("inc", ".macro m x\n LIA x\n.endm\nsub: .loop: JP .loop\n");
    uri = "file://" + std::filesystem::current_path().string() + "/main";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (char& c : input)
        c = static_cast<char>(tabrun::fuzz::confined(static_cast<std::uint8_t>(c)));
    std::string_view rest = input;
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string text(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));

    static const tabrun::FileAccess files = tabrun::fuzz::confined_to_scratch();
    tabrun::AssemblyOptions options;
    options.files = &files;
    tabasm::lsp::Server server(
        [](std::string body) {
            const json m = json::parse(body, nullptr, false);
            if (m.is_discarded() || !m.is_object()) {
                std::fprintf(stderr, "the server sent what is no JSON object: %s\n", body.c_str());
                std::abort();
            }
        },
        options);
    const auto send = [&](const json& m) { server.receive(m.dump()); };
    send({{"jsonrpc", "2.0"},
          {"id", 0},
          {"method", "initialize"},
          {"params", {{"capabilities", {{"general", {{"positionEncodings", {"utf-8"}}}}}}}}});
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didOpen"},
          {"params",
           {{"textDocument",
             {{"uri", uri},
              {"text",
               json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))}}}}}});
    while (!rest.empty() && !server.exited()) {
        const std::size_t stop = std::min(rest.find('\0'), rest.size());
        server.receive(rest.substr(0, stop));
        rest.remove_prefix(std::min(stop + 1, rest.size()));
    }
    server.publish();
    int id = 1;
    for (const char* method : methods) {
        for (std::uint32_t line = 0; line < 2; ++line) {
            for (const std::uint32_t character :
                 {line == 0 ? 0u : static_cast<std::uint32_t>(size % 8)}) {
                send({{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", method},
                      {"params",
                       {{"textDocument", {{"uri", uri}}},
                        {"position", {{"line", line}, {"character", character}}},
                        {"newName", "renamed"},
                        {"query", ""},
                        {"context", {{"includeDeclaration", true}}},
                        {"range",
                         {{"start", {{"line", 0}, {"character", 0}}},
                          {"end", {{"line", 100}, {"character", 0}}}}}}}});
            }
        }
    }
    return 0;
}
